#!/usr/bin/env bash
# Mail dispatch benchmarks, run on demand (figures, not pass/fail):
#  1. Exchange time on loopback, measured by the server from connect to
#     QUIT, for the order mail sent by our client and by msmtp to the same
#     local aiosmtpd server (no AUTH, no TLS), RUNS each (default 20):
#     medians and the ratio ours/msmtp (goal: at most 1).
#  2. Responsiveness: while mails go to a server that delays every reply by
#     200 ms, the longest gap between ticks of a 5 ms timer on the client's
#     thread (goal: under 20 ms).
# Builds Release in build-bench-mail/. Usage: scripts/run-bench-mail.sh [RUNS]
#
# Needs: msmtp, python3-aiosmtpd (Debian's /usr/bin/python3), cmake,
# ninja-build (optional), qt6-base-dev.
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
cmake --build "$build" --target orbek_bench_mail -j2 >/dev/null
bench="$build/bench/mail/orbek_bench_mail"

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts the catcher with the given options; sets $port.
start_catcher() {
    local fifo="$work/port.$RANDOM"
    mkfifo "$fifo"
    "$py" "$root/scripts/smtp-catcher.py" --host 127.0.0.1 --port 0 "$@" >"$fifo" &
    pids+=("$!")
    read -r word port <"$fifo"
    [[ "$word" == PORT ]] || { echo "catcher did not start" >&2; exit 1; }
}

median() {
    "$py" -c 'import statistics,sys; v=[float(l) for l in open(sys.argv[1]) if l.strip()]; print("%.3f %d" % (statistics.median(v), len(v)))' "$1"
}

"$bench" dump "$work/order.eml"
: >"$work/msmtprc"
chmod 600 "$work/msmtprc"

start_catcher --out-dir "$work/ours" --timing-log "$work/ours.ms"
"$bench" send "$port" "$runs"

start_catcher --out-dir "$work/msmtp" --timing-log "$work/msmtp.ms"
for ((i = 0; i < runs; i++)); do
    msmtp -C "$work/msmtprc" --host=127.0.0.1 --port="$port" --auth=off --tls=off \
        --from=musteri@ornek.test maker@zev.test <"$work/order.eml"
done
sleep 0.3

read -r ours n_ours < <(median "$work/ours.ms")
read -r theirs n_theirs < <(median "$work/msmtp.ms")
echo "Exchange time on loopback, connect to QUIT as the server saw it (median of $runs):"
echo "  orbek SmtpClient: $ours ms ($n_ours exchanges)"
echo "  msmtp:            $theirs ms ($n_theirs exchanges)"
"$py" -c 'import sys; print("  ratio orbek/msmtp: %.2f (goal: at most 1)" % (float(sys.argv[1]) / float(sys.argv[2])))' "$ours" "$theirs"

start_catcher --reply-delay-ms 200
echo "Responsiveness, every reply delayed by 200 ms (goal: longest gap under 20 ms):"
"$bench" responsiveness "$port" 3
