#!/bin/sh
# The Debian package: built from the build folder, checked with lintian, then
# installed, started, stopped and purged in a throwaway root: an overlay of this
# machine's / whose changes go to a tmpfs, in private mount, PID and network
# namespaces, so neither the machine's files nor its network see anything.
#
#   tests/packaging/deb_test.sh <source folder> <build folder>
# Exit 77 (skipped) when not root or a tool is missing.
set -eu
src=$1
build=$2
fail() { echo "deb_test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "deb_test: needs root"; exit 77; }
for tool in dpkg-deb dpkg-shlibdeps lintian unshare chroot; do
    command -v "$tool" >/dev/null || { echo "deb_test: $tool missing"; exit 77; }
done

work=$(mktemp -d /tmp/dvt-deb-test-XXXXXX)
trap 'umount -R "$work/scratch" 2>/dev/null || true; rm -rf "$work"' EXIT
deb=$("$src/packaging/deb/build-deb.sh" "$build" "$work/out")
[ -s "$deb" ] || fail "no package"
echo "deb_test: built $deb ($(du -h "$deb" | cut -f1))"

# The package's contents.
list=$work/contents
dpkg-deb -c "$deb" | awk '{print $6}' > "$list"
for f in ./opt/quenlar/dravik/Dravik ./opt/quenlar/dravik/Velnorserv ./opt/quenlar/dravik/ovpn-launcher \
         ./opt/quenlar/dravik/application.inc ./opt/quenlar/dravik/images/logo.png \
         ./lib/systemd/system/Velnorserv.service ./lib/systemd/system/OpenVPNServiceInteractive@.service \
         ./usr/share/applications/dravik.desktop ./usr/share/icons/hicolor/256x256/apps/dravik.png \
         ./etc/quenlar/dravik/registry.ini ./usr/share/doc/dravik/copyright; do
    grep -qx "$f" "$list" || fail "$f not in the package"
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "Depends lacks the Qt libraries"

# lintian: errors fail; what it still says is printed.
lintian_out=$work/lintian.txt
lintian --tag-display-limit 0 "$deb" > "$lintian_out" 2>&1 || true
cat "$lintian_out"
if grep -q '^E: ' "$lintian_out"; then
    fail "lintian reports errors"
fi

# Install, check, purge, check - inside the throwaway root.
mkdir -p "$work/scratch"
cp "$deb" "$work/dravik.deb"
cat > "$work/inside.sh" <<'INSIDE'
#!/bin/sh
# Runs as PID 1 of a private PID namespace, chrooted into the overlay.
set -eu
fail() { echo "deb_test (root): $*" >&2; exit 1; }
mount -t proc proc /proc
# sysfs of this network namespace (the launcher names its TAP interface there).
mount -t sysfs sysfs /sys
ip link set lo up
dpkg -i /tmp/dravik.deb >/tmp/dpkg-install.log 2>&1 || { cat /tmp/dpkg-install.log; fail "dpkg -i failed"; }
getent group dravik >/dev/null || fail "group dravik missing"
[ "$(stat -c %a:%G /var/lib/Quenlar/Dravik)" = "2775:dravik" ] || fail "data folder $(stat -c %a:%G /var/lib/Quenlar/Dravik)"
grep -qx 'installed_mode=all' /etc/quenlar/dravik/registry.ini || fail "installed mode"
[ -L /etc/systemd/system/multi-user.target.wants/Velnorserv.service ] || fail "Velnorserv not enabled"
# The services run (no systemd here: from their pidfiles) and Velnorserv answers.
i=0
until /opt/quenlar/dravik/share/dravik-services status >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -lt 100 ] || { /opt/quenlar/dravik/share/dravik-services status || true; fail "services not running"; }
    sleep 0.1
done
i=0
until ss -ltn 'sport = :7800' | grep -q 7800; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "Velnorserv does not listen on 7800"
    sleep 0.1
done
[ -S /run/openvpn-Velnor/service ] || fail "launcher socket missing"
velnor=$(head -n1 /run/Velnorserv.service.pid)
launcher=$(head -n1 /run/OpenVPNServiceInteractive@Velnor.service.pid)
echo "deb_test (root): installed; Velnorserv $velnor and ovpn-launcher $launcher running"
dpkg --purge dravik >/tmp/dpkg-purge.log 2>&1 || { cat /tmp/dpkg-purge.log; fail "dpkg --purge failed"; }
i=0
while kill -0 "$velnor" 2>/dev/null || kill -0 "$launcher" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "services still running after purge"
    sleep 0.1
done
[ ! -e /opt/quenlar/dravik ] || { find /opt/quenlar/dravik >&2; fail "/opt/quenlar/dravik left after purge"; }
for p in /etc/quenlar /var/lib/Quenlar /lib/systemd/system/Velnorserv.service \
         /usr/share/applications/dravik.desktop /etc/systemd/system/multi-user.target.wants/Velnorserv.service; do
    [ ! -e "$p" ] || fail "$p left after purge"
done
! getent group dravik >/dev/null || fail "group dravik left after purge"
[ -z "$(dpkg-query -W -f '${Status}' dravik 2>/dev/null)" ] || \
    [ "$(dpkg-query -W -f '${Status}' dravik 2>/dev/null)" = "unknown ok not-installed" ] || fail "package still known"
echo "deb_test (root): purged cleanly"
INSIDE
chmod +x "$work/inside.sh"

unshare --mount --pid --net --fork --propagation private sh -eu -c '
    w=$1
    s=$w/scratch
    mount -t tmpfs -o size=1g tmpfs "$s"
    mkdir -p "$s/upper" "$s/work" "$s/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$s/upper,workdir=$s/work" "$s/root"
    mount --rbind /dev "$s/root/dev"
    mount -t tmpfs tmpfs "$s/root/run"
    mount -t tmpfs tmpfs "$s/root/tmp"
    cp "$w/dravik.deb" "$w/inside.sh" "$s/root/tmp/"
    exec chroot "$s/root" /tmp/inside.sh
' sh "$work"
echo "deb_test: ok"
