#!/bin/sh
# Runs one test function of a test program against a locked credential
# store: a private session bus and GNOME Keyring in a throw-away home, the
# maker's password stored there by the program itself, then the store
# locked, so that reading it shows an unlock prompt (on this script's X
# server) that nobody answers.
# Usage (inside xvfb-run and dbus-run-session):
#   locked-store.sh GNOME-KEYRING-DAEMON ORBEK TEST-PROGRAM TEST-FUNCTION
set -eu
keyring_daemon=$1 orbek=$2 program=$3 function=$4
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run" "$home/data" "$home/config"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
printf 'orbek-test\n' | "$keyring_daemon" --unlock --components=secrets >/dev/null

# The entry the test's account reads: mailbox maker@zev.test at 127.0.0.1.
printf '[MailAccount]\nMakerMailbox=maker@zev.test\nMailServerHost=127.0.0.1:25\n' > "$home/account.ini"
printf 'kilitli-depo-parolasi\n' | QT_QPA_PLATFORM=offscreen "$orbek" --store-mail-password --account "$home/account.ini" >/dev/null
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null

ORBEK_LOCKED_STORE=1 QT_QPA_PLATFORM=offscreen "$program" "$function"
