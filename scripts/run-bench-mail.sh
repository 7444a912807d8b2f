#!/usr/bin/env bash
# Mail dispatch benchmarks, run on demand (figures, not pass/fail):
#  1. Exchange time on loopback, measured by the server from connect to
#     QUIT (smtp-catcher.py --timing-log), RUNS exchanges each (default 20),
#     for the same order mail sent by
#       - the program's own road: SendOrderMail through the hidden mail
#         window (orbek_bench_order_road, offscreen platform),
#       - our SMTP client alone (orbek_bench_mail send),
#       - the floor: a bare socket replaying our client's commands
#         (bench/mail/bare-smtp-replay.py),
#       - msmtp,
#     each to its own fresh catcher started the same way (no AUTH, no TLS,
#     127.0.0.1). Medians, min and max, and the ratios program/floor (goal:
#     at most 3), program/msmtp and client/msmtp (goal: at most 1). Checked
#     first: the floor sends the commands the program sends, and every road
#     delivers the same message bytes.
#  2. Responsiveness: while mails go to a server that delays every reply by
#     200 ms, the longest gap between ticks of a 5 ms timer on the client's
#     thread (goal: under 20 ms).
#  3. Round trips and time per order at a round-trip time (default 100 ms),
#     before and after: the program's road over STARTTLS with a private CA
#     (CaFile in the account, RequireTls, PasswordFile) to
#     bench/mail/starttls-auth-server.py (PIPELINING, AUTH only inside TLS),
#     once offering AUTH LOGIN and PLAIN, once PLAIN only, through
#     bench/mail/rtt-relay.py, which holds every chunk RTT/2 each way and
#     counts the round trips the client waited for. "Before" is the program
#     built from the baseline revision (--baseline, default c08fcb7), "after"
#     this working tree; both are driven by this tree's bench/mail. ORDERS
#     orders each (--orders, default 5), one per program run, before and
#     after in turn: round trips per order, time/RTT as a cross-check,
#     median time of SendOrderMail and the ratio after/before.
#     Only delivered orders count: the server logs each mail it got.
#  4. The Graph road's round trips and time per order at the same RTT:
#     GraphRoad (orbek_bench_graph_road) posting the order mail to
#     tests/mail/graph/graph-service.py with a token from
#     tests/mail/oauth/token-service.py (one private certificate for both,
#     for 127.0.0.1, graph.test and login.test), with a fresh token each
#     order and with the one the road kept, direct and through Debian's
#     Squid (tests/mail/graph/squid-proxy.py, the only one that resolves
#     those names). A relay sits in front of each service for the direct
#     rows (the URLs name 127.0.0.1 and the relay's port), and in front of
#     Squid for the proxy rows. ORDERS orders each, beside the SMTP road's
#     best row of section 3 (this tree). Goal, direct: at most 6 round trips
#     with a fresh token, 3 with a kept one.
#  5. The order service road's round trips and time per order at the same
#     RTT: OrderServiceRoad (orbek_bench_service_road) posting the order to
#     the real orbek-order-service over TLS (a private CA, given to the road
#     as CaFile; the certificate for 127.0.0.1 and siparis.test), a road and
#     an Idempotency-Key an order, direct (a relay in front of the service)
#     and through Squid (a relay in front of Squid, which alone resolves
#     siparis.test). ORDERS orders each. Goal, direct: 3 round trips (the
#     connect, TLS 1.3, the POST).
# Builds Release in build-bench-mail/ (the baseline in
# build-bench-mail/baseline-<commit>/, from git archive).
# Usage: scripts/run-bench-mail.sh [RUNS] [--only loopback|rtt|graph|service] [--baseline REV] [--orders N] [--rtt-ms MS]
#   --only loopback: sections 1 and 2; --only rtt: sections 3, 4 and 5;
#   --only graph: section 4, beside section 3's rows for this tree only (no
#   baseline built); --only service: section 5 alone.
#
# Needs: msmtp, python3-aiosmtpd (Debian's /usr/bin/python3), openssl, git,
# cmake, ninja-build (optional), qt6-base-dev, qt6-qpa-plugins, squid.
set -euo pipefail

