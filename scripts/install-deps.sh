#!/usr/bin/env bash
# Installs the Debian packages orbek needs to build, run and test.
# Usage: scripts/install-deps.sh [run|test|bench|package|windows|qt-windows]   (default: test)
# Only what is missing is installed: one "apt-get update", one "apt-get install".
set -euo pipefail

purpose=${1:-test}

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    qtkeychain-qt6-dev libssl-dev
    libboost-dev   # Boost.Beast's HTTP parser (headers only; the cross build takes them too)
    libsqlite3-dev   # the order service's spool (SQLite)
    fonts-dejavu-core
    python3-aiosmtpd openssl   # local mail catcher and its certificates
)
case "$purpose" in
    run) ;;
    test) packages+=(clang libclang-rt-14-dev clang-format dbus-daemon gnome-keyring xvfb xauth xdotool x11-xserver-utils postfix dovecot-core squid python3-cryptography gdb dpkg-dev file lintian desktop-file-utils appstream systemd nginx) ;;  # fuzzer, format check, private keyring, X11 run (xrandr: two monitors), a real mail server (Postfix, Dovecot for its SASL; replaces Exim), an office's web proxy (Squid), RSA signatures for the Google-like service (python3-cryptography), the program's memory searched for the password (gdb), the Debian packages' checks (systemd-analyze measures the order service's unit), Debian's nginx in front of the order service
    bench) packages+=(libbenchmark-dev msmtp clang libclang-rt-14-dev git squid wrk postfix nginx) ;;  # git: the round-trip section builds its baseline revision from git archive; squid: the Graph road's rows through an office's proxy; the order service's benchmark: wrk (HTTPS load), Postfix (smtp-source and a private Postfix to compare with), nginx (the ceiling)
    package) packages+=(dpkg-dev file) ;;  # cpack -G DEB: dpkg-shlibdeps finds the package's dependencies
    windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix ccache wine64 fonts-wine nsis osslsigncode xvfb xauth xdotool) ;;  # the cross build and its compiler cache, Wine (no recommends: its media codecs are not needed) for the tests, the installer, its signing, a real window
    qt-windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev debian-archive-keyring patch xz-utils) ;;  # scripts/build-qt-windows.sh: the cross compilers, Debian's source package (its changelog's date), the patches
    *) echo "install-deps.sh: unknown purpose '$purpose' (run, test, bench, package, windows or qt-windows)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: everything needed is installed"
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update
options=()
case "$purpose" in windows | qt-windows) options+=(--no-install-recommends) ;; esac

# The tests start their own Postfix and Dovecot (tests/mail/RealMta.cpp),
# Squid (tests/mail/graph/squid-proxy.py) and nginx
# (tests/service/nginx-proxy.py); the packages must set up and
# start none of their own: Postfix gets no configuration, and while
# installing, a policy-rc.d refuses to start any of these services (101:
# action forbidden). An existing policy-rc.d is kept.
echo "postfix postfix/main_mailer_type select No configuration" | "${sudo[@]}" debconf-set-selections
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\ncase "$1" in postfix | dovecot | squid | nginx) exit 101 ;; esac\nexit 0\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    own_policy=true
    trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${options[@]}" "${missing[@]}"
