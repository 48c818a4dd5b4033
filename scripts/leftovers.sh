#!/usr/bin/env bash
# What a test run leaves on the machine: network interfaces and namespaces,
# mounts of this mount namespace, the programs' pidfiles and sockets in /run and
# the tests' temporary folders in /tmp.
#
#   scripts/leftovers.sh snapshot FILE   record the present state in FILE
#   scripts/leftovers.sh compare FILE    list what exists now and did not when
#                                        FILE was recorded; exit 1 when anything
#
# Things that went away are listed too (a test may have removed what it did not
# create) but do not fail the check: something outside the tests may have done it.
set -euo pipefail

state() {
    # Interfaces by name ("veth0@if12" is "veth0").
    ip -o link show | sed -E 's/^[0-9]+: ([^:@ ]+)(@[^: ]*)?:.*/interface \1/'
    ip netns list | awk '{print "namespace " $1}'
    # Mount point, file system type and source; the mount IDs change.
    awk '{for (i = 7; i <= NF; i++) if ($i == "-") { print "mount " $5 " " $(i + 1) " " $(i + 2); break }}' \
        /proc/self/mountinfo
    local f
    for f in /run/Velnorserv* /run/OpenVPNServiceInteractive* /run/dravik* /tmp/dvt-*; do
        [ -e "$f" ] && echo "file $f"
    done
    return 0
}

case ${1:-} in
    snapshot)
        [ $# -eq 2 ] || { echo "usage: $0 snapshot FILE" >&2; exit 2; }
        state | LC_ALL=C sort > "$2"
        ;;
    compare)
        [ $# -eq 2 ] || { echo "usage: $0 compare FILE" >&2; exit 2; }
        now=$(state | LC_ALL=C sort)
        added=$(LC_ALL=C comm -13 "$2" <(echo "$now"))
        gone=$(LC_ALL=C comm -23 "$2" <(echo "$now"))
        if [ -n "$gone" ]; then
            echo "leftovers: gone since the snapshot (not counted):"
            echo "$gone" | sed 's/^/leftovers:   /'
        fi
        if [ -n "$added" ]; then
            echo "leftovers: left behind since the snapshot:"
            echo "$added" | sed 's/^/leftovers:   /'
            exit 1
        fi
        echo "leftovers: nothing left behind"
        ;;
    *)
        sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
esac
