#!/usr/bin/python3
"""The order service's benchmark (scripts/run-bench-service.sh runs it).

In one run, on this machine:
- orders per second and p50/p99 latency at 16 and 64 kept-alive HTTPS
  clients (wrk, bench/service/orders.lua: a new Idempotency-Key each
  request, so each is a new order made durable in the spool);
- Debian's Postfix taking the same order mail by SMTP into its queue
  (smtp-source, the same sessions kept open; Postfix syncs each message to
  its queue before it answers 250): messages per second;
- nginx answering a fixed 201 over the same HTTPS (the ceiling);
- the service's memory idle, and under 10,000 slow connections, each
  sending a byte every 5 s (reconnecting when the service cuts it off),
  while a normal order is posted every second: how long it took. Slow in
  two ways (--slow-mode): still in the TLS handshake (a byte of the
  ClientHello's record at a time), or past it (the handshake done, then a
  byte of the request at a time, each its own TLS record).

Everything listens on loopback only, in a temporary folder. Prints one
table, figures and ratios side by side.
"""
import argparse
import asyncio
import json
import os
import pwd
import grp
import random
import re
import resource
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import http.client

HERE = os.path.dirname(os.path.abspath(__file__))
ORDER = {"referenceNumber": "12345", "programs": "ZEV Muhasebe\r\nZEV Bordro", "name": "Ayşe Yılmaz",
         "landline": "0212 1234567", "mobile": "0532 1234567", "fax": "            ", "email": "ayse@example.com"}
START_WAIT_S = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process=None):
    deadline = time.monotonic() + START_WAIT_S
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def rss_kib(pid, key="VmRSS"):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def make_certificate(work):
    cert, key = f"{work}/server.pem", f"{work}/server-key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return cert, key


