#!/usr/bin/env bash
# Runs the product against its built-in network lab (as root):
#   1. builds Dravik, Velnorserv and ovpn-launcher when build/bin lacks them,
#   2. brings the lab up (lab/up), holding the lab lock (lab/lock) till the end,
#   3. starts Velnorserv and the launcher from build/bin in the background,
#   4. writes a client configuration that selects the lab's server, in a demo
#      data folder under build/demo (your own files stay untouched), with the
#      lab's OpenVPN configuration imported into its ovpn/config folder,
#   5. starts Dravik: on your display, or under Xvfb when there is none.
# Closing Dravik (its "Exit program", or Ctrl+C here) stops everything the demo
# started, by PID, and takes the lab down again (unless --keep-lab).
#
# The service registrations the client checks (/etc/systemd/system unit files,
# the installation key /etc/quenlar/dravik) exist only inside a private mount
# namespace of the demo, on a copy-on-write layer over /etc.
#
#   scripts/demo.sh [--keep-lab] [--build DIR] [--screenshot FILE] [--close-after SECONDS]
#
#   --screenshot FILE      save a picture of the screen once the client has started
#   --close-after SECONDS  close the client after that many seconds (unattended runs)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
all_args=("$@")
build=$top/build
keep_lab=0
screenshot=
close_after=0
inner_mode=0
lab_locked=0
while [ $# -gt 0 ]; do
    case $1 in
        --keep-lab) keep_lab=1 ;;
        --build) build=$(cd "$2" && pwd); shift ;;
        --screenshot) screenshot=$2; shift ;;
        --close-after) close_after=$2; shift ;;
        --inner) inner_mode=1 ;;
        --lab-locked) lab_locked=1 ;;
        -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

say() { echo "demo: $*"; }

# ---------------------------------------------------------------------------
# Inside the private mount namespace: registrations, services, client.
inner() {
    demo=$build/demo
    bin=$build/bin
    pids=$demo/pids
    mkdir -p "$pids"

    # Copy-on-write /etc for this namespace only.
    mkdir -p "$demo/overlay"
    mount -t tmpfs tmpfs "$demo/overlay"
    mkdir -p "$demo/overlay/upper" "$demo/overlay/work"
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$demo/overlay/upper,workdir=$demo/overlay/work" /etc
    mkdir -p /etc/quenlar/dravik /etc/systemd/system
    # The VPN users group, as the package creates it. Dravik runs as root here,
    # whom the launcher always serves; a desktop user would have to be a member.
    groupadd -f -r dravik
    "$bin/Velnorserv" --install >/dev/null 2>&1 || true
    cat > /etc/systemd/system/OpenVPNServiceInteractive@.service <<EOF
[Unit]
Description=OpenVPN launcher for %i

[Service]
Type=simple
ExecStart=$bin/ovpn-launcher %i
EOF

    data=$demo/data/Quenlar/Dravik
    tap_existed=0
    ip link show velnor-tap0 >/dev/null 2>&1 && tap_existed=1

    stop_pid() { # name
        local f=$pids/$1.pid
        [ -f "$f" ] || return 0
        local pid; pid=$(cat "$f")
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
        fi
        rm -f "$f"
    }
    cleanup_inner() {
        stop_pid dravik
        stop_pid ovpn-launcher
        stop_pid Velnorserv
        stop_pid Xvfb
        if [ $tap_existed -eq 0 ] && ip link show velnor-tap0 >/dev/null 2>&1; then
            ip link del velnor-tap0 2>/dev/null || true
        fi
    }
    trap cleanup_inner EXIT
    trap 'say "closing the client"; [ -f "$pids/dravik.pid" ] && kill -TERM "$(cat "$pids/dravik.pid")" 2>/dev/null || true' INT TERM

    # Services, each with a pidfile of the demo.
    "$bin/Velnorserv" > "$demo/velnorserv.log" 2>&1 &
    echo $! > "$pids/Velnorserv.pid"
    "$bin/ovpn-launcher" --data-root "$data" Velnor > "$demo/launcher.log" 2>&1 &
    echo $! > "$pids/ovpn-launcher.pid"
    for _ in $(seq 1 100); do
        [ -f /run/Velnorserv.service.pid ] && [ -f /run/OpenVPNServiceInteractive@Velnor.service.pid ] && break
        sleep 0.1
    done
    for p in Velnorserv ovpn-launcher; do
        if ! kill -0 "$(cat "$pids/$p.pid")" 2>/dev/null; then
            say "$p did not start:"
            sed 's/^/demo:   /' "$demo/$( [ $p = Velnorserv ] && echo velnorserv || echo launcher ).log"
            exit 1
        fi
    done
    say "Velnorserv (PID $(cat "$pids/Velnorserv.pid")) and ovpn-launcher (PID $(cat "$pids/ovpn-launcher.pid")) started"

    # A display.
    if [ -z "${DISPLAY:-}" ]; then
        : > "$demo/display"
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$demo/display" >/dev/null 2>&1 &
        echo $! > "$pids/Xvfb.pid"
        local n=""
        for _ in $(seq 1 100); do
            n=$(tr -dc 0-9 < "$demo/display")
            [ -n "$n" ] && break
            sleep 0.1
        done
        [ -n "$n" ] || { say "Xvfb did not start"; exit 1; }
        export DISPLAY=:$n
        say "no display: Dravik runs under Xvfb on $DISPLAY (1024x768)"
        say "  look at it:        import -display $DISPLAY -window root /tmp/dravik.png"
        say "  or interactively:  x11vnc -display $DISPLAY  (then a VNC viewer)"
    fi

    # The client.
    say "starting Dravik (close it with its \"Exit program\" button or Ctrl+C here)"
    env HOME="$demo/home" XDG_DATA_HOME="$demo/data" XDG_RUNTIME_DIR="$demo/runtime" \
        "$bin/Dravik" > "$demo/dravik.out" 2>&1 &
    echo $! > "$pids/dravik.pid"
    local client; client=$(cat "$pids/dravik.pid")

    if [ -n "$screenshot" ] || [ "$close_after" -gt 0 ]; then
        for _ in $(seq 1 300); do
            grep -q 'STATUS: \[Panel0\]' "$data/Dravik.log" 2>/dev/null && break
            kill -0 "$client" 2>/dev/null || break
            sleep 0.1
        done
        if [ -n "$screenshot" ]; then
            sleep 0.5
            import -display "$DISPLAY" -window root "$screenshot" && say "screenshot: $screenshot"
        fi
        if [ "$close_after" -gt 0 ]; then
            ( sleep "$close_after"; kill -TERM "$client" 2>/dev/null || true ) &
        fi
    fi
    while kill -0 "$client" 2>/dev/null; do
        wait "$client" 2>/dev/null || true
    done
    rm -f "$pids/dravik.pid"
    say "Dravik ended; its log: $data/Dravik.log"
    grep -E 'START: \[SystemStartup\]|STATUS: \[Panel[01]\]|MESSAGE:' "$data/Dravik.log" | sed 's/^/demo:   /' || true
}