usage() {
    echo "usage: scripts/run-bench-mail.sh [RUNS] [--only loopback|rtt|graph|service] [--baseline REV] [--orders N] [--rtt-ms MS]"
}
runs=20
only=all
baseline_rev=c08fcb7
orders=5
rtt_ms=100
while (($#)); do
    case "$1" in
        --only) only="${2:-}"; shift 2 || true ;;
        --baseline) baseline_rev="${2:-}"; shift 2 || true ;;
        --orders) orders="${2:-}"; shift 2 || true ;;
        --rtt-ms) rtt_ms="${2:-}"; shift 2 || true ;;
        -h | --help) usage; exit 0 ;;
        *) [[ "$1" =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }; runs="$1"; shift ;;
    esac
done
[[ "$only" =~ ^(all|loopback|rtt|graph|service)$ && "$orders" =~ ^[1-9][0-9]*$ && "$rtt_ms" =~ ^[1-9][0-9]*$ && "$runs" -gt 0 ]] ||
    { usage >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" bench
build="$root/build-bench-mail"
py=/usr/bin/python3

generator=()
if command -v ninja >/dev/null 2>&1 && [[ ! -f "$build/CMakeCache.txt" || -f "$build/build.ninja" ]]; then
    generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DORBEK_BUILD_BENCH=ON -DORBEK_BUILD_TESTS=OFF -DORBEK_BUILD_FUZZERS=OFF >/dev/null
targets=(orbek_bench_service_road orbek-order-service)
[[ "$only" == service ]] || targets+=(orbek_bench_mail orbek_bench_order_road orbek_bench_graph_road)
nice -n 10 cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null
bench="$build/bench/mail/orbek_bench_mail"
floor="$root/bench/mail/bare-smtp-replay.py"

work="$(mktemp -d)"
# Squid, run as root, works as the user "proxy", who cannot pass through
# $work: its folder lies beside it.
squid_dir="$(mktemp -d)"
squid_service_dir="$(mktemp -d)" # section 5's Squid, beside section 4's
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work" "$squid_dir" "$squid_service_dir"
}
trap cleanup EXIT

# The program's road, with its own settings folders (nothing of the user's).
mkdir -m 700 "$work/config" "$work/runtime"
# road_of BUILD-FOLDER ARGS...: that build's road; road ARGS...: this tree's.
road_of() {
    local from="$1"
    shift
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
        "$from/bench/mail/orbek_bench_order_road" "$@"
}
road() { road_of "$build" "$@"; }

# Starts a server that prints "PORT <n>" once it listens; sets $port.
start_listening() {
    local fifo="$work/port.$RANDOM"
    mkfifo "$fifo"
    "$@" >"$fifo" &
    pids+=("$!")
    read -r word port <"$fifo"
    [[ "$word" == PORT ]] || { echo "did not start: $*" >&2; exit 1; }
}

# Starts the catcher with the given options; sets $port.
start_catcher() {
    start_listening "$py" "$root/scripts/smtp-catcher.py" --host 127.0.0.1 --port 0 "$@"
}

# Waits (up to 5 s) until FILE holds N lines matching PATTERN.
wait_lines() {
    local file="$1" pattern="$2" n="$3"
    for ((t = 0; t < 100; t++)); do
        [[ -f "$file" ]] && (($(grep -c -- "$pattern" "$file" || true) >= n)) && return 0
        sleep 0.05
    done
    echo "waited in vain for $n lines of '$pattern' in $file" >&2
    exit 1
}

# Sections 1 and 2: exchange time on loopback, responsiveness.
bench_loopback() {
    "$bench" dump "$work/order.eml"       # the mail, for msmtp
    "$bench" dump-data "$work/order.data" # what our client writes after DATA, for the floor
    : >"$work/msmtprc"
    chmod 600 "$work/msmtprc"
    msmtp_send() {
        # No headers of msmtp's own (Message-ID): the same bytes as the others.
        msmtp -C "$work/msmtprc" --host=127.0.0.1 --port="$port" --auth=off --tls=off \
            --set-msgid-header=off --set-date-header=off \
            --from=musteri@ornek.test maker@zev.test <"$work/order.eml"
    }

    # What the program sends, as the server logs it; the floor replays it, and
    # must be logged the same.
    start_catcher --command-log "$work/program.commands"
    road "$port" 1
    wait_lines "$work/program.commands" '^QUIT$' 1
    start_catcher --command-log "$work/floor.commands"
    "$py" "$floor" "$port" 1 "$work/program.commands" "$work/order.data"
    wait_lines "$work/floor.commands" '^QUIT$' 1
    if ! cmp -s "$work/program.commands" "$work/floor.commands"; then
        echo "the floor's commands differ from the program's:" >&2
        diff "$work/program.commands" "$work/floor.commands" >&2 || true
        exit 1
    fi

    # The timed exchanges: a fresh catcher each, all started alike.
    load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
    for name in program floor client msmtp; do
        start_catcher --out-dir "$work/$name" --timing-log "$work/$name.ms"
        case "$name" in
            program) road "$port" "$runs" ;;
            floor) "$py" "$floor" "$port" "$runs" "$work/program.commands" "$work/order.data" ;;
            client) "$bench" send "$port" "$runs" ;;
            msmtp) for ((i = 0; i < runs; i++)); do msmtp_send; done ;;
        esac
        wait_lines "$work/$name.ms" . "$runs"
    done

    # Every road delivered the same bytes.
    same=yes
    for name in program floor client msmtp; do
        for f in "$work/$name"/*.eml; do
            cmp -s "$f" "$work/program/1.eml" || { same=no; echo "differs from the program's mail: $name/$(basename "$f")" >&2; }
        done
    done

    echo "Exchange time on loopback, connect to QUIT as the server timed it ($runs exchanges each, ms;"
    echo "  $(nproc) CPUs, load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)):"
    "$py" - "$work" "$runs" <<'PY'
import statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
rows = [("program", "orbek program: SendOrderMail"), ("client", "orbek SmtpClient alone"),
        ("floor", "bare socket (floor)"), ("msmtp", "msmtp")]
med = {}
print("  %-30s %8s %8s %8s %4s" % ("", "median", "min", "max", "n"))
for key, label in rows:
    v = [float(l) for l in open("%s/%s.ms" % (work, key)) if l.strip()]
    med[key] = statistics.median(v)
    print("  %-30s %8.3f %8.3f %8.3f %4d" % (label, med[key], min(v), max(v), len(v)))
print("  ratio program/floor:  %5.2f  (goal: at most 3)" % (med["program"] / med["floor"]))
print("  ratio program/msmtp:  %5.2f" % (med["program"] / med["msmtp"]))
print("  ratio client/msmtp:   %5.2f  (goal: at most 1)" % (med["client"] / med["msmtp"]))
PY
    echo "  floor replays the program's commands: $(tr '\n' '|' <"$work/program.commands")"
    echo "  same message bytes at the server on every road: $same"

    start_catcher --reply-delay-ms 200
    echo "Responsiveness, every reply delayed by 200 ms (goal: longest gap under 20 ms):"
    "$bench" responsiveness "$port" 3
}

# Section 3: the baseline revision's program, built from git archive into
# its own folder with this tree's bench/mail over it (the same driver on
# both sides); sets $baseline_build.
build_baseline() {
    local sha
    sha="$(git -C "$root" rev-parse --verify --quiet "$baseline_rev^{commit}")" ||
        { echo "run-bench-mail: --baseline $baseline_rev is no revision of this repository" >&2; exit 2; }
    local base="$build/baseline-${sha:0:12}"
    if [[ ! -f "$base/unpacked" ]]; then
        rm -rf "$base/src"
        mkdir -p "$base/src"
        git -C "$root" archive "$sha" | tar -x -C "$base/src"
        echo "$sha" >"$base/unpacked"
    fi
    mkdir -p "$base/src/bench/mail"
    local f
    for f in "$root"/bench/mail/*; do
        # Copied only when changed, so that the build stays incremental.
        if [[ -f "$f" ]] && ! cmp -s "$f" "$base/src/bench/mail/${f##*/}"; then
            cp "$f" "$base/src/bench/mail/"
        fi
    done
    baseline_build="$base/build"
    cmake -S "$base/src" -B "$baseline_build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DORBEK_BUILD_BENCH=ON -DORBEK_BUILD_TESTS=OFF -DORBEK_BUILD_FUZZERS=OFF >/dev/null
    if ! nice -n 10 cmake --build "$baseline_build" --target orbek_bench_order_road -j2 >"$work/baseline-build.log" 2>&1; then
        # This tree's bench/mail may ask for what the baseline lacks.
        echo "run-bench-mail: the baseline ($baseline_rev) with this tree's bench/mail does not build:" >&2
        tail -n 30 "$work/baseline-build.log" >&2
        exit 1
    fi
    baseline_label="$baseline_rev (${sha:0:12})"
}

