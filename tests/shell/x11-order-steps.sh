# shellcheck shell=bash disable=SC2154
# The order placed in the running program's windows from the keyboard, as a
# user would: the order command, the order form, "Gönder", the
# confirmation; then "Kapat". Sourced by the X11 tests, which define
# fail(), start the program (its id in orbek_pid, its standard error in
# $work/orbek.log) and a mail catcher writing to $work/orders.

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

# Orders two programs for "Ali Veli" and checks the mail that arrives
# ($work/orders/1.eml) against the reference number REF_NO.
x11_send_order() { # REF_NO
    local ref_no=$1 mail
    main=$(window "$main_caption") || fail "main window did not appear; orbek said: $(cat "$work/orbek.log")"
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
    grep -qx "Subject: Referans No=$ref_no icin Yillik Guncelleme Siparisi" <<<"$mail" || fail "subject: $mail"
    grep -qx 'From: "ZEV Otomatik Siparis Sistemi" <ali@example.test>' <<<"$mail" || fail "from: $mail"
    grep -qx "Program =Muhasebe" <<<"$mail" || fail "programs: $mail"
    grep -qx "Bordro" <<<"$mail" || fail "second program line: $mail"
    grep -qx "Cep Telefonu =            " <<<"$mail" || fail "untouched phone: $mail"
    grep -qx "E-Posta =ali@example.test" <<<"$mail" || fail "e-mail line: $mail"
}

# "Kapat" in the main window; the program must end, with status 0.
x11_close() {
    xdotool windowfocus --sync "$main"
    xdotool key alt+k
    for _ in $(seq 1 50); do
        kill -0 "$orbek_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$orbek_pid" 2>/dev/null && fail "program still running after Kapat"
    wait "$orbek_pid" || fail "program ended with status $?"
    orbek_pid=
}
