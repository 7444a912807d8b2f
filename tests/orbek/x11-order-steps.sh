# shellcheck shell=bash disable=SC2154
# What the tests that run the built program share: ending what they
# started, a local mail catcher for the maker's mailbox, and the order
# placed in the program's windows from the keyboard, as a user would (the
# order command, the order form, "Gönder", the confirmation; then "Kapat").
# A test sources this file, makes its work folder ($work), sets
# `trap cleanup EXIT`, and starts the program itself (its id in orbek_pid,
# its standard error in $work/orbek.log).

catcher_pid=
orbek_pid=
mailbox= # set by start_catcher, with port
port=
cleanup() {
    [ -n "$orbek_pid" ] && kill "$orbek_pid" 2>/dev/null || true
    [ -n "$catcher_pid" ] && kill "$catcher_pid" 2>/dev/null || true
    [ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
fail() { echo "FAIL: $*" >&2; exit 1; }

# The maker's mail server on a free loopback port, with AUTH LOGIN and a
# password made for this run ($work/password); orders land in
# $work/orders. Sets mailbox and port. Extra catcher options may be given.
start_catcher() { # SOURCE_DIR [OPTION...]
    local source_dir=$1
    shift
    mailbox=siparis@zev-test.localhost
    (umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=\n' > "$work/password")
    /usr/bin/python3 "$source_dir/scripts/smtp-catcher.py" --port 0 \
        --auth-user "$mailbox" --auth-password-file "$work/password" "$@" \
        --out-dir "$work/orders" > "$work/catcher.out" 2> "$work/catcher.log" &
    catcher_pid=$!
    port=$(listening_port "$work/catcher.out") || fail "mail catcher did not start: $(cat "$work/catcher.log")"
}

# The port a server started here says it listens on ("PORT <n>", its first
# line in FILE), waiting up to 30 s; fails without one.
listening_port() { # FILE
    local port
    for _ in $(seq 1 300); do
        port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$1")
        [ -n "$port" ] && { echo "$port"; return 0; }
        sleep 0.1
    done
    return 1
}

# Captions as patterns that hold only ASCII: under a C locale xdotool's
# regular expressions do not match the Turkish letters.
main_caption='^ZEV G.*ncelleme Sipari.* $'
order_caption='^Y.*ll.*k G.*ncelleme Sipari.* Etme$'
title_caption='^ZEV G.*ncelleme Sipari' # the main window's and the boxes' (Wine drops a trailing blank)

window() { # window id by its caption pattern, waiting up to 30 s
    local id
    for _ in $(seq 1 300); do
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

    for _ in $(seq 1 300); do
        [ -f "$work/orders/1.eml" ] && break
        sleep 0.1
    done
    [ -f "$work/orders/1.eml" ] || fail "no order arrived; orbek said: $(cat "$work/orbek.log")"
    # The confirmation box carries the program's title, as the main window
    # does: wait for the second window of that title.
    # What one look found decides: a second look may fail for a moment.
    local shown_box=
    for _ in $(seq 1 300); do
        [ "$(xdotool search --onlyvisible --name "$title_caption" 2>/dev/null | wc -l)" -ge 2 ] && { shown_box=1; break; }
        sleep 0.1
    done
    [ -n "$shown_box" ] || fail "no confirmation box"
    if [ -n "${FOCUS_BOX:-}" ]; then
        # Wine, with no window manager, does not always hand a new window
        # the X input focus; the Linux runs check that the box takes it.
        box=$(xdotool search --onlyvisible --name "$title_caption" | grep -vx "$main" | head -n 1)
        xdotool windowfocus --sync "$box"
    fi
    sleep 0.5
    xdotool key Return # the confirmation box has the focus
    # On a loaded machine Wine may still be mapping the box when the key
    # comes, and lose it: while the box is there after 2 s, focus it and
    # press Return again. Never once it has gone: Return would then reach
    # the order window. (One order only is checked below.)
    # The window counts as gone once three looks in a row find none: under
    # Wine a search can fail for a moment (a window of the program being
    # destroyed meanwhile), and one such failure must not read as "gone"
    # while the window is still closing.
    local attempt box gone=0 started=$SECONDS
    for attempt in $(seq 1 600); do
        if [ -z "$(xdotool search --onlyvisible --name "$order_caption" 2>/dev/null)" ]; then
            gone=$((gone + 1))
            [ "$gone" -ge 3 ] && break
        else
            gone=0
        fi
        if [ "$gone" -eq 0 ] && [ -n "${FOCUS_BOX:-}" ] && [ $((attempt % 20)) -eq 0 ]; then
            # Every window of the title but the main one: under Wine a
            # window that stays mapped may share the box's title, and the
            # first one found need not be the box.
            for box in $(xdotool search --onlyvisible --name "$title_caption" 2>/dev/null | grep -vx "$main"); do
                { xdotool windowfocus --sync "$box" && xdotool key Return; } || true
            done
        fi
        sleep 0.1
    done
    if [ "$gone" -lt 3 ]; then
        # What was on the screen, so that a failure says where the key went.
        local shown="" id
        for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
            shown+=" [$id $(xdotool getwindowname "$id" 2>/dev/null)]"
        done
        fail "order window still open $((SECONDS - started)) s after the confirmation; windows:$shown; focus: $(xdotool getwindowfocus 2>/dev/null); main $main; orbek said: $(cat "$work/orbek.log")"
    fi
    [ ! -e "$work/orders/2.eml" ] || fail "more than one order arrived"

    mail=$(tr -d '\r' < "$work/orders/1.eml")
    grep -qx "Subject: Referans No=$ref_no icin Yillik Guncelleme Siparisi" <<<"$mail" || fail "subject: $mail"
    # From the maker's own mailbox; a reply goes to the customer as typed.
    grep -q '^From: "ZEV Otomatik Siparis Sistemi" <[^>]*@[^>]*>$' <<<"$mail" || fail "from: $mail"
    grep -qx 'From: "ZEV Otomatik Siparis Sistemi" <ali@example.test>' <<<"$mail" && fail "from the customer: $mail"
    grep -qx 'Reply-To: "Ali Veli" <ali@example.test>' <<<"$mail" || fail "reply-to: $mail"
    grep -qx "Program =Muhasebe" <<<"$mail" || fail "programs: $mail"
    grep -qx "Bordro" <<<"$mail" || fail "second program line: $mail"
    grep -qx "Cep Telefonu =            " <<<"$mail" || fail "untouched phone: $mail"
    grep -qx "E-Posta =ali@example.test" <<<"$mail" || fail "e-mail line: $mail"
}

# "Kapat" in the main window; the program must end, with status 0.
x11_close() {
    xdotool windowfocus --sync "$main"
    xdotool key alt+k
    for _ in $(seq 1 300); do
        kill -0 "$orbek_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$orbek_pid" 2>/dev/null && fail "program still running after Kapat"
    wait "$orbek_pid" || fail "program ended with status $?"
    orbek_pid=
}
