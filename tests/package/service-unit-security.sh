#!/bin/sh
# systemd's own measure of how exposed the service's unit leaves the
# system (systemd-analyze security, offline: no systemd needs to run): the
# overall exposure must be at most 2.0 (0 is best, 10 worst).
# Usage: service-unit-security.sh UNIT_FILE
set -u
unit=$1
out=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1)
status=$?
echo "$out" | grep -v '^✓'   # what is left open, and the total
[ $status -eq 0 ] || { echo "FAIL systemd-analyze ended with $status"; exit 1; }
# "→ Overall exposure level for orbek-order-service.service: 1.2 OK 🙂"
level=$(echo "$out" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9]*\.[0-9]\).*/\1/p')
[ -n "$level" ] || { echo "FAIL no \"Overall exposure level\" line"; exit 1; }
if awk -v level="$level" 'BEGIN { exit !(level <= 2.0) }'; then
    echo "exposure $level: at most 2.0"
    exit 0
fi
echo "FAIL exposure $level is above 2.0"
exit 1
