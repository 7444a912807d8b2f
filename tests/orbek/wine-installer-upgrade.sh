#!/usr/bin/env bash
# The Windows installer over an installed orbek, under Wine, and its
# signatures. A second installer of the next version is built from the same
# tree (scripts/build-windows.sh --version), signed with a throwaway
# code-signing CA made here, and carries another maker's account
# (wine-vendor-account-next.ini: another port, with a login); its
# signatures are timestamped by a timestamp server on loopback
# (timestamp-server.py). Then, in a fresh Wine prefix:
#   - the test build's installer (version N, unsigned) installs; the user
#     has an orbek.INI and stores the mail password;
#   - N+1 over N with /S: one uninstall key, with the new version; every
#     program file replaced (each carries a signature that verifies against
#     the CA); the new maker's account; the user's orbek.INI and stored
#     password untouched; the upgraded program orders (Xvfb, keyboard)
#     through the new account with the stored password and the INI's
#     reference number;
#   - N over N+1 with /S stops with exit code 3 and changes nothing;
#   - N+1 again repairs deleted files.
# Every signed file verifies with osslsigncode against the CA, with its
# timestamp, not against another CA, and not after one byte is changed.
# Usage (CTest runs it under xvfb-run):
#   wine-installer-upgrade.sh BUILD_DIR SOURCE_DIR WRITE_ICON VERSION NEXT_VERSION
# The cross Qt's tarball comes in ORBEK_QT_MINGW. KEEP_WORK=1 keeps the work folder.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR

build=$1
source_dir=$2
write_icon=$3
version=$4
next_version=$5
work=$(mktemp -d)
# shellcheck source=x11-order-steps.sh
. "$(dirname "$0")/x11-order-steps.sh"
next_build=
timestamp_server=
stop_all() {
    [ -z "$next_build" ] || kill "$next_build" 2>/dev/null || true
    [ -z "$timestamp_server" ] || kill "$timestamp_server" 2>/dev/null || true
    # Wine's server writes into the prefix until it has ended.
    WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -w 2>/dev/null || true
    cleanup
}
trap stop_all EXIT

installer=$build/orbek-$version-setup.exe
[ -f "$installer" ] || fail "no installer $installer (cpack -G NSIS makes it)"

