#!/usr/bin/env bash
# Builds the e-mail validation benchmark (Release) in build-bench-checks/ and
# runs it; any arguments go to Google Benchmark, e.g.
#   scripts/run-bench-checks.sh --benchmark_repetitions=5
# Prints addresses per second for the validator and for a std::regex check of
# the same corpus, and their ratio (goal: at least 20x). Run on demand; the
# result is a figure, not a pass/fail.
#
# Needs: libbenchmark-dev, cmake, ninja-build (optional), qt6-base-dev.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" bench
build="$root/build-bench-checks"

generator=()
if command -v ninja >/dev/null 2>&1 && [[ ! -f "$build/CMakeCache.txt" || -f "$build/build.ninja" ]]; then
    generator=(-G Ninja)
fi

cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=Release \
    -DORBEK_BUILD_BENCH=ON -DORBEK_BUILD_TESTS=OFF -DORBEK_BUILD_FUZZERS=OFF
cmake --build "$build" --target orbek_bench_checks -j2

"$build/bench/checks/orbek_bench_checks" "$@"
