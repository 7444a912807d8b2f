#!/usr/bin/env bash
# The order service's benchmark (bench/service/service-bench.py): builds
# orbek-order-service (Release) in build-bench-service/ and prints, in one
# run, orders per second and p50/p99 latency at 16 and 64 kept-alive HTTPS
# clients (wrk, a new Idempotency-Key each request) beside Debian's Postfix
# taking the same mail by SMTP into its queue (smtp-source) and nginx
# answering a fixed 201 (the ceiling), with the ratios; then the service's
# memory idle and under 10,000 slow connections, and how long a normal
# order took meanwhile: slow in the TLS handshake, then slow past it, in the
# request (each mode with a service of its own). Everything on loopback;
# run as root (Postfix). Needs a descriptor limit (ulimit -Hn) of at least
# the slow connections plus 1,000.
# Usage: scripts/run-bench-service.sh [--seconds S] [--slow N] [--slow-seconds S]
#                                     [--slow-mode handshake|request|both] [--slow-only] [--program FILE]
#   --slow-only      only the slow connections, no load runs
#   --program FILE   measure this orbek-order-service, building nothing
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program=""
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --program) program=$(realpath "$2"); shift 2 ;;
        --seconds | --slow | --slow-seconds | --slow-mode) args+=("$1" "$2"); shift 2 ;;
        --slow-only) args+=("$1"); shift ;;
        -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-bench-service.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

"$root/scripts/install-deps.sh" bench
if [ -z "$program" ]; then
    build="$root/build-bench-service"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBEK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target orbek-order-service
    program="$build/src/service/orbek-order-service"
fi
# Ten thousand connections, in the slow clients' process and in the
# service: as many descriptors as the hard limit allows (each process needs
# over 10,000; raising the hard limit is root's, where it may).
ulimit -Hn 65536 2>/dev/null || true
ulimit -n "$(ulimit -Hn)"
exec /usr/bin/python3 "$root/bench/service/service-bench.py" --program "$program" "${args[@]}"
