#!/usr/bin/env bash
# Builds orbek's Debian package, for a customer when given the maker's
# mail account (installed as /etc/xdg/ZADIVU/orbek/mail-account.ini, with
# the CA file it names beside it); with --service, the maker's order
# service's package orbek-order-service instead.
# Usage: scripts/package.sh [--vendor-account FILE | --service] [--out DIR]
#   --out DIR   where the .deb goes (default build/package); its build tree
#               is DIR/build, kept for the next run.
# Installs what is missing first. Progress goes to standard error; the
# last line on standard output is the .deb's absolute path.
set -euo pipefail

usage() { echo "usage: scripts/package.sh [--vendor-account FILE | --service] [--out DIR]" >&2; exit 2; }

vendor=""
service=false
out=""
while [ $# -gt 0 ]; do
    case "$1" in
        --vendor-account) [ $# -ge 2 ] || usage; vendor=$2; shift 2 ;;
        --vendor-account=*) vendor=${1#*=}; shift ;;
        --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
        --out=*) out=${1#*=}; shift ;;
        --service) service=true; shift ;;
        -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "package.sh: unknown argument '$1'" >&2; usage ;;
    esac
done

[ "$service" = false ] || [ -z "$vendor" ] || { echo "package.sh: --service takes no --vendor-account" >&2; usage; }

# Names given relative to where the script was started.
if [ -n "$vendor" ]; then
    [ -f "$vendor" ] || { echo "package.sh: no such account file: $vendor" >&2; exit 1; }
    vendor=$(realpath "$vendor")
fi
project=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${out:-$project/build/package}")
build=$out/build

"$project/scripts/install-deps.sh" package >&2

# Debian's own compiler and linker flags (fortify, stack protector, relro),
# as a package built by Debian's tools would have them. CMake reads them
# from the environment when the build tree is first made.
eval "$(dpkg-buildflags --export=sh)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"

# The vendor account is always passed, so that a run without one does not
# keep the one a previous run put into the build tree's cache.
cmake -S "$project" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBEK_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DORBEK_VENDOR_ACCOUNT="$vendor" >&2
cmake --build "$build" -j "$(nproc)" >&2

if [ "$service" = true ]; then
    name=orbek-order-service
    cpack_args=(--config CPackServiceConfig.cmake)
else
    name=orbek
    cpack_args=(-G DEB)
fi
rm -f "$out"/"$name"_*.deb "$build"/cpack/"$name"_*.deb
(cd "$build" && cpack "${cpack_args[@]}" -B "$build/cpack") >&2
deb=$(find "$build/cpack" -maxdepth 1 -name "${name}_*.deb" | head -n 1)
[ -n "$deb" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
mv "$deb" "$out/"
echo "$out/$(basename "$deb")"
