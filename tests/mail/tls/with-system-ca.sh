#!/bin/sh
# with-system-ca.sh TEST [ARGS...]
#
# Runs TEST with one more CA in the system's trust store, placed as
# update-ca-certificates places one (a PEM file in /etc/ssl/certs, its hash
# link, a line in the bundle). Qt 6.4 reads neither SSL_CERT_FILE nor
# SSL_CERT_DIR, so those cannot stand in for the store.
#
# Where it can, the CA is seen by TEST alone: in a private mount namespace
# /etc/ssl/certs is a copy of the system's with the CA added, so nothing on
# the system changes and nothing is left behind if TEST dies. Root makes the
# namespace directly, another user through a user namespace. Where the
# system allows no namespace, root installs the CA with
# update-ca-certificates and removes it again when TEST ends; anyone else
# skips the test (exit 77).
#
# TEST finds the CA's certificate and key in $ORBEK_SYSTEM_CA_CERT and
# $ORBEK_SYSTEM_CA_KEY.
set -eu

store=/etc/ssl/certs
name=orbek-test-system-ca

make_ca() { # certificate key
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$2" -out "$1" -days 2 \
        -subj "/CN=orbek test system CA $$" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign 2>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }
}

run_test() { # the CA's certificate as the store holds it, then the test's arguments
    ca=$1
    shift
    status=0
    ORBEK_SYSTEM_CA_CERT=$ca ORBEK_SYSTEM_CA_KEY=$work/ca-key.pem "$test" "$@" || status=$?
    exit "$status"
}

case "${ORBEK_TRUST_STORE:-}" in
namespace)
    work=$(mktemp -d)
    trap 'umount "$store" 2>/dev/null || true; rm -rf "$work"' EXIT
    test=$1
    shift
    mkdir "$work/store"
    cp -RP "$store/." "$work/store/"
    make_ca "$work/store/$name.pem" "$work/ca-key.pem"
    hash=$(openssl x509 -hash -noout -in "$work/store/$name.pem")
    n=0
    while [ -e "$work/store/$hash.$n" ]; do n=$((n + 1)); done
    ln -s "$name.pem" "$work/store/$hash.$n"
    if [ -f "$work/store/ca-certificates.crt" ]; then
        cat "$work/store/$name.pem" >> "$work/store/ca-certificates.crt"
    fi
    mount --bind "$work/store" "$store"
    run_test "$store/$name.pem" "$@"
    ;;
system)
    work=$(mktemp -d)
    local_ca=/usr/local/share/ca-certificates/$name-$$.crt
    # update-ca-certificates rebuilds the bundle without the CA but leaves
    # its links in the store: those go by hand.
    trap 'rm -f "$local_ca"; update-ca-certificates >/dev/null 2>&1 || true
          find "$store" -maxdepth 1 -type l -lname "*$name-$$*" -delete; rm -rf "$work"' EXIT
    test=$1
    shift
    make_ca "$work/ca.pem" "$work/ca-key.pem"
    mkdir -p /usr/local/share/ca-certificates
    cp "$work/ca.pem" "$local_ca"
    update-ca-certificates >/dev/null
    run_test "$store/$name-$$.pem" "$@"
    ;;
esac

if [ "$(id -u)" -eq 0 ]; then
    if unshare --mount true 2>/dev/null; then
        exec unshare --mount --propagation private env ORBEK_TRUST_STORE=namespace "$0" "$@"
    fi
    echo "with-system-ca.sh: no mount namespace here; the test CA goes into the system's store for this run" >&2
    exec env ORBEK_TRUST_STORE=system "$0" "$@"
fi
if unshare --map-root-user --mount true 2>/dev/null; then
    exec unshare --map-root-user --mount --propagation private env ORBEK_TRUST_STORE=namespace "$0" "$@"
fi
echo "with-system-ca.sh: needs root or user namespaces for a test CA in the trust store; skipped" >&2
exit 77