# A private CA in DIR and a server certificate it signed, for CN and the
# subjectAltName SAN.
make_ca_and_server() {
    local d=$1 cn=$2 san=$3
    mkdir -p "$d"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=orbek bench CA" \
        -keyout "$d/ca.key" -out "$d/ca.pem" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$cn" \
        -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
    printf '%s\n' "subjectAltName=$san" "basicConstraints=critical,CA:FALSE" \
        "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$d/server.ext"
    openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
        -extfile "$d/server.ext" -out "$d/server.pem" 2>/dev/null
}

# A private CA and the server's certificate for 127.0.0.1, and the password.
make_rtt_secrets() {
    local d="$work/rtt"
    make_ca_and_server "$d" 127.0.0.1 IP:127.0.0.1
    (umask 077 && printf 'tezgah-Parola-7\n' >"$d/password")
}

# rtt_row ROW MECHANISMS: a fresh server and relay for each side, then
# ORDERS orders, before and after in turn (each a program run of one order,
# as a customer sends it), so that a change in the machine's load falls on
# both sides alike; the figures land in $work/rtt/ROW.before and ROW.after.
rtt_sides=(before after)
baseline_build=
rtt_row() {
    local row="$1" mechanisms="$2" d="$work/rtt" first="${#pids[@]}" side i
    local -A relay_port from=([before]="$baseline_build" [after]="$build")
    for side in "${rtt_sides[@]}"; do
        mkdir -p "$d/$row.$side"
        start_listening "$py" "$root/bench/mail/starttls-auth-server.py" --port 0 \
            --tls-cert "$d/server.pem" --tls-key "$d/server.key" --auth-user maker@zev.test \
            --auth-password-file "$d/password" --mechanisms "$mechanisms" --delivery-log "$d/$row.$side/delivered"
        start_listening "$py" "$root/bench/mail/rtt-relay.py" --target-port "$port" --rtt-ms "$rtt_ms" \
            --log "$d/$row.$side/relay"
        relay_port[$side]="$port"
    done
    for ((i = 0; i < orders; i++)); do
        for side in "${rtt_sides[@]}"; do
            local out="$d/$row.$side"
            if ! road_of "${from[$side]}" "${relay_port[$side]}" 1 --ca-file "$d/ca.pem" \
                --password-file "$d/password" --times "$out/times" 2>"$out/errors"; then
                echo "run-bench-mail: the $side program's order failed ($row):" >&2
                cat "$out/errors" >&2
                exit 1
            fi
        done
    done
    for side in "${rtt_sides[@]}"; do
        wait_lines "$d/$row.$side/relay" . "$orders"
        wait_lines "$d/$row.$side/delivered" '^delivered ' "$orders"
    done
    # This row's servers and relays go; the next row gets fresh ones.
    local pid
    for pid in "${pids[@]:first}"; do kill "$pid" 2>/dev/null || true; done
    pids=("${pids[@]:0:first}")
}

