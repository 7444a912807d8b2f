#!/usr/bin/env bash
# Mail dispatch benchmarks, run on demand (figures, not pass/fail):
#  1. Exchange time on loopback, measured by the server from connect to
#     QUIT (smtp-catcher.py --timing-log), RUNS exchanges each (default 20),
#     for the same order mail sent by
#       - the program's own road: SendOrderMail through the hidden mail
#         window (orbek_bench_order_road, offscreen platform),
#       - our SMTP client alone (orbek_bench_mail send),
#       - the floor: a bare socket replaying our client's commands
#         (bench/mail/bare-smtp-replay.py),
#       - msmtp,
#     each to its own fresh catcher started the same way (no AUTH, no TLS,
#     127.0.0.1). Medians, min and max, and the ratios program/floor (goal:
#     at most 3), program/msmtp and client/msmtp (goal: at most 1). Checked
#     first: the floor sends the commands the program sends, and every road
#     delivers the same message bytes.
#  2. Responsiveness: while mails go to a server that delays every reply by
#     200 ms, the longest gap between ticks of a 5 ms timer on the client's
#     thread (goal: under 20 ms).
# Builds Release in build-bench-mail/. Usage: scripts/run-bench-mail.sh [RUNS]
#
# Needs: msmtp, python3-aiosmtpd (Debian's /usr/bin/python3), cmake,
# ninja-build (optional), qt6-base-dev, qt6-qpa-plugins.
set -euo pipefail

runs="${1:-20}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" bench
build="$root/build-bench-mail"
py=/usr/bin/python3

generator=()
if command -v ninja >/dev/null 2>&1 && [[ ! -f "$build/CMakeCache.txt" || -f "$build/build.ninja" ]]; then
    generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DORBEK_BUILD_BENCH=ON -DORBEK_BUILD_TESTS=OFF -DORBEK_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" --target orbek_bench_mail orbek_bench_order_road -j2 >/dev/null
bench="$build/bench/mail/orbek_bench_mail"
floor="$root/bench/mail/bare-smtp-replay.py"

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The program's road, with its own settings folders (nothing of the user's).
mkdir -m 700 "$work/config" "$work/runtime"
road() {
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
        "$build/bench/mail/orbek_bench_order_road" "$@"
}

# Starts the catcher with the given options; sets $port.
start_catcher() {
    local fifo="$work/port.$RANDOM"
    mkfifo "$fifo"
    "$py" "$root/scripts/smtp-catcher.py" --host 127.0.0.1 --port 0 "$@" >"$fifo" &
    pids+=("$!")
    read -r word port <"$fifo"
    [[ "$word" == PORT ]] || { echo "catcher did not start" >&2; exit 1; }
}

# Waits (up to 5 s) until FILE holds N lines matching PATTERN.
wait_lines() {
    local file="$1" pattern="$2" n="$3"
    for ((t = 0; t < 100; t++)); do
        [[ -f "$file" ]] && (($(grep -c -- "$pattern" "$file" || true) >= n)) && return 0
        sleep 0.05
    done
    echo "waited in vain for $n lines of '$pattern' in $file" >&2
    exit 1
}

"$bench" dump "$work/order.eml"       # the mail, for msmtp
"$bench" dump-data "$work/order.data" # what our client writes after DATA, for the floor
: >"$work/msmtprc"
chmod 600 "$work/msmtprc"
msmtp_send() {
    # No headers of msmtp's own (Message-ID): the same bytes as the others.
    msmtp -C "$work/msmtprc" --host=127.0.0.1 --port="$port" --auth=off --tls=off \
        --set-msgid-header=off --set-date-header=off \
        --from=musteri@ornek.test maker@zev.test <"$work/order.eml"
}

# What the program sends, as the server logs it; the floor replays it, and
# must be logged the same.
start_catcher --command-log "$work/program.commands"
road "$port" 1
wait_lines "$work/program.commands" '^QUIT$' 1
start_catcher --command-log "$work/floor.commands"
"$py" "$floor" "$port" 1 "$work/program.commands" "$work/order.data"
wait_lines "$work/floor.commands" '^QUIT$' 1
if ! cmp -s "$work/program.commands" "$work/floor.commands"; then
    echo "the floor's commands differ from the program's:" >&2
    diff "$work/program.commands" "$work/floor.commands" >&2 || true
    exit 1
fi

# The timed exchanges: a fresh catcher each, all started alike.
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for name in program floor client msmtp; do
    start_catcher --out-dir "$work/$name" --timing-log "$work/$name.ms"
    case "$name" in
        program) road "$port" "$runs" ;;
        floor) "$py" "$floor" "$port" "$runs" "$work/program.commands" "$work/order.data" ;;
        client) "$bench" send "$port" "$runs" ;;
        msmtp) for ((i = 0; i < runs; i++)); do msmtp_send; done ;;
    esac
    wait_lines "$work/$name.ms" . "$runs"
done

# Every road delivered the same bytes.
same=yes
for name in program floor client msmtp; do
    for f in "$work/$name"/*.eml; do
        cmp -s "$f" "$work/program/1.eml" || { same=no; echo "differs from the program's mail: $name/$(basename "$f")" >&2; }
    done
done

echo "Exchange time on loopback, connect to QUIT as the server timed it ($runs exchanges each, ms;"
echo "  $(nproc) CPUs, load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)):"
"$py" - "$work" "$runs" <<'PY'
import statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
rows = [("program", "orbek program: SendOrderMail"), ("client", "orbek SmtpClient alone"),
        ("floor", "bare socket (floor)"), ("msmtp", "msmtp")]
med = {}
print("  %-30s %8s %8s %8s %4s" % ("", "median", "min", "max", "n"))
for key, label in rows:
    v = [float(l) for l in open("%s/%s.ms" % (work, key)) if l.strip()]
    med[key] = statistics.median(v)
    print("  %-30s %8.3f %8.3f %8.3f %4d" % (label, med[key], min(v), max(v), len(v)))
print("  ratio program/floor:  %5.2f  (goal: at most 3)" % (med["program"] / med["floor"]))
print("  ratio program/msmtp:  %5.2f" % (med["program"] / med["msmtp"]))
print("  ratio client/msmtp:   %5.2f  (goal: at most 1)" % (med["client"] / med["msmtp"]))
PY
echo "  floor replays the program's commands: $(tr '\n' '|' <"$work/program.commands")"
echo "  same message bytes at the server on every road: $same"

start_catcher --reply-delay-ms 200
echo "Responsiveness, every reply delayed by 200 ms (goal: longest gap under 20 ms):"
"$bench" responsiveness "$port" 3
