#!/usr/bin/env bash
# Builds the e-mail address fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for SECONDS seconds
# (default 60) on a fresh copy of the committed seed corpus.
#
#   scripts/run-email-fuzzer.sh [SECONDS]
#
# Prints the number of executions. Exits non-zero when the build fails or the
# fuzzer reports anything (crash, sanitizer report, broken property, timeout,
# out of memory); the input that caused it is left in build-fuzz/findings/.
# Longer runs: pass a larger SECONDS, e.g. 3600.
#
# Needs: clang (or clang-14), libclang-rt-14-dev, cmake, ninja-build (optional),
# qt6-base-dev.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS]  (a positive whole number, default 60)" >&2
    exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" test
build="$root/build-fuzz"
seeds="$root/tests/checks/fuzz/corpus"

pick() {
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
    done
    echo "none of these compilers found: $*" >&2
    return 1
}
cc="${CC:-$(pick clang clang-14)}"
cxx="${CXX:-$(pick clang++ clang++-14)}"

generator=()
if command -v ninja >/dev/null 2>&1 && [[ ! -f "$build/CMakeCache.txt" || -f "$build/build.ninja" ]]; then
    generator=(-G Ninja)
fi

CC="$cc" CXX="$cxx" cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
    -DORBEK_BUILD_FUZZERS=ON -DORBEK_BUILD_TESTS=OFF -DORBEK_BUILD_BENCH=OFF
cmake --build "$build" --target orbek_email_fuzzer -j2

fuzzer="$build/tests/checks/fuzz/orbek_email_fuzzer"
corpus="$build/corpus-run"
findings="$build/findings"
log="$build/fuzz-last.log"
rm -rf "$corpus" "$findings"
mkdir -p "$corpus" "$findings"
cp "$seeds"/* "$corpus"/

# -max_len covers addresses beyond both length bounds (64 + 1 + 256).
set +e
"$fuzzer" "$corpus" \
    -max_total_time="$seconds" \
    -max_len=1024 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$findings/" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
echo "email fuzzer: ${executions:-unknown} executions in ${seconds} s, exit status $status"

if [[ $status -ne 0 ]] || compgen -G "$findings/*" >/dev/null; then
    echo "email fuzzer: FINDING, see $findings and $log" >&2
    exit $(( status != 0 ? status : 1 ))
fi
if [[ -z "$executions" ]]; then
    echo "email fuzzer: no statistics printed, treating the run as failed" >&2
    exit 1
fi
