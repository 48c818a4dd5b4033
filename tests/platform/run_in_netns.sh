#!/bin/sh
# Runs a test program inside a network namespace of its own and removes the
# namespace afterwards: run_in_netns.sh <area> <program> [args...]
set -u
area=$1
shift
ns="dvt-$area-$$"
/usr/sbin/ip netns add "$ns" || exit 1
trap '/usr/sbin/ip netns del "$ns" 2>/dev/null' EXIT INT TERM
/usr/sbin/ip netns exec "$ns" /usr/sbin/ip link set lo up
DVT_NETNS="$ns" /usr/sbin/ip netns exec "$ns" "$@"
