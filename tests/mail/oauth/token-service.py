#!/usr/bin/python3
"""An OAuth 2.0 token service for the tests, loopback only.

Issues client-credentials tokens (RFC 6749 section 4.4) for one client id
and secret, and answers token introspection (RFC 7662) for the mail
server. Prints "PORT <n>" (flushed) once it listens. Each token request
appends one line to --log: "token <path> <HTTP version> client_id=<id>
scope=<scope> result=<ok|error>"; the huge reply appends how much of it
went out before the client hung up; so do the endless and slow headers
("endless-headers sent=<bytes>", "slow-headers sent=<lines>").

Paths (POST):
  /token             a token for --expires-in seconds
  /short/token       a token for 60 seconds
  /refused/token     a token that introspection calls inactive
  /redirect/token    302 to /token
  /huge/token        10 MB of JSON-looking text, no length given
  /endless-headers/token  header lines without end, as fast as they go
  /slow-headers/token     a header line every 0.2 s, without end
  /introspect        RFC 7662
"""
import argparse
import json
import secrets
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

HUGE_BYTES = 10 * 1024 * 1024


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--client-id", required=True)
    p.add_argument("--client-secret-file", required=True, help="first line: the client secret")
    p.add_argument("--mailbox", required=True, help="the mailbox a token may send as (introspection's username)")
    p.add_argument("--tls-cert", help="speak HTTPS with this certificate (PEM)")
    p.add_argument("--tls-key")
    p.add_argument("--expires-in", type=int, default=3600)
    p.add_argument("--log", required=True)
    return p.parse_args()


class Service:
    def __init__(self, args):
        self.args = args
        with open(args.client_secret_file, "r", encoding="utf-8") as f:
            self.secret = f.readline().rstrip("\r\n")
        self.tokens = {}  # token -> (expiry, active)
        self.lock = threading.Lock()

    def log(self, line):
        with self.lock, open(self.args.log, "a", encoding="utf-8") as f:
            f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def form(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(min(length, 65536)).decode("ascii", "replace")
        form = {k: v[0] for k, v in parse_qs(raw, keep_blank_values=True).items()}
        return self.headers.get("Content-Type", ""), form

    def do_POST(self):
        svc = self.service
        kind, form = self.form()
        if self.path == "/introspect":
            return self.introspect(form)
        if self.path == "/redirect/token":
            svc.log(f"token {self.path} {self.request_version} redirected")
            self.send_response(302)
            self.send_header("Location", "/token")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/huge/token":
            return self.huge()
        if self.path == "/endless-headers/token":
            return self.endless_headers()
        if self.path == "/slow-headers/token":
            return self.slow_headers()
        if self.path not in ("/token", "/short/token", "/refused/token"):
            return self.reply(404, {"error": "not_found"})
        note = f"token {self.path} {self.request_version} client_id={form.get('client_id', '')} " \
               f"scope={form.get('scope', '(none)')}"
        if kind != "application/x-www-form-urlencoded" or form.get("grant_type") != "client_credentials":
            svc.log(note + " result=invalid_request")
            return self.reply(400, {"error": "invalid_request",
                                    "error_description": "form grant_type=client_credentials expected"})
        if form.get("client_id") != svc.args.client_id or form.get("client_secret") != svc.secret:
            svc.log(note + " result=invalid_client")
            return self.reply(401, {"error": "invalid_client",
                                    "error_description": "AADSTS7000215: Invalid client secret provided."})
        lifetime = 60 if self.path == "/short/token" else svc.args.expires_in
        token = secrets.token_urlsafe(32)
        with svc.lock:
            svc.tokens[token] = (time.time() + lifetime, self.path != "/refused/token")
        svc.log(note + " result=ok")
        self.reply(200, {"access_token": token, "token_type": "Bearer", "expires_in": lifetime})

    def introspect(self, form):
        with self.service.lock:
            expiry, active = self.service.tokens.get(form.get("token", ""), (0, False))
        if not active or expiry < time.time():
            return self.reply(200, {"active": False})
        self.reply(200, {"active": True, "username": self.service.args.mailbox, "client_id": self.service.args.client_id,
                         "exp": int(expiry), "token_type": "Bearer"})

    def huge(self):
        # No length: the client must stop reading by itself.
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        chunk = b'{"padding": "' + b"x" * 65536
        try:
            while sent < HUGE_BYTES:
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            pass
        self.close_connection = True
        self.service.log(f"huge sent={sent}")

    def endless_headers(self):
        # The status line, then header lines that never end: the client must
        # give up by itself before they fill its memory.
        self.send_response_only(200)
        self.flush_headers()
        block = b"".join(b"X-Filler-%d: %s\r\n" % (i, b"x" * 100) for i in range(512))
        sent = 0
        try:
            while True:
                self.wfile.write(block)
                sent += len(block)
        except OSError:
            pass
        self.close_connection = True
        self.service.log(f"endless-headers sent={sent}")

    def slow_headers(self):
        # Header lines that keep coming, too slowly to fill anything.
        self.send_response_only(200)
        self.flush_headers()
        lines = 0
        try:
            while True:
                self.wfile.write(b"X-Slow-%d: still here\r\n" % lines)
                lines += 1
                time.sleep(0.2)
        except OSError:
            pass
        self.close_connection = True
        self.service.log(f"slow-headers sent={lines}")


def main():
    args = parse_args()
    Handler.service = Service(args)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
