#!/usr/bin/env bash
# The built program in a real X11 session (Xvfb), driven from the keyboard
# as a user would: the order command, the order form, "Gönder", the
# confirmation, "Kapat". The order must arrive at a local aiosmtpd server
# with AUTH LOGIN, and the main window's position must be saved.
# Usage (CTest runs it under xvfb-run): x11-order-run.sh ORBEK SOURCE_DIR
# KEEP_WORK=1 keeps the work folder (logs, received mail) for a look.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR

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

# shellcheck source=x11-order-steps.sh
. "$(dirname "$0")/x11-order-steps.sh"

"$orbek" --account "$work/account.ini" --ref-no 98765 2> "$work/orbek.log" &
orbek_pid=$!

x11_send_order 98765
x11_close
grep -q '^\[TfrmMainORBEK\]' "$XDG_CONFIG_HOME/ZADIVU/orbek/orbek.INI" || fail "placement not saved"
echo "PASS: order sent from a real X11 window and the program closed cleanly"
