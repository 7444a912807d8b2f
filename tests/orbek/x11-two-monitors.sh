#!/usr/bin/env bash
# The built program on two monitors side by side in one X display: a wide
# Xvfb framebuffer (2304 x 1024) cut by xrandr --setmonitor into a left
# monitor of 1280 x 1024 and a smaller right one of 1024 x 768 at x = 1280,
# so Qt sees two screens on one desktop (two Xvfb "-screen"s would be two
# separate desktops). Xvfb runs with -noreset: the monitors must outlive
# the xrandr client that declared them. No window manager: the window's
# position is its frame's.
#   1. A saved position on the right monitor is applied; one below the right
#      monitor's bottom (no monitor shows it) or left of the desktop is not:
#      the window opens centred on the left (first) monitor.
#   2. Return on the focused order button opens the order window.
#   3. With the order window on the right monitor and the mouse pointer on
#      the left one, the box of a refused address opens centred on the right
#      monitor; after Return closes it, the typing goes on in the e-mail
#      field, and Return on the focused "Gönder" sends the order.
# Usage (CTest runs it under xvfb-run): x11-two-monitors.sh ORBEK SOURCE_DIR
set -euo pipefail
# shellcheck source-path=SCRIPTDIR

orbek=$1
source_dir=$2
work=$(mktemp -d)
# shellcheck source=x11-order-steps.sh
. "$(dirname "$0")/x11-order-steps.sh"
trap cleanup EXIT

xrandr --setmonitor left 1280/338x1024/270+0+0 screen >/dev/null
xrandr --setmonitor right 1024/270x768/203+1280+0 none >/dev/null
[ "$(xrandr --listmonitors | head -n 1)" = "Monitors: 2" ] || fail "two monitors expected: $(xrandr --listmonitors)"

export XDG_CONFIG_HOME=$work/config
unset QT_QPA_PLATFORM
ini=$XDG_CONFIG_HOME/ZADIVU/orbek/orbek.INI
mkdir -p "$(dirname "$ini")"

box_caption='^ZEV G.*ncelleme Sipari[^ ]*$'
position() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^[XY]=//p' | paste -sd, -; }
centre() { # centre of a window as "x,y"
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$((X + WIDTH / 2)),$((Y + HEIGHT / 2))"
}
near() { # near "x,y" "x,y": within 2 pixels each way
    local ax=${1%,*} ay=${1#*,} bx=${2%,*} by=${2#*,}
    [ $((ax - bx)) -le 2 ] && [ $((bx - ax)) -le 2 ] && [ $((ay - by)) -le 2 ] && [ $((by - ay)) -le 2 ]
}
start_orbek() {
    "$orbek" "$@" 2>>"$work/orbek.log" &
    orbek_pid=$!
}
stop_orbek() {
    kill "$orbek_pid" 2>/dev/null || true
    wait "$orbek_pid" 2>/dev/null || true
    orbek_pid=
}
save_position() { printf '[TfrmMainORBEK]\nLeft=%s\nTop=%s\n' "$1" "$2" >"$ini"; }

# 1. Where a saved position is applied. The main window is 641 x 477;
#    centred on the left monitor its top-left corner is (319, 273).
while read -r left top expected what; do
    save_position "$left" "$top"
    start_orbek
    main=$(window "$main_caption") || fail "main window did not appear ($what)"
    sleep 0.3
    got=$(position "$main")
    [ "$got" = "$expected" ] || fail "$what: window at $got, expected $expected"
    stop_orbek
done <<'CASES'
1400 100 1400,100 on-the-right-monitor
1400 900 319,273 below-the-smaller-right-monitor
-2000 100 319,273 left-of-the-desktop
CASES

# 2 and 3. The main window on the right monitor; Return on its order button.
start_catcher "$source_dir"
printf '[MailAccount]\nMakerMailbox=%s\nMailServerHost=127.0.0.1:%s\nPasswordFile=%s\n' \
    "$mailbox" "$port" "$work/password" > "$work/account.ini"

save_position 1400 100
xdotool mousemove 1600 300 # the order window opens where the pointer is
start_orbek --account "$work/account.ini" --ref-no 4321
main=$(window "$main_caption") || fail "main window did not appear"
xdotool windowfocus --sync "$main"
xdotool key Return
order=$(window "$order_caption") || fail "Return on the focused order button opened no order window"
xdotool windowfocus --sync "$order"
right_centre=$((1280 + 1024 / 2)),$((768 / 2))
near "$(centre "$order")" "$right_centre" || fail "order window not on the right monitor: $(centre "$order")"

xdotool mousemove 200 200 # the pointer now on the left monitor
xdotool key Tab Tab Tab Tab Tab # programs -> name -> three phones -> e-mail
xdotool type --delay 20 "ali"
xdotool key alt+g
box=$(window "$box_caption") || fail "no box for the refused address"
sleep 0.3
near "$(centre "$box")" "$right_centre" || fail "box at $(centre "$box"), not centred on the right monitor"
xdotool key Return
for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name "$box_caption" >/dev/null 2>&1 || break
    sleep 0.1
done
[ "$(xdotool getwindowfocus)" = "$order" ] || fail "the order window does not have the focus again after the box"
xdotool type --delay 20 "@example.test"
xdotool key Tab Return # on to "Gönder", and Return presses it
for _ in $(seq 1 100); do
    [ -f "$work/orders/1.eml" ] && break
    sleep 0.1
done
[ -f "$work/orders/1.eml" ] || fail "no order arrived; orbek said: $(cat "$work/orbek.log")"
# The address was typed on after the box: the focus had come back to it.
tr -d '\r' < "$work/orders/1.eml" | grep -qx "E-Posta =ali@example.test" || fail "e-mail line: $(cat "$work/orders/1.eml")"
sleep 0.5
xdotool key Return # the confirmation box
for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name "$order_caption" >/dev/null 2>&1 || break
    sleep 0.1
done
xdotool windowfocus --sync "$main"
xdotool key Tab Return # from the order button on to "Kapat"
for _ in $(seq 1 50); do
    kill -0 "$orbek_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$orbek_pid" 2>/dev/null && fail "Return on Kapat did not close the program"
wait "$orbek_pid" || fail "program ended with status $?"
orbek_pid=
echo "PASS: placement on two monitors, Return on the focused buttons, the box on the active window's monitor"
