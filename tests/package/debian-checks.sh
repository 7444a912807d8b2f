#!/bin/sh
# Builds this build's Debian package in a temporary folder and runs
# Debian's checks on it: lintian (any error fails), desktop-file-validate
# on its desktop entry, appstreamcli on its metainfo.
# Usage: debian-checks.sh CPACK_CONFIG
set -u
config=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

cpack --config "$config" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; echo "FAIL cpack"; exit 1; }
deb=$(find "$work/cpack" -maxdepth 1 -name 'orbek_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "FAIL cpack made no package"; exit 1; }
dpkg-deb -x "$deb" "$work/root"

# Warnings are listed (README.md, "A package for a customer", says why each
# that is left stays) but only errors fail.
echo "== lintian"
lintian --no-cfg --fail-on error "$deb" || fail "lintian reports errors"

echo "== desktop-file-validate"
out=$(desktop-file-validate "$work/root/usr/share/applications/orbek.desktop" 2>&1) || fail "desktop entry: $out"
[ -z "$out" ] || echo "$out"

echo "== appstreamcli"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/orbek.metainfo.xml" || fail "metainfo"

# What Debian wants beside the program, by its place in the package.
for file in usr/bin/orbek usr/share/man/man1/orbek.1.gz usr/share/doc/orbek/copyright \
            usr/share/doc/orbek/changelog.Debian.gz usr/share/icons/hicolor/128x128/apps/orbek.png; do
    [ -f "$work/root/$file" ] || fail "not in the package: /$file"
done
# The order service is a package of its own.
for file in usr/sbin/orbek-order-service lib/systemd/system/orbek-order-service.service etc/orbek/order-service.ini; do
    [ ! -e "$work/root/$file" ] || fail "the order service's /$file is in the desktop package"
done
grep -q '^License: MIT$' "$work/root/usr/share/doc/orbek/copyright" || fail "copyright names no MIT licence"
zcat "$work/root/usr/share/man/man1/orbek.1.gz" | grep -q '^\.B PasswordEnciphered$' || fail "manual page: account keys"

if [ $failures -eq 0 ]; then echo "package checks: all passed"; fi
exit $((failures != 0))
