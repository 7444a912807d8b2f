#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS
# seconds (default 60), one after the other, on a fresh copy of its
# committed seed corpus:
#
#   email          the e-mail address validator  (tests/checks/fuzz)
#   smtp-reply     the SMTP reply reader          (tests/mail/smtp/fuzz)
#   mail-message   the message's wire form        (tests/mail/road/fuzz)
#   token-reply    the token reply, a JWT's claims (tests/mail/oauth/fuzz)
#   graph-reply    Graph's error and Retry-After  (tests/mail/graph/fuzz)
#   http-reply     an HTTPS request's reply, in pieces (tests/mail/https/fuzz)
#   google-reply   a service account's key file, Google's token, error and
#                  send replies                   (tests/mail/gmail/fuzz)
#   rsa-key        an RSA key's PEM and DER       (tests/mail/secrets/fuzz)
#   order-json     the order service's JSON reader (tests/service/fuzz)
#   service-request the order service's header checks (tests/service/fuzz)
#
#   scripts/run-fuzzers.sh [SECONDS [NAME...]]   (no NAME: all of them)
#
# Prints per target "NAME: N executions in S s, exit status X" (S as
# measured: less than SECONDS when the fuzzer stopped at a finding). Every named
# target runs even after another has reported something; the script exits
# non-zero when the build fails or any fuzzer reports anything (crash,
# sanitizer report, broken property, timeout, out of memory). The input that
# caused it is left in build-fuzz/findings/NAME/, the output in
# build-fuzz/fuzz-NAME.log. Longer runs: pass a larger SECONDS, e.g. 3600.
#
# Needs: clang (or clang-14), libclang-rt-14-dev, cmake, ninja-build (optional),
# qt6-base-dev.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS [NAME...]]  (SECONDS a positive whole number, default 60;" \
        "NAME one of email, smtp-reply, mail-message, token-reply, graph-reply, http-reply, google-reply, rsa-key, order-json, service-request)" >&2
    exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))
names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
    names=(email smtp-reply mail-message token-reply graph-reply http-reply google-reply rsa-key order-json service-request)
fi

# NAME -> CMake target, folder (in the source and the build tree), seed
# corpus, longest input.
describe() {
    case "$1" in
    # Addresses beyond both length bounds (64 + 1 + 256).
    email) echo "orbek_email_fuzzer tests/checks/fuzz tests/checks/fuzz/corpus 1024" ;;
    # Lines beyond the reader's limit of 16384 octets, in several chunks.
    smtp-reply) echo "orbek_smtp_reply_fuzzer tests/mail/smtp/fuzz tests/mail/smtp/fuzz/corpus-reply 36000" ;;
    # Bodies with lines beyond 998 octets, subjects and names beyond 900.
    mail-message) echo "orbek_mail_message_fuzzer tests/mail/road/fuzz tests/mail/road/fuzz/corpus 4096" ;;
    token-reply) echo "orbek_token_reply_fuzzer tests/mail/oauth/fuzz tests/mail/oauth/fuzz/corpus 8192" ;;
    graph-reply) echo "orbek_graph_reply_fuzzer tests/mail/graph/fuzz tests/mail/graph/fuzz/corpus 8192" ;;
    # Beyond the reader's header budget (64 KiB) and its pending room.
    http-reply) echo "orbek_http_reply_fuzzer tests/mail/https/fuzz tests/mail/https/fuzz/corpus 80000" ;;
    # Key files a few kilobytes long, beyond that to the reader's 64 KiB bound.
    google-reply) echo "orbek_google_reply_fuzzer tests/mail/gmail/fuzz tests/mail/gmail/fuzz/corpus 8192" ;;
    # Beyond an 8192-bit key's PEM (about 6.5 KiB), one selector byte before it.
    rsa-key) echo "orbek_rsa_key_fuzzer tests/mail/secrets/fuzz tests/mail/secrets/fuzz/corpus 8192" ;;
    # Beyond the service's 16 KiB body bound.
    order-json) echo "orbek_order_json_fuzzer tests/service/fuzz tests/service/fuzz/corpus-order 20000" ;;
    # Keys beyond 255 characters, long forwarding chains.
    service-request) echo "orbek_service_request_fuzzer tests/service/fuzz tests/service/fuzz/corpus-request 4096" ;;
    *) return 1 ;;
    esac
}
targets=()
for name in "${names[@]}"; do
    if ! info="$(describe "$name")"; then
        echo "$0: no fuzzer named '$name' (email, smtp-reply, mail-message, token-reply, graph-reply, http-reply, google-reply, rsa-key, order-json, service-request)" >&2
        exit 2
    fi
    read -r target _ _ _ <<<"$info"
    targets+=("$target")
done

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" test
build="$root/build-fuzz"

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
cmake --build "$build" --target "${targets[@]}" -j2

failed=0
summary=()
for name in "${names[@]}"; do
    read -r target folder seeds max_len <<<"$(describe "$name")"
    fuzzer="$build/$folder/$target"
    corpus="$build/corpus-run/$name"
    findings="$build/findings/$name"
    log="$build/fuzz-$name.log"
    rm -rf "$corpus" "$findings"
    mkdir -p "$corpus" "$findings"
    cp "$root/$seeds"/* "$corpus"/

    echo "== fuzzing $name for $seconds s"
    started=$SECONDS
    set +e
    "$fuzzer" "$corpus" \
        -max_total_time="$seconds" \
        -max_len="$max_len" \
        -timeout=10 \
        -rss_limit_mb=2048 \
        -print_final_stats=1 \
        -artifact_prefix="$findings/" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
    elapsed=$(( SECONDS - started ))

    executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    line="$name: ${executions:-unknown} executions in ${elapsed} s, exit status $status"
    echo "$line"
    summary+=("$line")

    if [[ $status -ne 0 ]] || compgen -G "$findings/*" >/dev/null; then
        echo "$name: FINDING, see $findings and $log" >&2
        failed=$(( failed != 0 ? failed : (status != 0 ? status : 1) ))
    elif [[ -z "$executions" ]]; then
        echo "$name: no statistics printed, treating the run as failed" >&2
        failed=$(( failed != 0 ? failed : 1 ))
    fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
