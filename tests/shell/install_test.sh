#!/bin/sh
# cmake --install into a folder of its own gives a complete program folder.
# Arguments: the build folder.
set -eu
build=$1
prefix=$(mktemp -d /tmp/dvt-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install_test: $*" >&2; exit 1; }
for f in Dravik Velnorserv ovpn-launcher; do
    [ -x "$prefix/$f" ] || fail "$f missing"
done
for f in application.inc application.ini man_addr.txt images/logo.png images/appl.ico images/error.png \
         images/warning.png images/tray0.png images/tray4.png images/padlock_secure.png \
         images/padlock_unsecure.png localsites/index.html localsites/error_v2.html \
         localsites/error_proxy_v2.html localsites/error_cert_v2.html share/systemd/Velnorserv.service \
         share/systemd/OpenVPNServiceInteractive@.service; do
    [ -s "$prefix/$f" ] || fail "$f missing"
done
entry="$prefix/share/applications/dravik.desktop"
grep -qx "Exec=$prefix/Dravik" "$entry" || fail "desktop entry does not start $prefix/Dravik"
grep -qx "Icon=$prefix/images/appl.png" "$entry" || fail "desktop entry icon"
grep -q '^Path=\\Quenlar\\Dravik' "$prefix/application.inc" || fail "application.inc"
# The login page carries the form the client reads.
grep -q 'form name="login"' "$prefix/localsites/index.html" || fail "login form"
# The package's system set-up (run by an installation to /opt/quenlar/dravik),
# applied to a copy of this machine's account files: the VPN users group, the
# key folder and the shared data folder, and nothing more when run again.
[ -x "$prefix/share/postinst.sh" ] || fail "share/postinst.sh missing"
if [ "$(id -u)" -eq 0 ]; then
    sysroot=$prefix/sysroot
    mkdir -p "$sysroot/etc"
    for f in passwd group gshadow login.defs; do
        [ -e "/etc/$f" ] && cp "/etc/$f" "$sysroot/etc/"
    done
    sed -i '/^dravik:/d' "$sysroot/etc/group"
    [ -e "$sysroot/etc/gshadow" ] && sed -i '/^dravik:/d' "$sysroot/etc/gshadow"
    "$prefix/share/postinst.sh" --root "$sysroot" >/dev/null || fail "postinst.sh failed"
    "$prefix/share/postinst.sh" --root "$sysroot" >/dev/null || fail "postinst.sh failed when run again"
    [ "$(grep -c '^dravik:' "$sysroot/etc/group")" -eq 1 ] || fail "group dravik"
    gid=$(awk -F: '$1 == "dravik" { print $3 }' "$sysroot/etc/group")
    [ "$(stat -c '%u %g %a' "$sysroot/var/lib/Quenlar/Dravik")" = "0 $gid 2775" ] || fail "shared data folder"
    [ -d "$sysroot/etc/quenlar/dravik" ] || fail "key folder"
fi
echo "install_test: ok ($prefix)"