if [ $inner_mode -eq 1 ]; then
    inner
    exit 0
fi

# ---------------------------------------------------------------------------
# Outside: programs, lab, demo data folder.
[ "$(id -u)" -eq 0 ] || { echo "demo: run as root (the lab and the services need it)" >&2; exit 1; }

missing=()
for p in Dravik Velnorserv ovpn-launcher; do
    [ -x "$build/bin/$p" ] || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
    say "building ${missing[*]} in $build"
    cmake -S "$top" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" --target Dravik Velnorserv ovpn-launcher
fi

# From here on the demo uses the lab: it holds the machine-wide lab lock until
# it ends, waiting while a test run (of any checkout) uses the lab.
if [ $lab_locked -eq 0 ]; then
    exec "$top/lab/lock" -- "$0" --lab-locked "${all_args[@]}"
fi

say "bringing the lab up"
lab_was_up=0
[ -f "$top/lab/run/lab.json" ] && "$top/lab/ctl" status >/dev/null 2>&1 && lab_was_up=1
"$top/lab/up"
lab_json=$top/lab/run/lab.json
read -r server ovpn user password bad_user bad_password < <(/usr/bin/python3 -c '
import json, sys
lab = json.load(open(sys.argv[1]))
a = lab["accounts"]
print(lab["server"], lab["paths"]["ovpn_inline"], a["valid"]["user"], a["valid"]["password"],
      a["invalid"]["user"], a["invalid"]["password"])' "$lab_json")

demo=$build/demo
data=$demo/data/Quenlar/Dravik
rm -rf "$demo"
mkdir -p "$demo/home" "$demo/runtime" "$data/ovpn/config" "$data/ovpn/log"
chmod 700 "$demo/runtime"
cp "$ovpn" "$data/ovpn/config/lab.ovpn"
printf '%s\r\n' \
    '[GENERAL]' 'extended_logging=1' 'lastSelectedServer=Lab Server' \
    '[SERVER0]' 'name=Lab Server' "servername=$server" "checkip=$server" "username=$user" \
    'serverfile=lab.ovpn' 'webport=443' 'version=1' > "$data/Dravik.INI"
say "client configuration: $data/Dravik.INI (server $server, account $user)"
say "  log in on the start page as $user with the password $password"
say "  the refused account: $bad_user with the password $bad_password (the login fails)"
say "  a device: after the login the portal shows the lab's device page; its \"Connect\""
say "    beside \"Lab Router\" makes the device connection: routes to the device's"
say "    networks, the bridge, and the tray picture of a device connection (picture 4);"
say "    \"Disconnect\" ends it. lab/ctl records shows what the portal saw."

rc=0
# Ctrl+C reaches the inner part, which closes the client; the lab is taken down afterwards.
trap 'say "interrupted"' INT
unshare --mount --propagation private "$0" --inner --build "$build" ${screenshot:+--screenshot "$screenshot"} \
    --close-after "$close_after" || rc=$?

if [ $keep_lab -eq 1 ] || [ $lab_was_up -eq 1 ]; then
    say "the lab stays up (lab/down takes it down)"
else
    say "taking the lab down"
    "$top/lab/down"
fi
exit $rc
