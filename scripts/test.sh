#!/usr/bin/env bash
# Installs what is missing, checks the code's format, builds orbek twice
# (plain, and with Address- and UndefinedBehaviorSanitizer; warnings are
# errors in both), runs every test in both, cross-builds the Windows program
# and its installer and runs their tests under Wine (when the cross-built Qt
# is at hand), and beside that runs each of the fuzzers for 10 seconds. No display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
scripts/check-format.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Unity builds: the sources of each target compiled a few at a time as one,
# so that Qt's headers are read once for each group (a build takes about a
# quarter less time).
run_suite() {
    local dir=$1; shift
    echo "== building $dir"
    cmake -S . -B "$dir" -G Ninja -DORBEK_WARNINGS_AS_ERRORS=ON -DCMAKE_UNITY_BUILD=ON "$@"
    cmake --build "$dir" -j "$jobs"
    echo "== testing $dir"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/test -DCMAKE_BUILD_TYPE=Release
# Line tables only (-g1): the sanitizers' reports keep file and line, and
# the build takes an eighth less time.
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DORBEK_SANITIZE=ON

# The fuzzers run beside the Windows build: much of that is waiting (on
# packages, on Wine), and the fuzzers' time is fixed. Their report follows.
mkdir -p build
scripts/run-fuzzers.sh 10 > build/fuzzers.log 2>&1 &
fuzzers=$!
trap 'kill "$fuzzers" 2>/dev/null || true' EXIT

echo "== the Windows program, its installer and its tests under Wine"
windows=0
# The icon-drawing tool of the plain build serves the cross build, and its
# order service the tests under Wine (a Linux program, run on the host).
ORBEK_WRITE_ICON=$PWD/build/test/src/orbek/orbek_write_icon \
    ORBEK_ORDER_SERVICE=$PWD/build/test/src/service/orbek-order-service scripts/build-windows.sh --test || windows=$?
case "$windows" in
    0 | 3) ;; # 3: no cross-built Qt here, and the script said how to get one
    *) exit "$windows" ;;
esac

echo "== fuzzing the e-mail validator, the SMTP reply reader, the message's wire form, the token reply, Graph's error reply, an HTTPS reply, Google's replies and an RSA key"
fuzzing=0
wait "$fuzzers" || fuzzing=$?
trap - EXIT
cat build/fuzzers.log
[ "$fuzzing" -eq 0 ] || exit "$fuzzing"

echo "== all tests passed"