# The server answers a pipelined group one reply per command, in order,
# as the client that pipelines expects: checked on a server of its own,
# through a relay, whose count for this scripted exchange is known (8).
probe_pipelining() {
    local d="$work/rtt" first="${#pids[@]}"
    start_listening "$py" "$root/bench/mail/starttls-auth-server.py" --port 0 \
        --tls-cert "$d/server.pem" --tls-key "$d/server.key" --auth-user maker@zev.test \
        --auth-password-file "$d/password" --delivery-log "$d/probe.delivered"
    start_listening "$py" "$root/bench/mail/rtt-relay.py" --target-port "$port" --rtt-ms "$rtt_ms" \
        --log "$d/probe.relay"
    if ! "$py" "$root/bench/mail/pipelining-probe.py" "$port" "$d/ca.pem" maker@zev.test "$d/password" \
        >"$d/probe.out" 2>&1; then
        echo "run-bench-mail: the server does not answer pipelined commands as it should:" >&2
        cat "$d/probe.out" >&2
        exit 1
    fi
    wait_lines "$d/probe.relay" . 1
    local pid
    for pid in "${pids[@]:first}"; do kill "$pid" 2>/dev/null || true; done
    pids=("${pids[@]:0:first}")
}

# Section 4: one certificate for both services, for the names Squid resolves
# and for 127.0.0.1 (a direct request names the relay's loopback port, and
# the name checked is the address); the client's secret; the key the token
# service signs with and the Graph-like service checks with.
make_graph_secrets() {
    local d="$work/graph"
    mkdir -p "$d"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=orbek bench services" \
        -addext "subjectAltName=IP:127.0.0.1,DNS:graph.test,DNS:login.test" \
        -keyout "$d/service.key" -out "$d/service.pem" 2>/dev/null
    (
        umask 077
        printf 'cs~bench-%s\n' "$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" >"$d/client-secret"
        head -c 48 /dev/urandom | base64 -w0 >"$d/signing-key"
    )
}

