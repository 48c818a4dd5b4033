#!/bin/sh
# What the package sets up on the system beyond its files; `cmake --install`
# runs it when it installs to /opt/quenlar/dravik (see CMakeLists.txt):
#   - the VPN users group "dravik": besides root only its members may have
#     ovpn-launcher start OpenVPN (add a user with `usermod -aG dravik <user>`;
#     the launcher reads the group database for every start);
#   - the client's key folder /etc/quenlar/dravik;
#   - the shared data folder of installed mode "all", /var/lib/Quenlar/Dravik,
#     owned by root and the group, mode 2775, so every member can load and save
#     the shared configuration.
# Running it again changes nothing.
#
#   postinst.sh [--root DIR]
#
# --root DIR: apply it to the system image below DIR (DIR/etc/group, ...)
# instead of this system, e.g. to check it.
set -eu
group=dravik
root=
if [ "${1:-}" = --root ]; then
    [ -n "${2:-}" ] || { echo "postinst: --root needs a folder" >&2; exit 2; }
    root=$(cd "$2" && pwd)
fi

if [ -n "$root" ]; then
    groupadd --prefix "$root" -f -r "$group"
else
    groupadd -f -r "$group"
fi
gid=$(awk -F: -v g="$group" '$1 == g { print $3 }' "$root/etc/group")
[ -n "$gid" ] || { echo "postinst: the group $group was not created" >&2; exit 1; }

install -d -m 0755 "$root/etc/quenlar/dravik" "$root/var/lib/Quenlar"
install -d -o 0 -g "$gid" -m 2775 "$root/var/lib/Quenlar/Dravik"
echo "postinst: group $group ($gid), $root/etc/quenlar/dravik, $root/var/lib/Quenlar/Dravik"
