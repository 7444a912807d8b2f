#!/usr/bin/env bash
# Cross-builds orbek for 64-bit Windows with Debian's MinGW-w64 and a
# cross-built Qt 6, and makes the installer (orbek-<version>-setup.exe, NSIS)
# and a portable .zip. With --test, also builds the tests and runs them
# under Debian's Wine.
#
# Usage: scripts/build-windows.sh [--test] [--vendor-account FILE] [--out DIR]
#            [--sign-pkcs12 FILE [--sign-password-file FILE] [--timestamp-url URL]]
#            [--version X.Y.Z] [--installer-only]
#   --vendor-account FILE  the maker's mail account, which the installer puts
#                          into %PROGRAMDATA%\ZADIVU\orbek\mail-account.ini
#   --out DIR              where the build goes (default build/windows)
#   --sign-pkcs12 FILE     signs the programs, libraries, plugins, uninstaller
#                          and installer (Authenticode, SHA-256, osslsigncode)
#                          with this certificate and key; the key's password
#                          comes from ORBEK_SIGN_PASSWORD or from the first
#                          line of --sign-password-file FILE, never from the
#                          command line
#   --timestamp-url URL    an RFC 3161 timestamp server for the signatures
#   --version X.Y.Z        another version than the project's (for tests)
#   --installer-only       no portable .zip
#   --test                 the test build: its installer carries the test
#                          account tests/orbek/wine-vendor-account.ini (a
#                          local catcher), so it is not one for customers;
#                          it is compressed faster and less
# The cross Qt comes from the tarball ORBEK_QT_MINGW names, else from
# ../shared/qt6-mingw/ beside the project; it is unpacked into .cache/, once
# for each tarball's content (scripts/build-qt-windows.sh rebuilds it).
# ORBEK_WRITE_ICON may name a host build's orbek_write_icon to draw the icon.
# ORBEK_ORDER_SERVICE may name a host build's orbek-order-service, which the
# tests under Wine start on the host (without it, their order through the
# service is skipped).
# Exit code 3: no cross Qt found (one line on standard error says how to
# get one). The last lines on standard output name the installer and the .zip.
set -euo pipefail

usage() {
    echo "usage: scripts/build-windows.sh [--test] [--vendor-account FILE] [--out DIR]" \
        "[--sign-pkcs12 FILE [--sign-password-file FILE] [--timestamp-url URL]] [--version X.Y.Z] [--installer-only]" >&2
    exit 2
}

run_tests=OFF
compressor="/SOLID lzma" # the smallest download for customers
vendor=""
out=""
sign_pkcs12=""
sign_password_file=""
timestamp_url=""
version=""
generators="NSIS;ZIP"
while [ $# -gt 0 ]; do
    case "$1" in
        --test) run_tests=ON; compressor=zlib; vendor=$(realpath "$(dirname "$0")/../tests/orbek/wine-vendor-account.ini"); shift ;;
        --vendor-account) [ $# -ge 2 ] || usage; vendor=$(realpath "$2"); shift 2 ;;
        --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
        --sign-pkcs12) [ $# -ge 2 ] || usage; sign_pkcs12=$(realpath "$2"); shift 2 ;;
        --sign-password-file) [ $# -ge 2 ] || usage; sign_password_file=$(realpath "$2"); shift 2 ;;
        --timestamp-url) [ $# -ge 2 ] || usage; timestamp_url=$2; shift 2 ;;
        --sign-password | --sign-password=*)
            echo "build-windows.sh: the signing password is not taken from the command line (every user sees it there):" \
                "set ORBEK_SIGN_PASSWORD or give --sign-password-file FILE" >&2
            exit 2 ;;
        --version) [ $# -ge 2 ] || usage; version=$2; shift 2 ;;
        --installer-only) generators=NSIS; shift ;;
        -h|--help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "build-windows.sh: unknown argument '$1'" >&2; usage ;;
    esac
done
project=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "$sign_pkcs12" ]; then
    [ -f "$sign_pkcs12" ] || { echo "build-windows.sh: no certificate file $sign_pkcs12" >&2; exit 2; }
    if [ -n "$sign_password_file" ]; then
        [ -r "$sign_password_file" ] || { echo "build-windows.sh: cannot read $sign_password_file" >&2; exit 2; }
        export ORBEK_SIGN_PASSWORD_FILE=$sign_password_file # read by scripts/sign-windows.sh
    elif [ -z "${ORBEK_SIGN_PASSWORD+set}" ]; then
        echo "build-windows.sh: --sign-pkcs12 needs the key's password in ORBEK_SIGN_PASSWORD or --sign-password-file FILE" >&2
        exit 2
    fi
