#!/usr/bin/env bash
# The package as a customer gets it: this build's Debian package made with
# a maker's account (an enciphered password) the way -DORBEK_VENDOR_ACCOUNT
# installs one, unpacked, and its program run in X11 with no account of
# the user's: the order, typed from the keyboard, must reach a local
# aiosmtpd server with AUTH LOGIN. cpack packs the existing build tree, so
# nothing is compiled again.
# Usage (CTest runs it under xvfb-run): order-run.sh BUILT_ORBEK CPACK_CONFIG SOURCE_DIR
# Skipped (77) when not run as root: only root can unpack the /etc files
# as root's, and the program takes PasswordEnciphered only from such a file.
# KEEP_WORK=1 keeps the work folder (logs, package, received mail) for a look.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR

built_orbek=$1
cpack_config=$2
source_dir=$3
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: not root, so the unpacked account file cannot be root's"
    exit 77
fi
work=$(mktemp -d)
# shellcheck source=../orbek/x11-order-steps.sh
. "$source_dir/tests/orbek/x11-order-steps.sh"
trap cleanup EXIT

# The maker's mail server, with a password made for this run.
start_catcher "$source_dir" --command-log "$work/commands.log"

# The maker's account, its password enciphered by the program built here.
mkdir "$work/maker"
cat > "$work/maker/account.ini" <<INI
[MailAccount]
MakerMailbox=$mailbox
MailServerHost=127.0.0.1:$port
INI
enciphered=$(head -n 1 "$work/password" | QT_QPA_PLATFORM=offscreen "$built_orbek" --encipher-mail-password \
    --account "$work/maker/account.ini" 2> "$work/encipher.log") \
    || fail "--encipher-mail-password failed: $(cat "$work/encipher.log")"
[[ $enciphered == PasswordEnciphered=v2:* ]] || fail "--encipher-mail-password printed no PasswordEnciphered line"
echo "$enciphered" >> "$work/maker/account.ini"

# The package, with the account in it as the maker's build would install it.
mkdir "$work/vendor"
cpack --config "$cpack_config" -G DEB -B "$work/cpack" \
    -D CPACK_INSTALL_SCRIPTS="$source_dir/tests/package/install-vendor-account.cmake" \
    -D ORBEK_VENDOR_ACCOUNT="$work/maker/account.ini" -D ORBEK_VENDOR_OUT="$work/vendor" \
    -D CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA="$work/vendor/conffiles" > "$work/cpack.log" 2>&1 \
    || fail "cpack: $(cat "$work/cpack.log")"
deb=$(find "$work/cpack" -maxdepth 1 -name 'orbek_*.deb' | head -n 1)
[ -n "$deb" ] || fail "cpack made no package: $(cat "$work/cpack.log")"
[ "$(dpkg-deb -f "$deb" Package)" = orbek ] || fail "not orbek's package"
etc=etc/xdg/ZADIVU/orbek
dpkg-deb -I "$deb" conffiles | diff <(echo "/$etc/mail-account.ini") - || fail "conffiles"

root=$work/root
dpkg-deb -x "$deb" "$root"
for dir in etc etc/xdg etc/xdg/ZADIVU "$etc"; do
    [ "$(stat -c '%U %a' "$root/$dir")" = "root 755" ] || fail "/$dir: $(stat -c '%U %a' "$root/$dir")"
done
[ "$(stat -c '%U %a' "$root/$etc/mail-account.ini")" = "root 644" ] \
    || fail "/$etc/mail-account.ini: $(stat -c '%U %a' "$root/$etc/mail-account.ini")"
cmp -s "$work/maker/account.ini" "$root/$etc/mail-account.ini" || fail "the installed account differs from the maker's"

# The unpacked program, finding only the packaged account.
mkdir "$work/config"
export XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$root/etc/xdg
unset QT_QPA_PLATFORM # a real X11 window, not offscreen

"$root/usr/bin/orbek" --ref-no 24680 2> "$work/orbek.log" &
orbek_pid=$!
x11_send_order 24680
x11_close

grep -qx 'AUTH LOGIN' "$work/commands.log" || fail "no AUTH LOGIN; the server got: $(cat "$work/commands.log")"
grep -qix "RCPT TO:<$mailbox>" "$work/commands.log" || fail "not to the maker's mailbox: $(cat "$work/commands.log")"
echo "PASS: the packaged program sent the order with the packaged account"
