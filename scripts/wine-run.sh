#!/usr/bin/env bash
# Runs a program of the Windows build under Debian's Wine, in a private Wine
# prefix made on first use, with the cross-built Qt and the MinGW runtime on
# the DLL search path. A Qt Test program (tst_*) writes its results to a
# file that is printed afterwards: Wine loses Qt Test's output to a pipe.
# Tests get a broker for the host programs they need (Wine cannot start
# them): tests/support/host-broker.py, on loopback, with a fresh token.
# Usage: scripts/wine-run.sh --qt QT_DIR --prefix WINE_PREFIX [--] PROGRAM.exe [ARGS...]
# The program's exit code is this script's.
set -euo pipefail

qt=""
prefix=""
while [ $# -gt 0 ]; do
    case "$1" in
        --qt) qt=$2; shift 2 ;;
        --prefix) prefix=$2; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
if [ -z "$qt" ] || [ -z "$prefix" ] || [ $# -lt 1 ]; then
    echo "usage: wine-run.sh --qt QT_DIR --prefix WINE_PREFIX [--] PROGRAM.exe [ARGS...]" >&2
    exit 2
fi

# Z: is the host's root folder in every Wine prefix.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

export WINEPREFIX=$prefix
export WINELOADER=/usr/lib/wine/wine64
export WINEDEBUG=${WINEDEBUG:--all}
# No downloads of Wine's Mono or Gecko: nothing here needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
WINEPATH="$(windows_path "$qt/bin");$(windows_path /usr/lib/gcc/x86_64-w64-mingw32/12-posix)"
WINEPATH+=";$(windows_path /usr/x86_64-w64-mingw32/lib)"
export WINEPATH

# Several tests may start at once: one of them makes the prefix.
mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
        "$WINELOADER" wineboot --init >/dev/null 2>&1 </dev/null
    fi
) 9>"$prefix.lock"

program=$1
shift
# Wine's server and services outlive the program and keep whatever files
# they were started with: give them a log file, never the caller's pipes
# (CTest would wait for those to close), and print the log afterwards.
log=$(mktemp)
results=""
broker_out=""
broker=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    rm -f "$log" ${results:+"$results"} ${broker_out:+"$broker_out"}
    [ -z "$broker" ] || kill "$broker" 2>/dev/null || true
}
trap cleanup EXIT
status=0
case "$(basename "$program")" in
    tst_*)
        results=$(mktemp)
        broker_out=$(mktemp)
        token=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
        ORBEK_TEST_HOST_BROKER_TOKEN=$token /usr/bin/python3 \
            "$(dirname "$0")/../tests/support/host-broker.py" >"$broker_out" 2>>"$log" </dev/null &
        broker=$!
        for _ in $(seq 100); do grep -q '^PORT ' "$broker_out" && break; sleep 0.1; done
        ORBEK_TEST_HOST_BROKER="$(sed -n 's/^PORT //p' "$broker_out"):$token"
        export ORBEK_TEST_HOST_BROKER
        # Wine hands no QT_* variable to Windows programs; the platform goes
        # on the command line instead (widget tests only: a core test's
        # QCoreApplication would not take the option).
        platform=()
        [ "${QT_QPA_PLATFORM:-}" = offscreen ] && platform=(-platform offscreen)
        "$WINELOADER" "$program" "${platform[@]}" "$@" -o "$(windows_path "$results"),txt" >"$log" 2>&1 </dev/null \
            || status=$?
        # Now and then Wine fails to start a program at all: it ends at
        # once, having said nothing and written no results (seen once in
        # many runs, 0.2 s after the test before it had ended). Such a test
        # never ran, so it is started once more; one that ran has written
        # its results and is never run twice.
        if [ "$status" -ne 0 ] && [ ! -s "$log" ] && [ ! -s "$results" ]; then
            echo "wine-run.sh: Wine ended $(basename "$program") at once (exit $status) without a word; starting it again" >&2
            sleep 1
            status=0
            "$WINELOADER" "$program" "${platform[@]}" "$@" -o "$(windows_path "$results"),txt" >"$log" 2>&1 \
                </dev/null || status=$?
        fi
        cat "$log" "$results"
        ;;
    *)
        "$WINELOADER" "$program" "$@" >"$log" 2>&1 </dev/null || status=$?
        cat "$log"
        ;;
esac
exit "$status"
