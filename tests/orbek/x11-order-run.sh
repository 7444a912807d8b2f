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
# shellcheck source=x11-order-steps.sh
. "$(dirname "$0")/x11-order-steps.sh"
trap cleanup EXIT

export XDG_CONFIG_HOME=$work/config
unset QT_QPA_PLATFORM # a real X11 window, not offscreen

start_catcher "$source_dir"
cat > "$work/account.ini" <<INI
[MailAccount]
MakerMailbox=$mailbox
MailServerHost=127.0.0.1:$port
PasswordFile=$work/password
INI

"$orbek" --account "$work/account.ini" --ref-no 98765 2> "$work/orbek.log" &
orbek_pid=$!

x11_send_order 98765
x11_close
grep -q '^\[TfrmMainORBEK\]' "$XDG_CONFIG_HOME/ZADIVU/orbek/orbek.INI" || fail "placement not saved"
echo "PASS: order sent from a real X11 window and the program closed cleanly"