graph_client_id=0c1d5a3e-orbek-bench

# Mails the Graph-like service has taken so far.
graph_stored() {
    find "$work/graph/store" -name '*.eml' 2>/dev/null | wc -l
}

# Waits (up to 5 s) until the files FOLDER/relay-* hold N lines in all.
wait_relay_lines() {
    local folder="$1" n="$2"
    for ((t = 0; t < 100; t++)); do
        (($(cat "$folder"/relay-* 2>/dev/null | wc -l) >= n)) && return 0
        sleep 0.05
    done
    echo "waited in vain for $n connections in $folder/relay-*" >&2
    exit 1
}

# graph_case CASE WAY [--keep-token]: ORDERS orders in one program run,
# through relays of the case's own; WAY is direct (a relay in front of each
# service, URLs by loopback address) or proxy (a relay in front of Squid,
# URLs by the names only Squid resolves).
graph_case() {
    local name="$1" way="$2" keep="${3:-}" d="$work/graph" first="${#pids[@]}"
    local out="$d/$name" stored_before args
    mkdir -p "$out"
    stored_before="$(graph_stored)"
    args=(--ca-file "$d/service.pem" --client-id "$graph_client_id" --client-secret-file "$d/client-secret"
        --orders "$orders" --times "$out/times")
    relay() { start_listening "$py" "$root/bench/mail/rtt-relay.py" --target-port "$1" --rtt-ms "$rtt_ms" --log "$2"; }
    if [[ "$way" == direct ]]; then
        relay "$token_port" "$out/relay-token"
        args+=(--token-url "https://127.0.0.1:$port/token")
        relay "$graph_port" "$out/relay-graph"
        args+=(--graph-url "https://127.0.0.1:$port" --proxy none)
    else
        relay "$squid_port" "$out/relay-proxy"
        args+=(--token-url "https://login.test:$token_port/token" --graph-url "https://graph.test:$graph_port"
            --proxy "http://127.0.0.1:$port")
    fi
    [[ -z "$keep" ]] || args+=("$keep")
    if ! "$build/bench/mail/orbek_bench_graph_road" "${args[@]}" 2>"$out/errors"; then
        echo "run-bench-mail: the Graph road's order failed ($name):" >&2
        cat "$out/errors" >&2
        exit 1
    fi
    # Connections: a token's and Graph's an order; a kept token's only once.
    if [[ -z "$keep" ]]; then wait_relay_lines "$out" $((2 * orders)); else wait_relay_lines "$out" $((orders + 2)); fi
    echo "$(($(graph_stored) - stored_before))" >"$out/delivered"
    local pid
    for pid in "${pids[@]:first}"; do kill "$pid" 2>/dev/null || true; done
    pids=("${pids[@]:0:first}")
}

