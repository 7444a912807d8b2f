#!/bin/sh
# Builds this build's orbek-order-service package in a temporary folder and
# runs Debian's checks on it: lintian (any error fails; the one warning left
# is the desktop package's, README.md says why), and what the package must
# hold: the program, the unit, the configuration as a conffile without a
# secret, the manual page, copyright and changelog.
# Usage: service-debian-checks.sh CPACK_SERVICE_CONFIG
set -u
config=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

cpack --config "$config" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; echo "FAIL cpack"; exit 1; }
deb=$(find "$work/cpack" -maxdepth 1 -name 'orbek-order-service_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "FAIL cpack made no package"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"

echo "== lintian"
lintian --no-cfg --fail-on error "$deb" || fail "lintian reports errors"

for file in usr/sbin/orbek-order-service lib/systemd/system/orbek-order-service.service etc/orbek/order-service.ini \
            usr/share/man/man8/orbek-order-service.8.gz usr/share/doc/orbek-order-service/copyright \
            usr/share/doc/orbek-order-service/changelog.Debian.gz; do
    [ -f "$work/root/$file" ] || fail "not in the package: /$file"
done
# Nothing of the desktop program.
for file in usr/bin/orbek usr/share/applications/orbek.desktop; do
    [ ! -e "$work/root/$file" ] || fail "the desktop program's /$file is in the service's package"
done
grep -qx '/etc/orbek/order-service.ini' "$work/control/conffiles" || fail "the configuration is not a conffile"
# The configuration is world-readable (the unit's dynamic user reads it):
# a secret's key in it, even commented out as an example, invites one.
if grep -Eq '^[;#]?[[:space:]]*(Password|PasswordEnciphered|PasswordFile|ServiceAccountKeyEnciphered|ServiceAccountKeyFile)[[:space:]]*=' \
        "$work/root/etc/orbek/order-service.ini"; then
    fail "the configuration names a secret's key"
fi
mode=$(stat -c %a "$work/root/etc/orbek/order-service.ini")
[ "$mode" = 644 ] || fail "the configuration's mode is $mode, not 644"
grep -qx 'ExecStart=/usr/sbin/orbek-order-service --config /etc/orbek/order-service.ini' \
    "$work/root/lib/systemd/system/orbek-order-service.service" || fail "the unit's ExecStart"
zcat "$work/root/usr/share/man/man8/orbek-order-service.8.gz" | grep -q '^\.B TrustedProxies$' \
    || fail "manual page: the configuration's keys"

if [ $failures -eq 0 ]; then echo "service package checks: all passed"; fi
exit $((failures != 0))
