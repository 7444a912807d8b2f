#!/usr/bin/python3
"""orbek-order-service for a test that runs under Wine, where the service
(a Linux program) runs on the host through tests/support/host-broker.py,
which starts only Python and takes a server's port from its first line.

    order-service-host.py serve --program PATH --dir DIR [--tls-cert FILE --tls-key FILE]
    order-service-host.py list --program PATH --dir DIR

serve writes DIR/order-service.ini (loopback, a port of the system's
choosing, the spool DIR/orders.sqlite, a lifted limit per address, and a
mail account at a port where no one listens: the orders stay in the spool),
starts the service, prints "PORT <n>" (flushed) once it listens, and keeps
its log in DIR/service.log. It stops the service when it gets SIGTERM or
SIGINT, or its parent ends. list prints the service's own --list of that
spool, one order a line.
"""
import argparse
import ctypes
import os
import re
import signal
import subprocess
import sys
import threading
import time

START_TIMEOUT_S = 30
PR_SET_PDEATHSIG = 1


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("mode", choices=["serve", "list"])
    p.add_argument("--program", required=True, help="the host build's orbek-order-service")
    p.add_argument("--dir", required=True)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    return p.parse_args()


def config_file(args):
    return os.path.join(args.dir, "order-service.ini")


def write_config(args):
    tls = ""
    if args.tls_cert:
        tls = "TlsCertificateFile=%s\nTlsKeyFile=%s\n" % (args.tls_cert, args.tls_key)
    with open(config_file(args), "w", encoding="utf-8") as f:
        f.write("[OrderService]\nListen=127.0.0.1:0\n%sSpoolFile=%s\nOrdersPerAddressPerHour=1000\n\n"
                "[MailAccount]\nMakerMailbox=maker@example.com\nMailServerHost=127.0.0.1:1\nAuthenticate=false\n"
                % (tls, os.path.join(args.dir, "orders.sqlite")))


def end_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def serve(args):
    os.makedirs(args.dir, exist_ok=True)
    write_config(args)
    log_name = os.path.join(args.dir, "service.log")
    service = subprocess.Popen([args.program, "--config", config_file(args)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=end_with_parent)
    port = []
    listening = threading.Event()

    # The service's log, read as it comes (so that it never waits on a full
    # pipe), into the log file; its port from the line that names it.
    def read_log():
        with open(log_name, "ab") as log:
            for line in service.stderr:
                log.write(line)
                log.flush()
                match = re.search(rb"listening on 127\.0\.0\.1:(\d+)", line)
                if match and not port:
                    port.append(int(match.group(1)))
                    listening.set()
        listening.set()

    threading.Thread(target=read_log, daemon=True).start()

    def stop(*_):
        if service.poll() is None:
            service.terminate()
            try:
                service.wait(timeout=30)
            except subprocess.TimeoutExpired:
                service.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    listening.wait(START_TIMEOUT_S)
    if not port:
        stop()
        with open(log_name, encoding="utf-8", errors="replace") as f:
            sys.stderr.write("the service did not start:\n" + f.read())
        return 1
    print("PORT %d" % port[0], flush=True)
    while service.poll() is None:
        time.sleep(0.5)
    return 1  # it ended by itself


def main():
    args = parse_args()
    if args.mode == "serve":
        end_with_parent()
        return serve(args)
    listed = subprocess.run([args.program, "--config", config_file(args), "--list"], capture_output=True)
    sys.stdout.buffer.write(listed.stdout)
    sys.stderr.buffer.write(listed.stderr)
    return listed.returncode


if __name__ == "__main__":
    sys.exit(main())
