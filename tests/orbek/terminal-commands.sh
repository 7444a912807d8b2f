#!/bin/sh
# The program's terminal commands, run as a user runs them: without a
# display. Usage: terminal-commands.sh ORBEK VERSION
set -u
orbek=$1
version=$2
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

# "X:$XDG_CONFIG_DIRS" with X unset gives an empty entry: it must not mean
# the folder the program is started in, which another user may have filled.
mkdir -p "$work/cwd/ZADIVU/orbek"
: > "$work/cwd/ZADIVU/orbek/mail-account.ini"
rm "$work/etc/ZADIVU/orbek/mail-account.ini"
out=$(cd "$work/cwd" && XDG_CONFIG_DIRS="$work/etc:" "$orbek" --show-account-file 2>&1); status=$?
check "an empty XDG_CONFIG_DIRS entry is not the working folder" 1 $status "$out" "$work/etc/ZADIVU/orbek/mail-account.ini"
if printf '%s' "$out" | grep -q "^ *ZADIVU\|cwd"; then
    echo "FAIL the planted file in the working folder was named: $out"
    failures=$((failures + 1))
fi

out=$("$orbek" --show-account-file --account "$work/yok.ini" 2>&1); status=$?
check "a named file that is missing is not replaced" 1 $status "$out" "--account"

out=$("$orbek" --help 2>/dev/null); status=$?
check "--help: synopsis on standard output" 0 $status "$out" "^Kullanım: orbek \[--account DOSYA\]"
check "--help: every option described" 0 $status "$out" "^  --encipher-mail-password  *Parolayı sorar"

out=$("$orbek" -h 2>&1); status=$?
check "-h is --help" 0 $status "$out" "^Seçenekler:\$"

out=$("$orbek" --version 2>/dev/null); status=$?
check "--version: the project's version, alone" 0 $status "$out" "^orbek $version\$"

# Qt's own options are left to the application, even before a command.
out=$("$orbek" -platform xcb --version 2>&1); status=$?
check "a Qt option and its value are no error" 0 $status "$out" "^orbek $version\$"

# A wrong line is judged before any application: no display is needed.
out=$("$orbek" --no-such-option=Gizli-1 2>&1 >/dev/null); status=$?
check "an unknown option: the error" 2 $status "$out" "^orbek: Bilinmeyen seçenek: --no-such-option\$"
check "an unknown option: the usage" 2 $status "$out" "^Kullanım: orbek"
if printf '%s' "$out" | grep -q "Gizli-1"; then
    echo "FAIL an unknown option's value is shown: $out"
    failures=$((failures + 1))
fi

out=$("$orbek" --ref-no 2>&1); status=$?
check "a missing value" 2 $status "$out" "^orbek: --ref-no bir değer bekliyor\$"

out=$("$orbek" --show-account-file --store-mail-password 2>&1 </dev/null); status=$?
check "two commands at once" 2 $status "$out" "birlikte verilemez"
out=$("$orbek" --check-account --encipher-mail-password 2>&1 </dev/null); status=$?
check "--check-account with another command" 2 $status "$out" "birlikte verilemez: --encipher-mail-password, --check-account"

out=$("$orbek" --check-account --account "$work/yok.ini" 2>&1); status=$?
check "--check-account without its account file" 1 $status "$out" "bulunamadı: $work/yok.ini"

# From a pipe the mailbox, the server and the password are a line each;
# only the enciphered form comes out.
out=$(printf 'siparis@zev.example\nposta.zev.example:587\nGizli-Parola-2\n' | "$orbek" --encipher-mail-password 2>/dev/null); status=$?
check "--encipher-mail-password prints one key line" 0 $status "$out" "^PasswordEnciphered=[^[:space:]]\{1,\}\$"
if [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ] || printf '%s' "$out" | grep -q "Gizli-Parola-2"; then
    echo "FAIL --encipher-mail-password printed more than its line: $out"
    failures=$((failures + 1))
fi

exit $((failures != 0))