bench_graph() {
    local d="$work/graph" load_before
    make_graph_secrets
    start_listening "$py" "$root/tests/mail/oauth/token-service.py" --client-id "$graph_client_id" \
        --client-secret-file "$d/client-secret" --mailbox maker@zev.test --tls-cert "$d/service.pem" \
        --tls-key "$d/service.key" --signing-key-file "$d/signing-key" --log "$d/token-service.log"
    token_port="$port"
    start_listening "$py" "$root/tests/mail/graph/graph-service.py" --mailbox maker@zev.test \
        --signing-key-file "$d/signing-key" --tls-cert "$d/service.pem" --tls-key "$d/service.key" \
        --store "$d/store" --log "$d/graph-service.log"
    graph_port="$port"
    start_listening "$py" "$root/tests/mail/graph/squid-proxy.py" --dir "$squid_dir" --allow-port "$token_port" \
        --allow-port "$graph_port" --host graph.test --host login.test
    squid_port="$port"
    load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
    graph_case direct-fresh direct
    graph_case direct-kept direct --keep-token
    graph_case proxy-fresh proxy
    graph_case proxy-kept proxy --keep-token
    echo "The Graph road's round trips and time per order at $rtt_ms ms RTT (GraphRoad, $after_label; HTTPS with a"
    echo "  private certificate, HTTP/1.1; $orders orders each, in one program run a case: a road an order for a fresh"
    echo "  token, one road for a kept one; beside the SMTP road's best round-trip row, this tree's;"
    echo "  $(nproc) CPUs, load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)):"
    "$py" "$root/bench/mail/graph-rtt-table.py" "$d" "$orders" "$rtt_ms" "$work/rtt/login.after" "$work/rtt/plain.after"
    echo "  Squid's tunnels (its access log): $(grep -c '^TCP_TUNNEL/200 CONNECT' "$squid_dir/squid-run/access.log" || true)"
}

# Section 5: a private CA and the service's certificate, for 127.0.0.1 (a
# direct request names the relay's loopback port) and for the name only
# Squid resolves.
make_service_secrets() {
    make_ca_and_server "$work/service" siparis.test IP:127.0.0.1,DNS:siparis.test
}

# The orders the service holds in its spool, as its own --list shows them.
service_orders() {
    "$build/src/service/orbek-order-service" --config "$work/service/order-service.ini" --list | grep -c . || true
}

# service_case CASE WAY: ORDERS orders in one program run, through a relay
# of the case's own: in front of the service (direct, the URL by loopback
# address) or in front of Squid (proxy, the URL by the name only Squid
# resolves).
service_case() {
    local name="$1" way="$2" d="$work/service" first="${#pids[@]}"
    local out="$d/$name" orders_before args
    mkdir -p "$out"
    orders_before="$(service_orders)"
    args=(--ca-file "$d/ca.pem" --orders "$orders" --times "$out/times")
    if [[ "$way" == direct ]]; then
        start_listening "$py" "$root/bench/mail/rtt-relay.py" --target-port "$service_port" --rtt-ms "$rtt_ms" \
            --log "$out/relay-service"
        args+=(--url "https://127.0.0.1:$port" --proxy none)
    else
        start_listening "$py" "$root/bench/mail/rtt-relay.py" --target-port "$squid_port" --rtt-ms "$rtt_ms" \
            --log "$out/relay-proxy"
        args+=(--url "https://siparis.test:$service_port" --proxy "http://127.0.0.1:$port")
    fi
    if ! "$build/bench/mail/orbek_bench_service_road" "${args[@]}" 2>"$out/errors"; then
        echo "run-bench-mail: the order service road's order failed ($name):" >&2
        cat "$out/errors" >&2
        exit 1
    fi
    wait_relay_lines "$out" "$orders"
    echo "$(($(service_orders) - orders_before))" >"$out/delivered"
    local pid
    for pid in "${pids[@]:first}"; do kill "$pid" 2>/dev/null || true; done
    pids=("${pids[@]:0:first}")
}

