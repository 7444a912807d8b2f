#!/usr/bin/env bash
# Cross-builds orbek for 64-bit Windows with Debian's MinGW-w64 and a
# cross-built Qt 6, and makes the installer (orbek-<version>-setup.exe, NSIS)
# and a portable .zip. With --test, also builds the tests and runs them
# under Debian's Wine.
#
# Usage: scripts/build-windows.sh [--test] [--vendor-account FILE] [--out DIR]
#   --vendor-account FILE  the maker's mail account, which the installer puts
#                          into %PROGRAMDATA%\ZADIVU\orbek\mail-account.ini
#   --out DIR              where the build goes (default build/windows)
#   --test                 the test build: its installer carries the test
#                          account tests/shell/wine-vendor-account.ini (a
#                          local catcher), so it is not one for customers;
#                          it is compressed faster and less
# The cross Qt comes from the tarball ORBEK_QT_MINGW names, else from
# ../shared/qt6-mingw/ beside the project; it is unpacked into .cache/.
# ORBEK_WRITE_ICON may name a host build's orbek_write_icon to draw the icon.
# Exit code 3: no cross Qt found (one line on standard error says how to
# get one). The last lines on standard output name the installer and the .zip.
set -euo pipefail

usage() { echo "usage: scripts/build-windows.sh [--test] [--vendor-account FILE] [--out DIR]" >&2; exit 2; }

run_tests=OFF
compressor="/SOLID lzma" # the smallest download for customers
vendor=""
out=""
while [ $# -gt 0 ]; do
    case "$1" in
        --test) run_tests=ON; compressor=zlib; vendor=$(realpath "$(dirname "$0")/../tests/shell/wine-vendor-account.ini"); shift ;;
        --vendor-account) [ $# -ge 2 ] || usage; vendor=$(realpath "$2"); shift 2 ;;
        --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
        -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "build-windows.sh: unknown argument '$1'" >&2; usage ;;
    esac
done
project=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${out:-$project/build/windows}")

tarball=${ORBEK_QT_MINGW:-$project/../shared/qt6-mingw/qt6-mingw-6.4.2.tar.xz}
if [ ! -f "$tarball" ]; then
    echo "build-windows.sh: no cross-built Qt at $tarball; build one as ../shared/qt6-mingw/BUILD.md says and name its tarball in ORBEK_QT_MINGW" >&2
    exit 3
fi

"$project/scripts/install-deps.sh" windows >&2

# The cross Qt, unpacked once per tarball.
qt_cache="$project/.cache/$(basename "$tarball" .tar.xz)-$(stat -c %s-%Y "$tarball")"
if [ ! -f "$qt_cache/.unpacked" ]; then
    echo "== unpacking $tarball" >&2
    rm -rf "$qt_cache" && mkdir -p "$qt_cache"
    tar -xJf "$tarball" -C "$qt_cache" --strip-components=1
    touch "$qt_cache/.unpacked"
fi

# The icon is drawn by the host's build of the drawing tool: the one
# ORBEK_WRITE_ICON names, else one built here.
write_icon=${ORBEK_WRITE_ICON:-}
if [ ! -x "$write_icon" ]; then
    host_tools="$project/build/host-tools"
    cmake -S "$project" -B "$host_tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBEK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$host_tools" --target orbek_write_icon >&2
    write_icon=$host_tools/src/shell/orbek_write_icon
fi

echo "== cross-building in $out" >&2
cmake -S "$project" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$project/cmake/mingw-w64-x86_64.cmake" \
    -DORBEK_QT_MINGW_DIR="$qt_cache" -DCMAKE_PREFIX_PATH="$qt_cache" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DORBEK_WRITE_ICON="$write_icon" \
    -DORBEK_VENDOR_ACCOUNT="$vendor" -DORBEK_BUILD_TESTS=$run_tests -DORBEK_WARNINGS_AS_ERRORS=ON \
    -DORBEK_NSIS_COMPRESSOR="$compressor" >&2
cmake --build "$out" -j "$(nproc)" >&2

(cd "$out" && cpack -G "NSIS;ZIP" >&2)

if [ "$run_tests" = ON ]; then
    echo "== testing $out under Wine" >&2
    status=0
    ctest --test-dir "$out" --output-on-failure -j "$(nproc)" >&2 || status=$?
    WINEPREFIX="$out/wine-prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
    [ "$status" -eq 0 ] || exit "$status"
fi

ls "$out"/orbek-*-setup.exe "$out"/orbek-*-win64-portable.zip
