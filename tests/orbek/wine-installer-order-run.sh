#!/usr/bin/env bash
# The Windows installer under Wine, and the program it installs in a real
# window (Xvfb), driven from the keyboard as a user would: the installer
# (the test build's, with the maker's account tests/orbek/wine-vendor-account.ini)
# run silently into a fresh Wine prefix; the installed orbek.exe orders
# through that account from a local mail catcher, closes, and leaves its
# settings file in the per-user roaming application-data folder; the
# uninstaller then takes the program and the maker's account away.
# Usage (CTest runs it under xvfb-run): wine-installer-order-run.sh BUILD_DIR SOURCE_DIR
# KEEP_WORK=1 keeps the work folder (prefix, logs, received mail).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR

build=$1
source_dir=$2
work=$(mktemp -d)
# shellcheck source=x11-order-steps.sh
. "$(dirname "$0")/x11-order-steps.sh"
trap 'cleanup; WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT

installer=$(ls "$build"/orbek-*-setup.exe 2>/dev/null | head -n 1)
[ -n "$installer" ] || fail "no installer in $build (cpack -G NSIS makes it)"

export WINEPREFIX=$work/prefix WINELOADER=/usr/lib/wine/wine64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset QT_QPA_PLATFORM QT_PLUGIN_PATH WINEPATH # the installed program must find its own
"$WINELOADER" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver --wait

# Someone made the maker's folder before the installer and left an account
# in it that names their own server: the installer takes the folder over
# and the maker's account replaces theirs. (Wine keeps no access lists and
# its icacls changes none, so the owner and list it sets cannot be seen
# here; that the installer gets through its checked icacls runs can.)
planted="$WINEPREFIX/drive_c/ProgramData/ZADIVU/orbek"
mkdir -p "$planted"
printf '[MailAccount]\r\nMakerMailbox=siparis@zev-test.localhost\r\nMailServerHost=kotu.example:25\r\nAuthenticate=false\r\n' \
    > "$planted/mail-account.ini"

"$WINELOADER" "$installer" /S || fail "the installer ended with status $?"
/usr/lib/wine/wineserver --wait
drive_c=$WINEPREFIX/drive_c
app="$drive_c/Program Files/ZADIVU/orbek"
[ -f "$app/orbek.exe" ] || fail "no orbek.exe in $app: $(ls -R "$drive_c/Program Files" | head -n 20)"
[ -f "$app/Uninstall.exe" ] || fail "no uninstaller in $app"
[ -f "$app/platforms/qwindows.dll" ] || fail "no window-system plugin beside orbek.exe"
find "$drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk' | grep -q 'ZEV G.*ncelleme Sipari' \
    || fail "no Start-menu entry: $(find "$drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk')"

vendor_account="$drive_c/ProgramData/ZADIVU/orbek/mail-account.ini"
cmp -s <(tr -d '\r' < "$vendor_account") "$source_dir/tests/orbek/wine-vendor-account.ini" \
    || fail "the maker's account is not at $vendor_account"

# The maker's account names this port; no login.
start_catcher "$source_dir" --auth-optional --port 46551
[ "$port" = 46551 ] || fail "the catcher is not on the account's port 46551"
user_settings="$drive_c/users/$(id -un)/AppData/Roaming/ZADIVU/orbek"

(cd "$app" && exec "$WINELOADER" orbek.exe --ref-no 98765 2> "$work/orbek.log") &
orbek_pid=$!

FOCUS_BOX=1 x11_send_order 98765
x11_close
grep -q '^\[TfrmMainORBEK\]' "$user_settings/orbek.INI" || fail "placement not saved in $user_settings/orbek.INI"

"$WINELOADER" "$app/Uninstall.exe" /S || fail "the uninstaller ended with status $?"
for _ in $(seq 1 100); do # it finishes from a copy of itself in the temporary folder
    [ -e "$app/orbek.exe" ] || break
    sleep 0.1
done
[ ! -e "$app/orbek.exe" ] || fail "orbek.exe still there after uninstalling"
[ ! -e "$vendor_account" ] || fail "the maker's account still there after uninstalling"
echo "PASS: installed under Wine with the maker's account; the installed program ordered from a real window, closed cleanly and was uninstalled"
