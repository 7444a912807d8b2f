#!/usr/bin/env bash
# Builds orbek and the start-up benchmark (Release) in build-bench-startup/
# and prints, in one run, the time to the first painted main window and the
# resident memory at that moment for orbek and for a minimal Qt Widgets
# window, medians of RUNS starts each (default 15), and their ratios
# (goal: at most 1.15 each). Two steps between them are measured in the
# same run: the minimal window with one line of text, and orbek without its
# hidden order window. Without a display it starts Xvfb.
# Usage: scripts/run-bench-startup.sh [RUNS]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" bench
build="$root/build-bench-startup"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORBEK_BUILD_BENCH=ON -DORBEK_BUILD_TESTS=OFF -DORBEK_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target orbek orbek_startup_probe orbek_bench_minimal_window \
    orbek_bench_main_window_alone

bench="$build/bench/startup"
run=("$root/bench/startup/startup-bench.py" "$bench/liborbek_startup_probe.so" "$build/src/orbek/orbek"
     "$bench/orbek_bench_minimal_window" "${1:-15}" "$bench/orbek_bench_main_window_alone")
unset QT_QPA_PLATFORM
if [ -n "${DISPLAY:-}" ]; then
    "${run[@]}"
else
    xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
fi
