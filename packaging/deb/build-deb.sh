#!/bin/sh
# Builds the Debian package dravik_<version>_<arch>.deb from a build folder:
# the installation of `cmake --install` below /opt/quenlar/dravik, the systemd
# units in /lib/systemd/system, the desktop entry and icon, the key folder
# /etc/quenlar/dravik with installed mode "all", and the maintainer scripts
# (group "dravik", shared data folder, services enabled and started).
#
#   packaging/deb/build-deb.sh <build folder> <output folder>
# Prints the path of the package.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
version=3.9.0.10
arch=$(dpkg --print-architecture)
prefix=/opt/quenlar/dravik

stage=$(mktemp -d /tmp/dvt-deb-XXXXXX)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
mkdir -p "$root"
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
for f in Dravik Velnorserv ovpn-launcher; do
    [ -x "$root$prefix/$f" ] || { echo "build-deb: $f is not built" >&2; exit 1; }
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root$prefix/$f"
done
install -m 0755 "$here/dravik-services" "$root$prefix/share/dravik-services"

# systemd units where Debian keeps a package's units.
install -d "$root/lib/systemd/system"
mv "$root$prefix/share/systemd/"*.service "$root/lib/systemd/system/"
rmdir "$root$prefix/share/systemd"
chmod 0644 "$root/lib/systemd/system/"*.service

# Desktop entry and icon under their standard names.
install -d "$root/usr/share/applications" "$root/usr/share/icons/hicolor/256x256/apps"
sed -e "s|^Icon=.*|Icon=dravik|" "$root$prefix/share/applications/dravik.desktop" \
    > "$root/usr/share/applications/dravik.desktop"
chmod 0644 "$root/usr/share/applications/dravik.desktop"
rm -r "$root$prefix/share/applications"
install -m 0644 "$root$prefix/images/appl.png" "$root/usr/share/icons/hicolor/256x256/apps/dravik.png"

# The client's key: installed mode "all" (data folder /var/lib/Quenlar/Dravik).
install -d "$root/etc/quenlar/dravik"
printf '[values]\ninstalled_mode=all\n' > "$root/etc/quenlar/dravik/registry.ini"
chmod 0644 "$root/etc/quenlar/dravik/registry.ini"

# Documentation lintian looks for.
doc=$root/usr/share/doc/dravik
install -d "$doc"
install -m 0644 "$here/copyright" "$doc/copyright"
install -d "$root/usr/share/lintian/overrides"
install -m 0644 "$here/lintian-overrides" "$root/usr/share/lintian/overrides/dravik"
printf 'dravik (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- Quenlar Support <support@quenlar.example.net>  %s\n' \
    "$version" "$version" "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(date +%s)}")" | gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# Shared libraries the programs need, as Debian package names.
shlib=$stage/shlib
mkdir -p "$shlib/debian"
printf 'Source: dravik\n\nPackage: dravik\nArchitecture: any\n' > "$shlib/debian/control"
depends=$(cd "$shlib" && dpkg-shlibdeps -O -e"$root$prefix/Dravik" -e"$root$prefix/Velnorserv" \
    -e"$root$prefix/ovpn-launcher" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# Permissions as a package wants them.
find "$root" -type d -exec chmod 0755 {} +
find "$root$prefix" -type f ! -perm -u+x -exec chmod 0644 {} +

install -d "$root/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" \
    "$here/control.in" > "$root/DEBIAN/control"
echo /etc/quenlar/dravik/registry.ini > "$root/DEBIAN/conffiles"
for s in postinst prerm postrm; do
    install -m 0755 "$here/$s" "$root/DEBIAN/$s"
done
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/conffiles" "$root/DEBIAN/md5sums"

deb=$out/dravik_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