bench_service() {
    local d="$work/service" load_before label
    make_service_secrets
    # Nothing listens at the mail server's port: the orders stay in the spool,
    # and the figures are the intake's. The limit per address is raised, as
    # every order comes from 127.0.0.1.
    printf '%s\n' "[OrderService]" "Listen=127.0.0.1:0" "TlsCertificateFile=$d/server.pem" \
        "TlsKeyFile=$d/server.key" "SpoolFile=$d/orders.sqlite" "OrdersPerAddressPerHour=100000" "" \
        "[MailAccount]" "MakerMailbox=maker@zev.test" "MailServerHost=127.0.0.1:9" "Authenticate=false" \
        >"$d/order-service.ini"
    "$build/src/service/orbek-order-service" --config "$d/order-service.ini" 2>"$d/service.log" &
    pids+=("$!")
    service_port=
    for ((t = 0; t < 300; t++)); do
        service_port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$d/service.log" | head -n 1)"
        [[ -z "$service_port" ]] || break
        sleep 0.05
    done
    [[ -n "$service_port" ]] || { echo "the order service did not start:" >&2; cat "$d/service.log" >&2; exit 1; }
    start_listening "$py" "$root/tests/mail/graph/squid-proxy.py" --dir "$squid_service_dir" \
        --allow-port "$service_port" --host siparis.test
    squid_port="$port"
    load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
    service_case direct direct
    service_case proxy proxy
    label="this tree ($(git -C "$root" rev-parse --abbrev-ref HEAD) at $(git -C "$root" rev-parse --short=12 HEAD)"
    git -C "$root" diff --quiet HEAD -- 2>/dev/null || label+=", with uncommitted changes"
    label+=")"
    echo "The order service road's round trips and time per order at $rtt_ms ms RTT (OrderServiceRoad, $label;"
    echo "  orbek-order-service over HTTPS with a private CA as CaFile, HTTP/1.1; $orders orders each, in one"
    echo "  program run a case, a road and an Idempotency-Key an order;"
    echo "  $(nproc) CPUs, load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)):"
    "$py" "$root/bench/mail/service-rtt-table.py" "$d" "$orders" "$rtt_ms"
    echo "  the service's TLS, asked by openssl s_client: $(openssl s_client -connect "127.0.0.1:$service_port" \
        -CAfile "$d/ca.pem" -verify_return_error </dev/null 2>/dev/null | sed -n 's/^New, \([^,]*\),.*/\1/p' | head -n 1)"
    echo "  Squid's tunnels (its access log): $(grep -c '^TCP_TUNNEL/200 CONNECT' "$squid_service_dir/squid-run/access.log" || true)"
}

bench_rtt() {
    if [[ "$only" == graph ]]; then
        rtt_sides=(after)
    else
        build_baseline
    fi
    make_rtt_secrets
    probe_pipelining
    local load_before
    load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
    after_label="this tree ($(git -C "$root" rev-parse --abbrev-ref HEAD) at $(git -C "$root" rev-parse --short=12 HEAD)"
    git -C "$root" diff --quiet HEAD -- 2>/dev/null || after_label+=", with uncommitted changes"
    after_label+=")"
    rtt_row login LOGIN,PLAIN
    rtt_row plain PLAIN
    if [[ "$only" != graph ]]; then
        echo "Round trips and time per order over STARTTLS at $rtt_ms ms RTT (the program's road, private CA, PIPELINING"
        echo "  offered; $orders orders each, one per program run, before and after in turn;"
        echo "  before: $baseline_label, after: $after_label;"
        echo "  $(nproc) CPUs, load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)):"
        "$py" "$root/bench/mail/rtt-table.py" "$work/rtt" "$orders" "$rtt_ms"
        echo "  server, pipelining probe (bench/mail/pipelining-probe.py):$(tail -n 1 "$work/rtt/probe.out" | sed 's/^ *pipelined/ pipelined/')"
        echo "  relay's count for the probe's exchange (connect, greeting, EHLO, STARTTLS, TLS 1.3, EHLO, one pipelined"
        echo "  group RSET..DATA, \".\" with QUIT; 8 waits): $(cut -d' ' -f1 "$work/rtt/probe.relay")"
    fi
    bench_graph
}

[[ "$only" =~ ^(rtt|graph|service)$ ]] || bench_loopback
[[ "$only" =~ ^(loopback|service)$ ]] || bench_rtt
[[ "$only" =~ ^(all|rtt|service)$ ]] && bench_service
exit 0