class Service:
    def __init__(self, program, work, name, cert, key, extra=""):
        self.dir = f"{work}/{name}"
        os.makedirs(self.dir)
        config = f"{self.dir}/order-service.ini"
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"[OrderService]\nListen=127.0.0.1:0\nTlsCertificateFile={cert}\nTlsKeyFile={key}\n"
                    f"SpoolFile={self.dir}/orders.sqlite\n{extra}\n"
                    # Nothing listens there: the benchmark measures the intake.
                    "[MailAccount]\nMakerMailbox=siparis@zev.test\nMailServerHost=127.0.0.1:9\nAuthenticate=false\n")
        self.log = f"{self.dir}/service.log"
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen([program, "--config", config], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.monotonic() + START_WAIT_S
        self.port = None
        while self.port is None and time.monotonic() < deadline and self.process.poll() is None:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                match = re.search(r"listening on 127\.0\.0\.1:(\d+)", f.read())
            if match:
                self.port = int(match.group(1))
            else:
                time.sleep(0.05)
        if self.port is None:
            self.stop()
            raise SystemExit("the service did not start:\n" + open(self.log, encoding="utf-8").read())

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Nginx:
    CONFIG = """{user}
worker_processes auto;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {dir}/tmp/body;
    proxy_temp_path {dir}/tmp/proxy;
    fastcgi_temp_path {dir}/tmp/fastcgi;
    uwsgi_temp_path {dir}/tmp/uwsgi;
    scgi_temp_path {dir}/tmp/scgi;
    keepalive_requests 1000000;
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        location / {{
            default_type application/json;
            return 201 '{{"order":1}}';
        }}
    }}
}}
"""

    def __init__(self, work, cert, key):
        self.dir = f"{work}/nginx"
        os.makedirs(f"{self.dir}/tmp")
        os.chmod(work, 0o711)
        os.chmod(self.dir, 0o711)
        self.port = free_port()
        user = "user nobody nogroup;" if os.geteuid() == 0 else ""
        with open(f"{self.dir}/nginx.conf", "w", encoding="utf-8") as f:
            f.write(self.CONFIG.format(user=user, dir=self.dir, port=self.port, cert=cert, key=key))
        self.process = subprocess.Popen(["/usr/sbin/nginx", "-p", self.dir, "-c", f"{self.dir}/nginx.conf", "-g",
                                         "daemon off;"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        if not wait_for_port(self.port, self.process):
            raise SystemExit("nginx did not start: " + open(f"{self.dir}/error.log").read())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class Postfix:
    """Debian's Postfix on a loopback port, everything in its own folder:
    it takes mail from 127.0.0.0/8 into its queue (synced before 250),
    then discards it."""
    QUEUE = [("active", False, 0o700), ("bounce", False, 0o700), ("corrupt", False, 0o700),
             ("defer", False, 0o700), ("deferred", False, 0o700), ("flush", False, 0o700), ("hold", False, 0o700),
             ("incoming", False, 0o700), ("private", False, 0o700), ("saved", False, 0o700),
             ("trace", False, 0o700), ("maildrop", True, 0o730), ("public", True, 0o710)]
    MASTER = """127.0.0.1:{port} inet n - n - - smtpd
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
discard   unix  -       -       n       -       -       discard
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
"""
    MAIN = """compatibility_level = 3.6
queue_directory = {dir}/queue
data_directory = {dir}/data
mail_owner = postfix
myhostname = mx.zev.test
mydomain = zev.test
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
maillog_file = {dir}/maillog
maillog_file_prefixes = {dir}
smtpd_peername_lookup = no
mydestination =
alias_maps =
alias_database =
local_recipient_maps =
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
local_transport = discard:bench
default_transport = discard:bench
relay_transport = discard:bench
notify_classes =
smtpd_error_sleep_time = 0
default_process_limit = 200
"""

    def __init__(self, work):
        if os.geteuid() != 0:
            raise SystemExit("Postfix's master runs as root: run the benchmark as root")
        self.dir = f"{work}/postfix"
        self.port = free_port()
        postfix = pwd.getpwnam("postfix")
        postdrop = grp.getgrnam("postdrop").gr_gid
        for d, mode in (("", 0o755), ("/conf", 0o755), ("/queue", 0o755), ("/queue/pid", 0o755)):
            os.makedirs(self.dir + d, mode=mode, exist_ok=True)
        os.makedirs(f"{self.dir}/data", mode=0o700)
        os.chown(f"{self.dir}/data", postfix.pw_uid, postfix.pw_gid)
        for name, group, mode in self.QUEUE:
            path = f"{self.dir}/queue/{name}"
            os.makedirs(path)
            os.chown(path, postfix.pw_uid, postdrop if group else postfix.pw_gid)
            os.chmod(path, mode)
        open(f"{self.dir}/queue/quick-start", "w").close()
        with open(f"{self.dir}/conf/main.cf", "w") as f:
            f.write(self.MAIN.format(dir=self.dir))
        with open(f"{self.dir}/conf/master.cf", "w") as f:
            f.write(self.MASTER.format(port=self.port))
        self.process = subprocess.Popen(["/usr/sbin/postfix", "-c", f"{self.dir}/conf", "start-fg"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        if not wait_for_port(self.port, self.process):
            raise SystemExit("Postfix did not start: " + open(f"{self.dir}/maillog", errors="replace").read()[-3000:])

    def stop(self):
        subprocess.run(["/usr/sbin/postfix", "-c", f"{self.dir}/conf", "stop"], capture_output=True)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def order_mail(work):
    """The order as its mail goes to the maker (headers and the eight lines)."""
    path = f"{work}/order.eml"
    lines = ["From: \"ZEV Otomatik Siparis Sistemi\" <siparis@zev.test>", "To: <siparis@zev.test>",
             "Reply-To: =?UTF-8?B?QXnFn2UgWcSxbG1heg==?= <ayse@example.com>",
             "Subject: =?UTF-8?B?WcSxbGzEsWsgR8O8bmNlbGxlbWUgU2lwYXJpxZ9pIC0gUmVmLiAxMjM0NQ==?=",
             "Date: Fri, 18 Dec 2026 10:00:00 +0300", "Message-ID: <order-1@zev.test>", "MIME-Version: 1.0",
             "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit", "",
             "Referans No: 12345", "Programlar: ZEV Muhasebe", "ZEV Bordro", "Adı Soyadı: Ayşe Yılmaz",
             "Sabit Telefon: 0212 1234567", "Cep Telefonu: 0532 1234567", "Faks:             ",
             "E-posta: ayse@example.com"]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return path


def wrk(url, connections, seconds):
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s", "-s",
                          f"{HERE}/orders.lua", url], capture_output=True, text=True)
    match = re.search(r"RESULT requests=(\d+) seconds=([\d.]+) p50_ms=([\d.]+) p99_ms=([\d.]+) errors=(\d+) "
                      r"non2xx=(\d+)", out.stdout)
    if not match:
        raise SystemExit("wrk said:\n" + out.stdout + out.stderr)
    n, s, p50, p99, errors, non2xx = match.groups()
    return {"rate": int(n) / float(s), "p50": float(p50), "p99": float(p99), "errors": int(errors),
            "non2xx": int(non2xx), "requests": int(n)}


def smtp_source(port, sessions, messages, mail):
    started = time.monotonic()
    out = subprocess.run(["smtp-source", "-d", "-s", str(sessions), "-m", str(messages), "-F", mail,
                          "-f", "siparis@zev.test", "-t", "siparis@zev.test", f"127.0.0.1:{port}"],
                         capture_output=True, text=True)
    elapsed = time.monotonic() - started
    if out.returncode != 0:
        raise SystemExit("smtp-source said:\n" + out.stdout + out.stderr)
    return messages / elapsed


def postfix_rate(port, sessions, seconds, mail):
    # A short run finds the pace, the long one runs for about `seconds`.
    guess = smtp_source(port, sessions, 20 * sessions, mail)
    return smtp_source(port, sessions, max(100, int(guess * seconds)), mail)


SLOW_MODES = ("handshake", "request")


async def slow_clients(port, count, hold_seconds, mode):
    """count connections, each sending one byte every 5 s; one the service
    closes is opened anew. mode "handshake": the first bytes of a TLS record,
    never a whole one. mode "request": the TLS handshake done, then an order
    one byte (one TLS record) at a time, never the whole of it."""
    stats = {"reconnects": 0, "failed": 0, "handshakes": 0}
    end = time.monotonic() + hold_seconds
    context = None
    if mode == "request":
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    body = json.dumps(ORDER).encode()
    request = (b"POST /v1/orders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               b"Idempotency-Key: slow\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)

    async def one(index):
        await asyncio.sleep(index * 5.0 / count)  # spread over the first 5 s
        while time.monotonic() < end:
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", port, ssl=context), timeout=30)
            except (OSError, ssl.SSLError, asyncio.TimeoutError):
                stats["failed"] += 1
                await asyncio.sleep(0.5)
                continue
            if context is not None:
                stats["handshakes"] += 1
            try:
                sent = 0
                while time.monotonic() < end:
                    writer.write(request[sent:sent + 1] if context is not None else b"\x16")
                    sent += 1
                    await writer.drain()
                    try:
                        await asyncio.wait_for(reader.read(1), timeout=5.0)
                        break  # the service answered or closed: open anew
                    except asyncio.TimeoutError:
                        pass
                stats["reconnects"] += 1
            except (OSError, ssl.SSLError):
                stats["reconnects"] += 1
            finally:
                writer.close()

    await asyncio.gather(*(one(i) for i in range(count)))
    print(json.dumps(stats), flush=True)


def normal_order(port, key):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    started = time.monotonic()
    try:
        connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
        connection.request("POST", "/v1/orders", body=json.dumps(ORDER).encode(),
                           headers={"Content-Type": "application/json", "Idempotency-Key": key})
        status = connection.getresponse().status
        connection.close()
    except OSError as e:
        status = f"error: {e}"
    return status, time.monotonic() - started


def established(port):
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"], capture_output=True,
                         text=True).stdout
    return len(out.splitlines())


def slow_phase(program, work, cert, key, count, seconds, mode):
    service = Service(program, work, f"slow-{mode}", cert, key)
    try:
        time.sleep(1)
        idle = rss_kib(service.process.pid)
        clients = subprocess.Popen([sys.executable, __file__, "--slow-clients", str(service.port), str(count),
                                    str(seconds), mode], stdout=subprocess.PIPE, text=True)
        peak_rss, held, latencies, statuses = 0, [], [], []
        started = time.monotonic()
        n = 0
        while clients.poll() is None:
            n += 1
            peak_rss = max(peak_rss, rss_kib(service.process.pid))
            if time.monotonic() - started > 6:  # all connections opened
                held.append(established(service.port))
                status, took = normal_order(service.port, f"slow-phase-{n}")
                statuses.append(status)
                latencies.append(took)
            time.sleep(1)
        hwm = rss_kib(service.process.pid, "VmHWM")
        stats = json.loads(clients.stdout.read().strip().splitlines()[-1])
    finally:
        service.stop()
    return {"idle": idle, "peak": max(peak_rss, hwm), "held_min": min(held or [0]), "held_max": max(held or [0]),
            "latencies": latencies, "statuses": statuses, "client": stats}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--slow-clients":
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        asyncio.run(slow_clients(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]))
        return 0
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", required=True, help="orbek-order-service")
    p.add_argument("--seconds", type=int, default=10, help="each load run")
    p.add_argument("--slow", type=int, default=10000, help="slow connections")
    p.add_argument("--slow-seconds", type=int, default=30)
    p.add_argument("--slow-mode", choices=SLOW_MODES + ("both",), default="both",
                   help="slow in the TLS handshake, or past it in the request (default: both, one after the other)")
    p.add_argument("--slow-only", action="store_true", help="only the slow connections, no load runs")
    args = p.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < args.slow + 1000:
        raise SystemExit(f"the descriptor limit {hard} is too low for {args.slow} connections (ulimit -n)")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    modes = SLOW_MODES if args.slow_mode == "both" else (args.slow_mode,)
    with tempfile.TemporaryDirectory() as work:
        cert, key = make_certificate(work)
        mail = order_mail(work)
        rows = {}
        if not args.slow_only:
            for clients in (16, 64):
                service = Service(args.program, work, f"load{clients}", cert, key,
                                  "OrdersPerAddressPerHour=100000000\nOrdersPerHour=100000000")
                try:
                    time.sleep(0.5)
                    idle = rss_kib(service.process.pid)
                    rows[("service", clients)] = wrk(f"https://127.0.0.1:{service.port}/v1/orders", clients,
                                                     args.seconds)
                    rows[("service", clients)]["idle"] = idle
                    rows[("service", clients)]["after"] = rss_kib(service.process.pid)
                finally:
                    service.stop()
            nginx = Nginx(work, cert, key)
            try:
                for clients in (16, 64):
                    rows[("nginx", clients)] = wrk(f"https://127.0.0.1:{nginx.port}/v1/orders", clients,
                                                   args.seconds)
            finally:
                nginx.stop()
            postfix = Postfix(work)
            try:
                for clients in (16, 64):
                    rows[("postfix", clients)] = {"rate": postfix_rate(postfix.port, clients, args.seconds, mail)}
            finally:
                postfix.stop()
        slow = {mode: slow_phase(args.program, work, cert, key, args.slow, args.slow_seconds, mode) for mode in modes}

    print(f"\norbek-order-service benchmark: {os.cpu_count()} cores, load {os.getloadavg()[0]:.2f}, "
          f"{args.seconds} s a run\n")
    if not args.slow_only:
        print("| clients | service orders/s | p50 ms | p99 ms | Postfix msgs/s | service / Postfix "
              "| nginx 201/s | p50 ms | p99 ms | service / nginx |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for clients in (16, 64):
            s, n, m = rows[("service", clients)], rows[("nginx", clients)], rows[("postfix", clients)]
            print(f"| {clients} | {s['rate']:.0f} | {s['p50']:.2f} | {s['p99']:.2f} | {m['rate']:.0f} | "
                  f"{s['rate'] / m['rate']:.2f} | {n['rate']:.0f} | {n['p50']:.2f} | {n['p99']:.2f} | "
                  f"{s['rate'] / n['rate']:.3f} |")
        for clients in (16, 64):
            s = rows[("service", clients)]
            if s["errors"] or s["non2xx"]:
                print(f"service at {clients}: {s['errors']} socket errors, {s['non2xx']} replies not 2xx")
    print(f"\n| memory | MiB |\n|---|---|\n| idle (started, TLS) | {slow[modes[0]]['idle'] / 1024:.1f} |")
    if not args.slow_only:
        print(f"| after 16 clients' run | {rows[('service', 16)]['after'] / 1024:.1f} |\n"
              f"| after 64 clients' run | {rows[('service', 64)]['after'] / 1024:.1f} |")
    where = {"handshake": "in the TLS handshake", "request": "past the handshake, in the request"}
    for mode in modes:
        print(f"| peak under {args.slow} slow connections, {where[mode]} | {slow[mode]['peak'] / 1024:.1f} |")
    for mode in modes:
        one = slow[mode]
        lat = one["latencies"]
        client = one["client"]
        handshakes = f", TLS handshakes done: {client['handshakes']}" if mode == "request" else ""
        print(f"\nslow connections {where[mode]}: {args.slow} clients, a byte every 5 s for {args.slow_seconds} s; "
              f"established to the service {one['held_min']}-{one['held_max']} (samples); cut off by the service "
              f"and opened again: {client['reconnects']}, connects failed: {client['failed']}{handshakes}")
        if lat:
            print(f"normal orders meanwhile: {len(lat)}, statuses {sorted(set(map(str, one['statuses'])))}, "
                  f"median {statistics.median(lat) * 1000:.0f} ms, longest {max(lat) * 1000:.0f} ms "
                  f"(goal: within 2000 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
