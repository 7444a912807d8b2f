#!/usr/bin/env bash
# Installs what is missing, builds orbek and starts it.
# Arguments are passed on to orbek (e.g. --ref-no 1234567, --account FILE).
# Without a configured mail account, a local mail catcher on loopback stands
# in for ZEV's mail server, so that a first run shows the whole road of an
# order; each caught order is kept as an .eml file.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBEK_BUILD_TESTS=OFF
cmake --build build/release --target orbek
orbek=build/release/src/orbek/orbek

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
orbek needs a desktop session (X11 or Wayland), and there is no display here
(neither DISPLAY nor WAYLAND_DISPLAY is set). The program is built; start
this command again from a terminal inside your desktop session.
MSG
    exit 1
fi

# An account given on the command line or found in its usual places wins;
# the program's own lookup says whether there is one.
if lookup=$("$orbek" --show-account-file "$@" 2>&1); then
    exec "$orbek" "$@"
fi
case " $* " in
    *" --account"*) echo "$lookup" >&2; exit 1 ;;  # named, but not usable
esac

# Demo: a local catcher with AUTH LOGIN and a generated password.
demo=${XDG_STATE_HOME:-$HOME/.local/state}/orbek-demo
mkdir -p "$demo"
chmod 700 "$demo"
mailbox=siparis@zev-demo.localhost
(umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=\n' > "$demo/mail-password")

/usr/bin/python3 scripts/smtp-catcher.py --host 127.0.0.1 --port 0 \
    --auth-user "$mailbox" --auth-password-file "$demo/mail-password" \
    --out-dir "$demo/orders" > "$demo/catcher.out" 2> "$demo/catcher.log" &
catcher=$!
trap 'kill $catcher 2>/dev/null || true' EXIT

port=
for _ in $(seq 1 100); do
    port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$demo/catcher.out")
    [ -n "$port" ] && break
    kill -0 $catcher 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The local mail catcher did not start; see $demo/catcher.log" >&2
    exit 1
fi

cat > "$demo/mail-account.ini" <<INI
[MailAccount]
MakerMailbox=$mailbox
MailServerHost=127.0.0.1:$port
PasswordFile=$demo/mail-password
INI

cat <<MSG
No mail account is configured, so orders go to a local mail catcher
(127.0.0.1:$port, AUTH LOGIN with a generated password).
Each order that arrives is saved as an .eml file in:
    $demo/orders
To send real orders, configure the account as the README describes.
MSG

"$orbek" --account "$demo/mail-account.ini" "$@"