# --- A throwaway code-signing CA, and the maker's certificate from it -------
pki=$work/pki
mkdir -p "$pki"
(umask 077 && head -c 18 /dev/urandom | base64 > "$pki/password")
make_ca() { # NAME
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" -keyout "$pki/$1.key" -out "$pki/$1.pem" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_ca orbek-test-ca
make_ca other-ca
openssl req -newkey rsa:2048 -nodes -subj "/CN=ZEV Test Signer" -keyout "$pki/signer.key" -out "$pki/signer.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$pki/signer.ext"
openssl x509 -req -days 2 -in "$pki/signer.csr" -CA "$pki/orbek-test-ca.pem" -CAkey "$pki/orbek-test-ca.key" \
    -CAcreateserial -extfile "$pki/signer.ext" -out "$pki/signer.pem" 2>/dev/null
openssl pkcs12 -export -in "$pki/signer.pem" -inkey "$pki/signer.key" -out "$pki/signer.p12" \
    -passout "file:$pki/password"
# The timestamp authority's own certificate, for timestamping only.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=orbek test TSA" -keyout "$pki/tsa.key" -out "$pki/tsa.pem" \
    -addext "basicConstraints=CA:FALSE" -addext "extendedKeyUsage=critical,timeStamping" 2>/dev/null
"$source_dir/tests/orbek/timestamp-server.py" --cert "$pki/tsa.pem" --key "$pki/tsa.key" --work "$work/tsa" \
    > "$work/tsa.out" 2> "$work/tsa.log" &
timestamp_server=$!
tsa_port=$(listening_port "$work/tsa.out") || fail "the timestamp server did not start: $(cat "$work/tsa.log")"

verify() { # FILE [CA]: osslsigncode's verdict, its report in $work/verify.log
    osslsigncode verify -CAfile "$pki/${2:-orbek-test-ca}.pem" -TSA-CAfile "$pki/tsa.pem" -in "$1" \
        > "$work/verify.log" 2>&1
}
timestamped() { grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log"; }

# --- The next version's installer, built beside the Wine steps below -------
# The password reaches the build in the environment, never in its arguments.
# Beside the build folder, at its depth: the compiler cache serves what
# the two versions share.
next_out=$(dirname "$build")/$(basename "$build")-upgrade-next
ORBEK_WRITE_ICON=$write_icon ORBEK_SIGN_PASSWORD=$(cat "$pki/password") \
    "$source_dir/scripts/build-windows.sh" --out "$next_out" --installer-only --version "$next_version" \
    --vendor-account "$source_dir/tests/orbek/wine-vendor-account-next.ini" \
    --sign-pkcs12 "$pki/signer.p12" --timestamp-url "http://127.0.0.1:$tsa_port/" > "$work/next-build.log" 2>&1 &
next_build=$!

# --- Version N, unsigned, with a user's settings and stored password ---------
export WINEPREFIX=$work/prefix WINELOADER=/usr/lib/wine/wine64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset QT_QPA_PLATFORM QT_PLUGIN_PATH WINEPATH # the installed program must find its own
"$WINELOADER" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver --wait
"$WINELOADER" "$installer" /S || fail "installing $version ended with status $?"
/usr/lib/wine/wineserver --wait
drive_c=$WINEPREFIX/drive_c
app="$drive_c/Program Files/ZADIVU/orbek"
vendor_account="$drive_c/ProgramData/ZADIVU/orbek/mail-account.ini"
[ -f "$app/orbek.com" ] || fail "no orbek.com in $app after installing $version"

# Without --sign-pkcs12 nothing is signed.
! verify "$app/orbek.exe" || fail "the unsigned build's orbek.exe verifies: $(cat "$work/verify.log")"
# The signing tool with the password in a file (the build below has it in
# the environment).
cp "$app/orbek.com" "$work/orbek-signed-here.com"
ORBEK_SIGN_PKCS12=$pki/signer.p12 ORBEK_SIGN_PASSWORD_FILE=$pki/password \
    "$source_dir/scripts/sign-windows.sh" "$work/orbek-signed-here.com" 2>/dev/null || fail "sign-windows.sh with a password file failed"
verify "$work/orbek-signed-here.com" || fail "signed with a password file, it does not verify: $(cat "$work/verify.log")"

# The next version's account asks for a login on port 46552.
start_catcher "$source_dir" --port 46552
[ "$port" = 46552 ] || fail "the catcher is not on the next account's port 46552"
user_settings="$drive_c/users/$(id -un)/AppData/Roaming/ZADIVU/orbek"
mkdir -p "$user_settings"
printf '[Customer]\r\nRefNo=24680\r\n' > "$user_settings/orbek.INI"
cp "$user_settings/orbek.INI" "$work/orbek.INI.before"
next_account_win="Z:${source_dir//\//\\}\\tests\\orbek\\wine-vendor-account-next.ini"
(cd "$app" && "$WINELOADER" orbek.com --store-mail-password --account "$next_account_win" \
    < "$work/password" > "$work/store.log" 2>&1) || fail "storing the password failed: $(cat "$work/store.log")"
credentials() { "$WINELOADER" reg query 'HKCU\Software\Wine\Credential Manager' /s 2>/dev/null | tr -d '\r'; }
credentials > "$work/credentials.before"
grep -q 'orbek-mail/siparis@zev-test.localhost@127.0.0.1' "$work/credentials.before" \
    || fail "no stored password in Wine's credential store: $(cat "$work/credentials.before")"

wait "$next_build" || fail "building the $next_version installer failed: $(tail -n 30 "$work/next-build.log")"
next_build=
next_installer=$next_out/orbek-$next_version-setup.exe
[ -f "$next_installer" ] || fail "no $next_installer: $(tail -n 30 "$work/next-build.log")"

# --- N+1 over N ----------------------------------------------------------------
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
installed_version() {
    "$WINELOADER" reg query "$uninstall_key\\ZADIVU orbek" /v DisplayVersion 2>/dev/null | tr -d '\r' \
        | sed -n 's/^ *DisplayVersion *REG_SZ *//p'
}
uninstall_entries() { # the uninstall keys that show orbek in Programs and Features
    # Byte-wise: Wine writes the Turkish letters in another encoding than
    # the locale's, and grep's "." would not match them.
    "$WINELOADER" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' \
        | LC_ALL=C grep -c 'DisplayName.*ZEV G.*ncelleme Sipari'
}
program_version() { (cd "$app" && "$WINELOADER" orbek.com --version 2>/dev/null | tr -d '\r'); }
# Every program, library and plugin installed, the uninstaller included,
# carries a signature that verifies: a file left from version N would not.
check_signed_files() {
    local file count=0
    for name in orbek.exe orbek.com Uninstall.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
        platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll \
        libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll; do
        [ -f "$app/$name" ] || fail "$name is not installed"
    done
    while IFS= read -r -d '' file; do
        verify "$file" || fail "${file#"$app"/} does not verify: $(cat "$work/verify.log")"
        timestamped || fail "${file#"$app"/} has no timestamp that verifies: $(cat "$work/verify.log")"
        count=$((count + 1))
    done < <(find "$app" -type f \( -iname '*.exe' -o -iname '*.com' -o -iname '*.dll' \) -print0)
    echo "$count"
}

# Once in eight runs here, on a loaded machine, this install ended with
# status 1 (NSIS: cancelled) and passed when run again, its cause not
# found: status 1 gets one more try, said on the test's output; any other
# status, or 1 twice, fails.
status=0
"$WINELOADER" "$next_installer" /S || status=$?
if [ "$status" = 1 ]; then
    echo "NOTE: installing $next_version over $version ended with status 1; running it once more" >&2
    /usr/lib/wine/wineserver --wait
    status=0
    "$WINELOADER" "$next_installer" /S || status=$?
fi
[ "$status" = 0 ] || fail "installing $next_version over $version ended with status $status"
/usr/lib/wine/wineserver --wait
[ "$(uninstall_entries)" = 1 ] || fail "not one uninstall entry: $("$WINELOADER" reg query "$uninstall_key" /s | tr -d '\r')"
[ "$(installed_version)" = "$next_version" ] || fail "uninstall key has version '$(installed_version)', not $next_version"
[ "$(program_version)" = "orbek $next_version" ] || fail "the installed program says '$(program_version)'"
signed=$(check_signed_files)
cmp -s <(tr -d '\r' < "$vendor_account") "$source_dir/tests/orbek/wine-vendor-account-next.ini" \
    || fail "the next version's maker's account is not at $vendor_account: $(cat "$vendor_account")"
cmp -s "$user_settings/orbek.INI" "$work/orbek.INI.before" || fail "the upgrade changed orbek.INI: $(cat "$user_settings/orbek.INI")"
cmp -s <(credentials) "$work/credentials.before" || fail "the upgrade changed the stored password: $(credentials)"

# The installer, and one byte changed in it.
verify "$next_installer" || fail "the installer does not verify: $(cat "$work/verify.log")"
timestamped || fail "the installer has no timestamp that verifies: $(cat "$work/verify.log")"
! verify "$next_installer" other-ca || fail "the installer verifies against an unrelated CA"
cp "$next_installer" "$work/changed-setup.exe"
# A byte of the DOS stub's text: inside what the signature's digest covers,
# and read by no loader.
byte=$(od -An -tu1 -j 80 -N 1 "$work/changed-setup.exe")
# shellcheck disable=SC2059 # the format is the changed byte
printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$work/changed-setup.exe" bs=1 seek=80 conv=notrunc 2>/dev/null
cmp -s "$next_installer" "$work/changed-setup.exe" && fail "the byte was not changed"
! verify "$work/changed-setup.exe" || fail "the installer with a changed byte still verifies"
grep -q MISMATCH "$work/verify.log" || fail "a changed byte fails otherwise than by its digest: $(cat "$work/verify.log")"

# The upgraded program orders: the new account (port 46552, with a login),
# the stored password, the reference number from the user's orbek.INI.
(cd "$app" && exec "$WINELOADER" orbek.exe 2> "$work/orbek.log") &
orbek_pid=$!
FOCUS_BOX=1 x11_send_order 24680
x11_close

# --- N over N+1: refused, nothing changed -------------------------------------
status=0
"$WINELOADER" "$installer" /S || status=$?
/usr/lib/wine/wineserver --wait
[ "$status" = 3 ] || fail "installing $version over $next_version ended with status $status, not 3"
[ "$(installed_version)" = "$next_version" ] || fail "after the refused downgrade the key has version '$(installed_version)'"
[ "$(program_version)" = "orbek $next_version" ] || fail "after the refused downgrade the program says '$(program_version)'"
check_signed_files > /dev/null

# --- N+1 again: a repair ----------------------------------------------------------
rm "$app/orbek.com" "$app/platforms/qwindows.dll"
"$WINELOADER" "$next_installer" /S || fail "reinstalling $next_version ended with status $?"
/usr/lib/wine/wineserver --wait
[ "$(check_signed_files)" = "$signed" ] || fail "the repair did not put back every file"
[ "$(uninstall_entries)" = 1 ] || fail "not one uninstall entry after the repair"
[ "$(installed_version)" = "$next_version" ] || fail "after the repair the key has version '$(installed_version)'"
echo "PASS: $next_version over $version in place ($signed signed and timestamped files verified, the installer too; a changed byte fails)," \
    "ordered through the new account with the kept password; $version over $next_version refused; $next_version repaired"
