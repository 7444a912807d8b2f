#!/bin/sh
# The program's terminal commands, run as a user runs them: without a
# display. Usage: terminal-commands.sh ORBEK
set -u
orbek=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/etc"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failures=0

check() { # name expected-status actual-status output pattern
    if [ "$3" -ne "$2" ] || ! printf '%s' "$4" | grep -q -- "$5"; then
        echo "FAIL $1: status $3 (expected $2), output: $4"
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

out=$("$orbek" --show-account-file 2>&1); status=$?
check "no account anywhere names every place" 1 $status "$out" "$work/config/ZADIVU/orbek/mail-account.ini"

mkdir -p "$work/etc/ZADIVU/orbek"
: > "$work/etc/ZADIVU/orbek/mail-account.ini"
out=$("$orbek" --show-account-file 2>&1); status=$?
check "the system-wide file is found" 0 $status "$out" "^$work/etc/ZADIVU/orbek/mail-account.ini\$"

: > "$work/named.ini"
out=$("$orbek" --show-account-file --account "$work/named.ini" 2>&1); status=$?
check "a named file wins" 0 $status "$out" "^$work/named.ini\$"

out=$("$orbek" --show-account-file --account "$work/yok.ini" 2>&1); status=$?
check "a named file that is missing is not replaced" 1 $status "$out" "--account"

# Not a terminal command: the application (here offscreen) comes first.
out=$(QT_QPA_PLATFORM=offscreen "$orbek" --no-such-option 2>&1); status=$?
check "an unknown option" 2 $status "$out" "Bilinmeyen seçenek: --no-such-option"

exit $((failures != 0))