elif [ -n "$sign_password_file$timestamp_url" ]; then
    echo "build-windows.sh: --sign-password-file and --timestamp-url go with --sign-pkcs12" >&2
    exit 2
fi
out=$(realpath -m "${out:-$project/build/windows}")

tarball=${ORBEK_QT_MINGW:-$project/../shared/qt6-mingw/qt6-mingw-6.4.2.tar.xz}
if [ ! -f "$tarball" ]; then
    echo "build-windows.sh: no cross-built Qt at $tarball; build one as ../shared/qt6-mingw/BUILD.md says and name its tarball in ORBEK_QT_MINGW" >&2
    exit 3
fi

"$project/scripts/install-deps.sh" windows >&2

# The cross Qt, unpacked once for each tarball's content: a rebuilt tarball
# under the same name and date is unpacked afresh all the same.
qt_name=$(basename "$tarball" .tar.xz)
qt_cache="$project/.cache/$qt_name-$(sha256sum "$tarball" | cut -c1-16)"
if [ ! -f "$qt_cache/.unpacked" ]; then
    echo "== unpacking $tarball" >&2
    rm -rf "$qt_cache" && mkdir -p "$qt_cache"
    tar -xJf "$tarball" -C "$qt_cache" --strip-components=1
    touch "$qt_cache/.unpacked"
fi
# A build folder made with another Qt is configured from scratch: its cache
# keeps the places where CMake found Qt's packages.
fresh=()
if [ -f "$out/CMakeCache.txt" ] && [ "$(sed -n 's/^ORBEK_QT_MINGW_DIR:[A-Z]*=//p' "$out/CMakeCache.txt")" != "$qt_cache" ]; then
    echo "== $out was configured with another Qt: configuring afresh" >&2
    fresh=(--fresh)
fi

# The icon is drawn by the host's build of the drawing tool: the one
# ORBEK_WRITE_ICON names, else one built here.
write_icon=${ORBEK_WRITE_ICON:-}
if [ ! -x "$write_icon" ]; then
    host_tools="$project/build/host-tools"
    cmake -S "$project" -B "$host_tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBEK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$host_tools" --target orbek_write_icon >&2
    write_icon=$host_tools/src/orbek/orbek_write_icon
fi

# Unity builds (each target's sources compiled a few at a time as one, so
# that Qt's headers are read once for each group), and a compiler cache in
# the project's own .cache: a second build of the same tree (another
# version, another folder at the same depth) compiles only what differs.
# Paths under the project are hashed relative to the build folder, so that
# the cache serves any folder there.
export CCACHE_DIR="$project/.cache/ccache-mingw" CCACHE_BASEDIR="$project" CCACHE_NOHASHDIR=1
launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "== cross-building in $out" >&2
cmake "${fresh[@]}" -S "$project" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$project/cmake/mingw-w64-x86_64.cmake" \
    -DORBEK_QT_MINGW_DIR="$qt_cache" -DCMAKE_PREFIX_PATH="$qt_cache" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DORBEK_WRITE_ICON="$write_icon" \
    -DORBEK_VENDOR_ACCOUNT="$vendor" -DORBEK_BUILD_TESTS=$run_tests -DORBEK_WARNINGS_AS_ERRORS=ON \
    -DORBEK_NSIS_COMPRESSOR="$compressor" -DORBEK_VERSION="$version" \
    -DORBEK_SIGN_PKCS12="$sign_pkcs12" -DORBEK_SIGN_TIMESTAMP_URL="$timestamp_url" \
    -DORBEK_QT_MINGW_TARBALL="$tarball" >&2
cmake --build "$out" -j "$(nproc)" >&2

(cd "$out" && cpack -G "$generators" >&2)

if [ "$run_tests" = ON ]; then
    echo "== testing $out under Wine" >&2
    # Named but not there: skipped as when not named, not failed.
    if [ -n "${ORBEK_ORDER_SERVICE:-}" ] && [ ! -x "$ORBEK_ORDER_SERVICE" ]; then
        echo "== no orbek-order-service at $ORBEK_ORDER_SERVICE: the order through it is skipped" >&2
        unset ORBEK_ORDER_SERVICE
    fi
    status=0
    ctest --test-dir "$out" --output-on-failure -j "$(nproc)" >&2 || status=$?
    WINEPREFIX="$out/wine-prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
    [ "$status" -eq 0 ] || exit "$status"
fi

ls "$out"/orbek-*-setup.exe
[ "$generators" = NSIS ] || ls "$out"/orbek-*-win64-portable.zip
