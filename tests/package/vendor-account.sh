#!/bin/sh
# The maker's account file made ready for the system-wide place, by the
# CMake script the build runs: CaFile rewritten to the installed CA, the
# rest kept as written, the conffiles listed; and a wrong account refused.
# Usage: vendor-account.sh CMAKE ORBEK_VENDOR_ACCOUNT_SCRIPT
set -u
cmake=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
etc=/etc/xdg/ZADIVU/orbek

prepare() { # account-file: writes $work/out, prints what cmake said
    rm -rf "$work/out" && mkdir "$work/out"
    "$cmake" -DACCOUNT="$1" -DSYSTEM_DIR="$etc" -DOUT="$work/out" -P "$script" 2>&1
}

# A CA named relative to the account's folder; a comment with ';' in it.
mkdir -p "$work/maker/certs"
echo "not a real certificate" > "$work/maker/certs/zev-ca.pem"
cat > "$work/maker/account.ini" <<'INI'
; ZEV's order mailbox; submission port
[MailAccount]
MakerMailbox=siparis@zev.example
MailServerHost=127.0.0.1:2525
CaFile = certs/zev-ca.pem
PasswordEnciphered=v1:QUJD

[Other]
CaFile=left/alone.pem
INI
out=$(prepare "$work/maker/account.ini") || fail "a good account refused: $out"
cat > "$work/expected.ini" <<INI
; ZEV's order mailbox; submission port
[MailAccount]
MakerMailbox=siparis@zev.example
MailServerHost=127.0.0.1:2525
CaFile=$etc/zev-ca.pem
PasswordEnciphered=v1:QUJD

[Other]
CaFile=left/alone.pem
INI
diff "$work/expected.ini" "$work/out/mail-account.ini" || fail "the installed account is not as expected"
printf '%s\n' "$etc/mail-account.ini" "$etc/zev-ca.pem" | diff - "$work/out/conffiles" || fail "conffiles with a CA"
[ "$out" = "$work/maker/certs/zev-ca.pem" ] || fail "the CA to install: '$out'"

# No CaFile: the account as written, and no CA to install.
printf '[MailAccount]\nMakerMailbox=a@b.example\nMailServerHost=h.example:465\nAuthenticate=false\n' > "$work/plain.ini"
out=$(prepare "$work/plain.ini") || fail "an account without CaFile refused: $out"
cmp -s "$work/plain.ini" "$work/out/mail-account.ini" || fail "an account without CaFile was changed"
echo "$etc/mail-account.ini" | diff - "$work/out/conffiles" || fail "conffiles without a CA"
[ -z "$out" ] || fail "a CA to install where none is named: '$out'"

# The Graph or Gmail road alone: no MailServerHost needed.
printf '[MailAccount]\nMakerMailbox=a@b.example\nSendVia = Graph, gmail ; no SMTP\nOAuthTokenUrl=https://login.example/t\nOAuthClientId=c\n' > "$work/graph.ini"
out=$(prepare "$work/graph.ini") || fail "an account without SMTP refused for want of MailServerHost: $out"

# The order service road alone: no mailbox, no server, and no secret of any
# kind in what the package installs.
cat > "$work/maker/service.ini" <<'INI'
; ZEV's order service; no secret in this file
[MailAccount]
SendVia = Service ; the program posts the order itself
OrderServiceUrl=https://siparis.zev.example
CaFile=certs/zev-ca.pem
INI
out=$(prepare "$work/maker/service.ini") || fail "a service-only account refused: $out"
cat > "$work/expected-service.ini" <<INI
; ZEV's order service; no secret in this file
[MailAccount]
SendVia = Service ; the program posts the order itself
OrderServiceUrl=https://siparis.zev.example
CaFile=$etc/zev-ca.pem
INI
diff "$work/expected-service.ini" "$work/out/mail-account.ini" || fail "the installed service-only account is not as expected"
printf '%s\n' "$etc/mail-account.ini" "$etc/zev-ca.pem" | diff - "$work/out/conffiles" || fail "conffiles of the service-only account"
if grep -r -i -E '^[[:space:]]*(Password[a-z]*|ServiceAccountKey[a-z]*|OAuth[a-z]*|[a-z]*Secret[a-z]*)[[:space:]]*=' "$work/out"; then
    fail "a secret key in what the service-only account installs"
fi

refused() { # name, account text, what the message must say
    printf "$2" > "$work/wrong.ini"
    if out=$(prepare "$work/wrong.ini"); then
        fail "$1: accepted"
    elif ! printf '%s' "$out" | grep -q -- "$3"; then
        fail "$1: message does not say '$3': $out"
    fi
}
refused "no mailbox" '[MailAccount]\nMailServerHost=h.example\n' "no MakerMailbox"
refused "mailbox outside [MailAccount]" '[Other]\nMakerMailbox=a@b.example\n[MailAccount]\nMailServerHost=h\n' "no MakerMailbox"
refused "no server, smtp a road" '[MailAccount]\nMakerMailbox=a@b.example\nSendVia=graph, smtp\n' "no MailServerHost"
refused "no server, smtp by default" '[MailAccount]\nMakerMailbox=a@b.example\n' "no MailServerHost"
refused "a per-user password file" '[MailAccount]\nMakerMailbox=a@b.example\nMailServerHost=h\nPasswordFile=/root/pw\n' "PasswordFile"
refused "a CA that is not there" '[MailAccount]\nMakerMailbox=a@b.example\nMailServerHost=h\nCaFile=missing.pem\n' "$work/missing.pem"
# The service road reads no secret, so none of these may travel with it.
for key in PasswordEnciphered PasswordFile ServiceAccountKeyFile ServiceAccountKeyEnciphered OAuthTokenUrl \
    OAuthClientId OAuthScope; do
    refused "$key with the service road alone" \
        "[MailAccount]\nSendVia=service\nOrderServiceUrl=https://siparis.zev.example\n$key=x\n" "$key"
done
refused "no mailbox, the service and the Graph road" \
    '[MailAccount]\nSendVia=service, graph\nOrderServiceUrl=https://siparis.zev.example\nOAuthClientId=c\n' "no MakerMailbox"
refused "no server, the service and SMTP" \
    '[MailAccount]\nSendVia=service, smtp\nOrderServiceUrl=https://siparis.zev.example\nMakerMailbox=a@b.example\n' "no MailServerHost"
refused "CaFile twice" '[MailAccount]\nMakerMailbox=a@b.example\nMailServerHost=h\nCaFile=a\nCaFile=b\n' "CaFile is given 2 times"

[ $failures -eq 0 ] && echo "vendor account: all passed"
exit $((failures != 0))
