#!/usr/bin/env bash
# The Windows installer under Wine, and the program it installs in a real
# window (Xvfb), driven from the keyboard as a user would: the installer
# run silently into a fresh Wine prefix, then the installed orbek.exe
# orders from a local mail catcher, closes, and leaves its settings file in
# the per-user roaming application-data folder.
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

"$WINELOADER" "$installer" /S || fail "the installer ended with status $?"
/usr/lib/wine/wineserver --wait
drive_c=$WINEPREFIX/drive_c
app="$drive_c/Program Files/ZADIVU/orbek"
[ -f "$app/orbek.exe" ] || fail "no orbek.exe in $app: $(ls -R "$drive_c/Program Files" | head -n 20)"
[ -f "$app/Uninstall.exe" ] || fail "no uninstaller in $app"
[ -f "$app/platforms/qwindows.dll" ] || fail "no window-system plugin beside orbek.exe"
find "$drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk' | grep -q 'ZEV G.*ncelleme Sipari' \
    || fail "no Start-menu entry: $(find "$drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk')"

start_catcher "$source_dir" --auth-optional
user_settings="$drive_c/users/$(id -un)/AppData/Roaming/ZADIVU/orbek"
mkdir -p "$user_settings"
cat > "$user_settings/mail-account.ini" <<INI
[MailAccount]
MakerMailbox=$mailbox
MailServerHost=127.0.0.1:$port
Authenticate=false
INI

(cd "$app" && exec "$WINELOADER" orbek.exe --ref-no 98765 2> "$work/orbek.log") &
orbek_pid=$!

x11_send_order 98765
x11_close
grep -q '^\[TfrmMainORBEK\]' "$user_settings/orbek.INI" || fail "placement not saved in $user_settings/orbek.INI"
echo "PASS: installed under Wine; the installed program ordered from a real window and closed cleanly"
