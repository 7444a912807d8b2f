#!/usr/bin/env bash
# The built program in a real X11 session (Xvfb), driven from the keyboard
# as a user would: the order command, the order form, "Gönder", the
# confirmation, "Kapat". The order must arrive at a local aiosmtpd server
# with AUTH LOGIN, and the main window's position must be saved.
# Usage (CTest runs it under xvfb-run): x11-order-run.sh ORBEK SOURCE_DIR
# KEEP_WORK=1 keeps the work folder (logs, received mail) for a look.
set -euo pipefail

orbek=$1
source_dir=$2
work=$(mktemp -d)
catcher_pid=
orbek_pid=
cleanup() {
    [ -n "$orbek_pid" ] && kill "$orbek_pid" 2>/dev/null || true
    [ -n "$catcher_pid" ] && kill "$catcher_pid" 2>/dev/null || true
    [ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export XDG_CONFIG_HOME=$work/config
unset QT_QPA_PLATFORM # a real X11 window, not offscreen

mailbox=siparis@zev-test.localhost
(umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=\n' > "$work/password")
/usr/bin/python3 "$source_dir/scripts/smtp-catcher.py" --port 0 \
    --auth-user "$mailbox" --auth-password-file "$work/password" \
    --out-dir "$work/orders" > "$work/catcher.out" 2> "$work/catcher.log" &
catcher_pid=$!
port=
for _ in $(seq 1 100); do
    port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/catcher.out")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "mail catcher did not start: $(cat "$work/catcher.log")"
cat > "$work/account.ini" <<INI
[MailAccount]
MakerMailbox=$mailbox
MailServerHost=127.0.0.1:$port
PasswordFile=$work/password
INI

"$orbek" --account "$work/account.ini" --ref-no 98765 2> "$work/orbek.log" &
orbek_pid=$!

# Captions as patterns that hold only ASCII: under a C locale xdotool's
# regular expressions do not match the Turkish letters.
main_caption='^ZEV G.*ncelleme Sipari.* $'
order_caption='^Y.*ll.*k G.*ncelleme Sipari.* Etme$'

window() { # window id by its caption pattern, waiting up to 10 s
    local id
    for _ in $(seq 1 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

main=$(window "$main_caption") || fail "main window did not appear"
xdotool windowfocus --sync "$main"
xdotool key space # the order button has the focus at start

order=$(window "$order_caption") || fail "order window did not open"
xdotool windowfocus --sync "$order"
# Programs list (focused first), name, three phones left untouched, e-mail.
xdotool type --delay 20 "Muhasebe"
xdotool key Return
xdotool type --delay 20 "Bordro"
xdotool key Tab
xdotool type --delay 20 "Ali Veli"
xdotool key Tab Tab Tab Tab
xdotool type --delay 20 "ali@example.test"
xdotool key alt+g

for _ in $(seq 1 100); do
    [ -f "$work/orders/1.eml" ] && break
    sleep 0.1
done
[ -f "$work/orders/1.eml" ] || fail "no order arrived; orbek said: $(cat "$work/orbek.log")"
sleep 0.5
xdotool key Return # the confirmation box has the focus
for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name "$order_caption" >/dev/null 2>&1 || break
    sleep 0.1
done
if xdotool search --onlyvisible --name "$order_caption" >/dev/null 2>&1; then
    fail "order window still open after the confirmation"
fi

mail=$(tr -d '\r' < "$work/orders/1.eml")
grep -qx "Subject: Referans No=98765 icin Yillik Guncelleme Siparisi" <<<"$mail" || fail "subject: $mail"
grep -qx 'From: "ZEV Otomatik Siparis Sistemi" <ali@example.test>' <<<"$mail" || fail "from: $mail"
grep -qx "Program =Muhasebe" <<<"$mail" || fail "programs: $mail"
grep -qx "Bordro" <<<"$mail" || fail "second program line: $mail"
grep -qx "Cep Telefonu =            " <<<"$mail" || fail "untouched phone: $mail"
grep -qx "E-Posta =ali@example.test" <<<"$mail" || fail "e-mail line: $mail"

xdotool windowfocus --sync "$main"
xdotool key alt+k
for _ in $(seq 1 50); do
    kill -0 "$orbek_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$orbek_pid" 2>/dev/null && fail "program still running after Kapat"
wait "$orbek_pid" || fail "program ended with status $?"
orbek_pid=
grep -q '^\[TfrmMainORBEK\]' "$XDG_CONFIG_HOME/ZADIVU/orbek/orbek.INI" || fail "placement not saved"
echo "PASS: order sent from a real X11 window and the program closed cleanly"
