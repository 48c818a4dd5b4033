#!/usr/bin/env bash
# Starts Velnorserv in a fresh network namespace (private mounts for its
# configuration key, registration and pidfile; the host's /etc and /run are not
# touched), runs the load client against it and cleans up. Needs root.
#
#   bench/service/run_load.sh [build dir] [clients] [seconds]
set -euo pipefail
build=${1:-build}
clients=${2:-200}
seconds=${3:-20}
ip=/usr/sbin/ip
[ -x "$ip" ] || ip=/sbin/ip
bin=$(cd "$build/bin" && pwd)
[ -x "$bin/Velnorserv" ] && [ -x "$bin/velnorserv_load" ] || { echo "build Velnorserv and velnorserv_load first" >&2; exit 2; }

ns=dvt-service-bench-$$
tmp=$(mktemp -d /tmp/dvt-service-bench-XXXXXX)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    "$ip" netns del "$ns" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/prog" "$tmp/etc-quenlar/dravik" "$tmp/units" "$tmp/run" "$tmp/ovl"
cp "$bin/Velnorserv" "$tmp/prog/Velnorserv"
printf '[Service]\nExecStart=%s\n' "$tmp/prog/Velnorserv" > "$tmp/units/Velnorserv.service"
"$ip" netns add "$ns"
"$ip" -n "$ns" link set lo up

"$ip" netns exec "$ns" /bin/sh -c '
set -e
T=$1
mount -t tmpfs tmpfs "$T/ovl"
mkdir "$T/ovl/upper" "$T/ovl/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$T/ovl/upper,workdir=$T/ovl/work" /etc
mkdir -p /etc/quenlar /etc/systemd/system
mount --bind "$T/etc-quenlar" /etc/quenlar
mount --bind "$T/units" /etc/systemd/system
mount --bind "$T/run" /run
exec "$T/prog/Velnorserv"' sh "$tmp" &
pid=$!

for _ in $(seq 1 200); do
    [ -f "$tmp/run/Velnorserv.service.pid" ] && break
    sleep 0.05
done
[ -f "$tmp/run/Velnorserv.service.pid" ] || { echo "Velnorserv did not start" >&2; exit 1; }

status=0
"$bin/velnorserv_load" --netns "$ns" --clients "$clients" --seconds "$seconds" --pid "$pid" || status=$?
echo "service log:        $(wc -l < "$tmp/prog/vpnservicelog.txt") lines"
kill -TERM "$pid"
wait "$pid" || status=1
pid=
exit $status
