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
echo "install_test: ok ($prefix)"
