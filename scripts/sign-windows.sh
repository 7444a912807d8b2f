#!/usr/bin/env bash
# Signs Windows programs and libraries in place with Debian's osslsigncode:
# Authenticode, SHA-256. The Windows build's packaging runs it for each
# program and library it ships, for the uninstaller and for the installer.
#
# Usage: scripts/sign-windows.sh FILE...
# Its settings come in the environment, never as arguments: NSIS runs it
# from a shell command line (!finalize), where a value could change the
# command, and a password in the arguments would be shown to every user of
# the machine (ps).
#   ORBEK_SIGN_PKCS12          the certificate and its key (PKCS#12 file)
#   ORBEK_SIGN_PASSWORD_FILE   a file whose first line is the key's password;
#   ORBEK_SIGN_PASSWORD        else the password itself
#   ORBEK_SIGN_TIMESTAMP_URL   an RFC 3161 timestamp server (optional)
#   ORBEK_SIGN_DESCRIPTION     the name Windows shows for a signed program
set -euo pipefail

die() { echo "sign-windows.sh: $*" >&2; exit 1; }
[ $# -gt 0 ] || die "usage: scripts/sign-windows.sh FILE..."
pkcs12=${ORBEK_SIGN_PKCS12:-}
if [ -z "$pkcs12" ] || [ ! -f "$pkcs12" ]; then
    die "ORBEK_SIGN_PKCS12 names no file: '$pkcs12'"
fi
if [ -n "${ORBEK_SIGN_PASSWORD_FILE:-}" ]; then
    [ -r "$ORBEK_SIGN_PASSWORD_FILE" ] || die "cannot read the password file $ORBEK_SIGN_PASSWORD_FILE"
elif [ -z "${ORBEK_SIGN_PASSWORD+set}" ]; then
    die "no password for $pkcs12: set ORBEK_SIGN_PASSWORD or ORBEK_SIGN_PASSWORD_FILE"
fi
command -v osslsigncode >/dev/null || die "osslsigncode is missing (apt-get install osslsigncode)"

options=(-pkcs12 "$pkcs12" -h sha256)
[ -z "${ORBEK_SIGN_DESCRIPTION:-}" ] || options+=(-n "$ORBEK_SIGN_DESCRIPTION")
[ -z "${ORBEK_SIGN_TIMESTAMP_URL:-}" ] || options+=(-ts "$ORBEK_SIGN_TIMESTAMP_URL")

# The password reaches osslsigncode through a pipe (printf is the shell's
# own, so it is on no command line either) unless it is in a file already.
sign() { # IN OUT
    if [ -n "${ORBEK_SIGN_PASSWORD_FILE:-}" ]; then
        osslsigncode sign "${options[@]}" -readpass "$ORBEK_SIGN_PASSWORD_FILE" -in "$1" -out "$2"
    else
        osslsigncode sign "${options[@]}" -readpass /dev/fd/3 -in "$1" -out "$2" 3< <(printf '%s' "$ORBEK_SIGN_PASSWORD")
    fi
}

for file in "$@"; do
    [ -f "$file" ] || die "no file $file"
    # Signed beside the file, then renamed over it: never a half-written file.
    signed="$file.signing"
    if ! log=$(sign "$file" "$signed" 2>&1); then
        rm -f "$signed"
        die "signing $file failed: $log"
    fi
    chmod --reference="$file" "$signed"
    mv -f "$signed" "$file"
    echo "signed $file" >&2
done
