#!/usr/bin/python3
"""Debian's nginx in front of the order service, for one test: a private
configuration in --dir, a free loopback port, never the system's nginx
(its configuration, logs, pid file and temporary folders are all in --dir).

It proxies every request to 127.0.0.1:--upstream-port with the lines the
README gives a maker: HTTP/1.1 kept alive to the service, and the client
that nginx saw as X-Forwarded-For (replacing whatever the client sent).
Its connections to the service come from --bind (proxy_bind), so that the
service can trust nginx's address and no other.

Prints "PORT <n>" (flushed) once nginx accepts connections there, then
runs until it gets SIGTERM, SIGINT or SIGHUP, or its parent ends, and
stops nginx. nginx ending by itself ends this program with status 1.
"""
import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys
import time

NGINX = "/usr/sbin/nginx"
START_TIMEOUT_S = 15
PR_SET_PDEATHSIG = 1

CONFIG = """\
{user}
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log notice;
events {{ worker_connections 256; }}
http {{
    access_log {dir}/access.log;
    client_body_temp_path {dir}/tmp/body;
    proxy_temp_path {dir}/tmp/proxy;
    fastcgi_temp_path {dir}/tmp/fastcgi;
    uwsgi_temp_path {dir}/tmp/uwsgi;
    scgi_temp_path {dir}/tmp/scgi;

    upstream orbek_order_service {{
        server 127.0.0.1:{upstream};
        keepalive 16;
    }}

    server {{
        listen 127.0.0.1:{port};
        client_max_body_size 16k;
        large_client_header_buffers 4 8k;
        client_header_timeout 10s;
        client_body_timeout 10s;
        keepalive_timeout 30s;

        location / {{
            proxy_pass http://orbek_order_service;
            proxy_bind {bind};
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host $host;
            proxy_set_header X-Forwarded-For $remote_addr;
            proxy_set_header X-Forwarded-Proto https;
        }}
    }}
}}
"""


def end_with_parent():
    """SIGTERM when the process that started this one ends, however."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def nginx_child():
    signal.pthread_sigmask(signal.SIG_SETMASK, set())
    end_with_parent()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Nginx:
    def __init__(self, args):
        if not os.access(NGINX, os.X_OK):
            raise SystemExit(f"{NGINX} not found (scripts/install-deps.sh test installs nginx)")
        self.args = args
        self.process = None
        # Run as root (as CI does), nginx's workers are nobody's: they pass
        # through --dir to the temporary folders nginx makes for them.
        self.user = "user nobody nogroup;" if os.geteuid() == 0 else ""
        if os.geteuid() == 0:
            os.chmod(args.dir, 0o711)
        os.makedirs(os.path.join(args.dir, "tmp"), mode=0o711, exist_ok=True)

    def start(self, port):
        """True once nginx accepts connections on port; False when the port
        was taken; SystemExit on any other failure."""
        conf = os.path.join(self.args.dir, "nginx.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(CONFIG.format(user=self.user, dir=self.args.dir, upstream=self.args.upstream_port, port=port,
                                  bind=self.args.bind))
        log = os.path.join(self.args.dir, "error.log")
        before = len(read(log))
        with open(os.path.join(self.args.dir, "nginx.out"), "ab") as out:
            self.process = subprocess.Popen([NGINX, "-p", self.args.dir, "-c", conf, "-g", "daemon off;"],
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                            start_new_session=True, preexec_fn=nginx_child)
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.02)
        said = read(log)[before:] + read(os.path.join(self.args.dir, "nginx.out"))
        self.stop()
        if "Address already in use" in said:
            return False
        raise SystemExit(f"nginx did not come up on 127.0.0.1:{port} within {START_TIMEOUT_S} s:\n{said}")

    def stop(self):
        # The master stops its worker and waits for it (SIGTERM: at once,
        # nothing is kept); SIGKILL to both if it does not.
        if not self.process or self.process.poll() is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir", required=True)
    p.add_argument("--upstream-port", type=int, required=True)
    p.add_argument("--bind", default="127.0.0.1", help="the address nginx connects to the service from")
    args = p.parse_args()
    end_with_parent()
    ending = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGCHLD}
    signal.pthread_sigmask(signal.SIG_BLOCK, ending)
    nginx = Nginx(args)
    try:
        # Another program may take the probed port before nginx binds it.
        for _ in range(3):
            port = free_port()
            if nginx.start(port):
                break
        else:
            raise SystemExit("nginx: no free port after three tries")
        print(f"PORT {port}", flush=True)
        while nginx.process.poll() is None:
            if signal.sigwait(ending) != signal.SIGCHLD:
                return 0
        print(f"nginx ended by itself (status {nginx.process.returncode}):\n"
              + read(os.path.join(args.dir, "error.log"))[-4000:], file=sys.stderr)
        return 1
    finally:
        nginx.stop()


if __name__ == "__main__":
    sys.exit(main())
