#!/usr/bin/env bash
# Rebuilds the cross-built Qt that scripts/build-windows.sh takes: Qt's base
# module for 64-bit Windows, built with Debian's MinGW-w64 compilers from
# Debian's own source package of qt6-base, with Debian's patches. About 40
# minutes on two cores; not part of the test command.
#
# Usage: scripts/build-qt-windows.sh [--out DIR] [--work DIR] [--debian-version V]
#   --out DIR            where the tarball goes (default build/qt6-mingw)
#   --work DIR           download, source and build (default build/qt6-mingw-work;
#                        a finished download and patched source are reused)
#   --debian-version V   qt6-base's Debian version (default 6.4.2+dfsg-10); its
#                        upstream version must be the host's Qt tools' version
# The last line on standard output is the tarball's path; build with it:
#   ORBEK_QT_MINGW=<that path> scripts/build-windows.sh
#
# The source comes with apt-get from the Debian archive this machine's own
# apt sources name, through a private list of deb-src entries in the work
# folder: the machine's apt configuration is not changed.
set -euo pipefail

usage() { echo "usage: scripts/build-qt-windows.sh [--out DIR] [--work DIR] [--debian-version V]" >&2; exit 2; }
project=$(cd "$(dirname "$0")/.." && pwd)
out=$project/build/qt6-mingw
work=$project/build/qt6-mingw-work
debian_version=6.4.2+dfsg-10
while [ $# -gt 0 ]; do
    case "$1" in
        --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
        --work) [ $# -ge 2 ] || usage; work=$2; shift 2 ;;
        --debian-version) [ $# -ge 2 ] || usage; debian_version=$2; shift 2 ;;
        -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "build-qt-windows.sh: unknown argument '$1'" >&2; usage ;;
    esac
done
out=$(realpath -m "$out")
work=$(realpath -m "$work")
upstream_version=${debian_version%%+*}   # 6.4.2+dfsg-10 -> 6.4.2
upstream_version=${upstream_version%%-*}
say() { echo "== $*" >&2; }
die() { echo "build-qt-windows.sh: $*" >&2; exit 1; }

# Debian's patches that serve other processors only: they add code under
# conditions that are false for x86-64, so they change nothing in this build.
declare -A skipped=(
    [upstream_Add-HPPA-detection.patch]="detects HPPA processors"
    [upstream_Add-M68k-detection.patch]="detects M68k processors"
    [armel-noyield.patch]="leaves out an ARM instruction on ARM processors older than ARMv7"
)

"$project/scripts/install-deps.sh" qt-windows >&2
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
[ "${host_qt%%+*}" = "$upstream_version" ] \
    || die "the host's Qt tools are $host_qt; a cross build of Qt $upstream_version needs the same version on the host"

# --- Debian's source, through a private apt list ------------------------------
fetch_source() {
    local apt=$work/apt
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/download"
    # A deb-src entry for each archive, suite and component this machine
    # takes its packages from.
    # shellcheck disable=SC2016 # apt's own field names
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' | sort -u \
        | while read -r uri suite component; do
            printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: %s\n\n' \
                "$uri" "$suite" "$component" /usr/share/keyrings/debian-archive-keyring.gpg
        done > "$apt/sources.list.d/debian-src.sources"
    [ -s "$apt/sources.list.d/debian-src.sources" ] || die "apt names no archive to take the source from"
    local options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
    apt-get "${options[@]}" update >&2
    # apt checks the files against the archive's signed index.
    (cd "$work/download" && apt-get "${options[@]}" source --download-only "qt6-base=$debian_version" >&2) \
        || die "Debian's archive has no qt6-base $debian_version source (see --debian-version)"
}

source_dir=$work/qtbase-$debian_version
if [ ! -f "$source_dir/.patched" ]; then
    files=("$work/download/qt6-base_${debian_version}.dsc")
    [ -f "${files[0]}" ] || fetch_source
    say "unpacking and patching Debian's qt6-base $debian_version"
    rm -rf "$source_dir" && mkdir -p "$source_dir"
    tar -xJf "$work/download/qt6-base_${debian_version%-*}.orig.tar.xz" -C "$source_dir" --strip-components=1
    tar -xJf "$work/download/qt6-base_${debian_version}.debian.tar.xz" -C "$source_dir"
    # In the order debian/patches/series lists them.
    while read -r patch _; do
        case "$patch" in '' | '#'*) continue ;; esac
        if [ -n "${skipped[$patch]:-}" ]; then
            echo "skipped $patch: ${skipped[$patch]}" >&2
            continue
        fi
        patch -d "$source_dir" -p1 -s --no-backup-if-mismatch < "$source_dir/debian/patches/$patch" \
            || die "$patch does not apply"
        echo "applied $patch" >&2
    done < "$source_dir/debian/patches/series"
    # With -no-direct2d the Windows platform plugin must not use the font
    # database Qt Gui then leaves out.
    patch -d "$source_dir" -p1 -s --no-backup-if-mismatch < "$project/packaging/windows/qt/no-direct2d-windows-plugin.diff"
    echo "applied no-direct2d-windows-plugin.diff" >&2
    touch "$source_dir/.patched"
fi

# --- Configure, build, install ------------------------------------------------
# Installed under the name the tarball's one folder carries; the CMake files
# Qt installs find everything relative to themselves, wherever it is unpacked.
build=$work/build
prefix=$work/install/qt6-mingw
rm -rf "$build" "$work/install"
mkdir -p "$build"
say "configuring in $build"
# -no-feature-tabletevent: Debian's cleaned source leaves out the tablet
# headers the feature needs.
(cd "$build" && "$source_dir/configure" -prefix "$prefix" -release -shared -nomake tests -nomake examples \
    -qt-host-path /usr -no-dbus -no-opengl -no-direct2d -no-icu -schannel -no-openssl \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
    -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
    -no-feature-tabletevent -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$project/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >&2)
say "building (about 40 minutes on two cores)"
cmake --build "$build" --parallel "$(nproc)" >&2
cmake --install "$build" >&2

# The same tarball from the same source: names sorted, no owners, the
# source package's date.
mkdir -p "$out"
tarball=$out/qt6-mingw-$upstream_version.tar.xz
epoch=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -STimestamp)
tar -C "$work/install" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - qt6-mingw \
    | xz -T1 -6 > "$tarball.part"
mv -f "$tarball.part" "$tarball"
echo "$tarball"
