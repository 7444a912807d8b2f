#!/bin/sh
# with-system-ca.sh TEST [ARGS...]
#
# Runs TEST with one more CA in the system's trust store, placed as
# update-ca-certificates places one (a PEM file in /etc/ssl/certs, its hash
# link, a line in the bundle), but seen by TEST alone: in a private mount
# namespace, /etc/ssl/certs is a copy of the system's with the CA added.
# Nothing on the system changes, and nothing is left behind if TEST dies.
# Qt 6.4 reads neither SSL_CERT_FILE nor SSL_CERT_DIR, so those cannot
# stand in for the store.
#
# TEST finds the CA's certificate and key in $ORBEK_SYSTEM_CA_CERT and
# $ORBEK_SYSTEM_CA_KEY. Root (as in CI) makes the namespace directly; any
# other user needs user namespaces, and without them the test is skipped
# (exit 77).
set -eu

if [ "${ORBEK_PRIVATE_STORE:-}" != yes ]; then
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare --mount --propagation private env ORBEK_PRIVATE_STORE=yes "$0" "$@"
    fi
    if ! unshare --map-root-user --mount true 2>/dev/null; then
        echo "with-system-ca.sh: needs root or user namespaces for a private trust store; skipped" >&2
        exit 77
    fi
    exec unshare --map-root-user --mount --propagation private env ORBEK_PRIVATE_STORE=yes "$0" "$@"
fi

store=/etc/ssl/certs
work=$(mktemp -d)
trap 'umount "$store" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/store"
cp -RP "$store/." "$work/store/"

ca=$work/store/orbek-test-system-ca.pem
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/system-ca-key.pem" -out "$ca" -days 2 -subj "/CN=orbek test system CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>"$work/openssl.log" ||
    { cat "$work/openssl.log" >&2; exit 1; }
hash=$(openssl x509 -hash -noout -in "$ca")
n=0
while [ -e "$work/store/$hash.$n" ]; do n=$((n + 1)); done
ln -s orbek-test-system-ca.pem "$work/store/$hash.$n"
if [ -f "$work/store/ca-certificates.crt" ]; then
    cat "$ca" >> "$work/store/ca-certificates.crt"
fi
mount --bind "$work/store" "$store"

status=0
ORBEK_SYSTEM_CA_CERT=$store/orbek-test-system-ca.pem ORBEK_SYSTEM_CA_KEY=$work/system-ca-key.pem "$@" || status=$?
exit "$status"
