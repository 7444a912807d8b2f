#!/usr/bin/python3
"""An OAuth 2.0 token service for the tests, loopback only.

Issues client-credentials tokens (RFC 6749 section 4.4) for one client id
and secret, and answers token introspection (RFC 7662) for the mail
server. A token is, like Microsoft's, a JWT: its "aud" is the resource the
scope names ("https://graph.microsoft.com" for
"https://graph.microsoft.com/.default"), its "roles" the application
permissions granted there (Mail.Send on Graph, SMTP.SendAsApp on
outlook.office365.com, none elsewhere), "appid" the client id, "exp" its
end. It is signed with HS256 and the key in --signing-key-file, so that
another test service given the same file can check it. Prints "PORT <n>" (flushed) once it listens. Each token request
appends one line to --log: "token <path> <HTTP version> client_id=<id>
scope=<scope> result=<ok|error>"; the huge reply appends how much of it
went out before the client hung up; so do the endless and slow headers
("endless-headers sent=<bytes>", "slow-headers sent=<lines>"), the endless
chunk-size line and the endless interim answers ("endless-chunk
sent=<bytes>", "endless-interim sent=<bytes>").

Paths (POST):
  /token             a token for --expires-in seconds
  /short/token       a token for 60 seconds
  /refused/token     a token that introspection calls inactive
  /nomailsend/token  a token whose roles lack Mail.Send (an app registered
                     without that permission: "Mail.ReadBasic.All" only)
  /redirect/token    302 to /token
  /redirect-quote/token  302 to a Location that quotes the client secret as
                     sent (percent-encoded) from its 191st character on
                     (across a cut at 200)
  /huge/token        10 MB of JSON-looking text, no length given
  /echo/token        refuses the client and quotes the whole request in
                     its error_description, the secret decoded too
  /endless-headers/token  header lines without end, as fast as they go
  /slow-headers/token     a header line every 0.2 s, without end
  /early-hints/token      103 Early Hints, then the token as /token gives it
  /endless-chunk/token    200, chunked, then one chunk-size line without end
  /endless-interim/token  100 Continue without end
  /introspect        RFC 7662
"""
import argparse
import json
import os
import secrets
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hs256_jwt  # noqa: E402 (beside this file)

HUGE_BYTES = 10 * 1024 * 1024
TENANT = "5f0c9b1e-3c1d-4e8f-9a7b-0de7e57e57e5"
# The application permissions the app holds on each resource.
ROLES = {"https://graph.microsoft.com": ["Mail.Send"], "https://outlook.office365.com": ["SMTP.SendAsApp"]}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--client-id", required=True)
    p.add_argument("--client-secret-file", required=True, help="first line: the client secret")
    p.add_argument("--mailbox", required=True, help="the mailbox a token may send as (introspection's username)")
    p.add_argument("--tls-cert", help="speak HTTPS with this certificate (PEM)")
    p.add_argument("--tls-key")
    p.add_argument("--expires-in", type=int, default=3600)
    p.add_argument("--signing-key-file", help="the tokens' HS256 key (at least 32 bytes); a random one if not given")
    p.add_argument("--token-file", help="first line: the token every request gets (default: a new signed one)")
    p.add_argument("--log", required=True)
    return p.parse_args()


class Service:
    def __init__(self, args):
        self.args = args
        with open(args.client_secret_file, "r", encoding="utf-8") as f:
            self.secret = f.readline().rstrip("\r\n")
        self.key = hs256_jwt.read_key(args.signing_key_file) if args.signing_key_file else secrets.token_bytes(32)
        self.fixed_token = None
        if args.token_file:
            with open(args.token_file, "r", encoding="utf-8") as f:
                self.fixed_token = f.readline().rstrip("\r\n")
        self.tokens = {}  # token -> (expiry, active, scope)
        self.lock = threading.Lock()

    def log(self, line):
        with self.lock, open(self.args.log, "a", encoding="utf-8") as f:
            f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None
    context = None  # TLS, when the service was given a certificate

    def setup(self):
        # The handshake in the connection's own thread, bounded: on a listening
        # socket it would run in the one thread that accepts, and a client
        # slow to complete it would hold up every other. Afterwards the
        # socket blocks as before (the slow and endless replies rely on it).
        if self.context is not None:
            self.request.settimeout(30)
            self.request = self.context.wrap_socket(self.request, server_side=True)
            self.request.settimeout(None)
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            self.request.close()  # the TLS socket: socketserver closes only the plain one it took over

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
        return self.headers.get("Content-Type", ""), form, raw

    def do_POST(self):
        svc = self.service
        kind, form, raw = self.form()
        if self.path == "/echo/token":
            return self.reply(401, {"error": "invalid_client",
                                    "error_description": f"Request was: {raw}; secret: {form.get('client_secret')}"})
        if self.path == "/introspect":
            return self.introspect(form)
        if self.path == "/redirect-quote/token":
            sent = next((f for f in raw.split("&") if f.startswith("client_secret=")), "client_secret=")
            svc.log(f"token {self.path} {self.request_version} redirected")
            self.send_response(302)
            self.send_header("Location", "/token?p=" + "a" * 166 + "&" + sent)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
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
        if self.path == "/endless-chunk/token":
            return self.endless(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                b"Transfer-Encoding: chunked\r\n\r\n1", b"0" * 65536, "endless-chunk")
        if self.path == "/endless-interim/token":
            return self.endless(b"", b"HTTP/1.1 100 Continue\r\n\r\n" * 2048, "endless-interim")
        if self.path == "/early-hints/token":
            self.wfile.write(b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n")
        if self.path not in ("/token", "/short/token", "/refused/token", "/nomailsend/token", "/early-hints/token"):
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
        scope = form.get("scope", "")
        token = svc.fixed_token or self.token(scope, lifetime)
        with svc.lock:
            svc.tokens[token] = (time.time() + lifetime, self.path != "/refused/token", scope)
        svc.log(note + " result=ok")
        self.reply(200, {"access_token": token, "token_type": "Bearer", "expires_in": lifetime})

    def token(self, scope, lifetime):
        # "https://graph.microsoft.com/.default" asks for the permissions
        # granted on https://graph.microsoft.com.
        resource = next((s[: -len("/.default")] for s in scope.split() if s.endswith("/.default")), None)
        now = int(time.time())
        claims = {"aud": resource, "iss": f"https://sts.windows.net/{TENANT}/", "iat": now, "nbf": now,
                  "exp": now + lifetime, "appid": self.service.args.client_id, "idtyp": "app", "tid": TENANT,
                  "jti": secrets.token_urlsafe(16)}
        roles = ["Mail.ReadBasic.All"] if self.path == "/nomailsend/token" else ROLES.get(resource, [])
        if roles:
            claims["roles"] = roles
        return hs256_jwt.encode({k: v for k, v in claims.items() if v is not None}, self.service.key)

    def introspect(self, form):
        with self.service.lock:
            expiry, active, scope = self.service.tokens.get(form.get("token", ""), (0, False, ""))
        if not active or expiry < time.time():
            return self.reply(200, {"active": False})
        self.reply(200, {"active": True, "username": self.service.args.mailbox, "client_id": self.service.args.client_id,
                         "scope": scope, "exp": int(expiry), "token_type": "Bearer"})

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
        self.endless(b"", b"".join(b"X-Filler-%d: %s\r\n" % (i, b"x" * 100) for i in range(512)), "endless-headers")

    def endless(self, start, block, name):
        # Bytes without end after `start`, as fast as they go.
        sent = 0
        try:
            self.wfile.write(start)
            while True:
                self.wfile.write(block)
                sent += len(block)
        except OSError:
            pass
        self.close_connection = True
        self.service.log(f"{name} sent={sent}")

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


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A handshake that failed (a client refusing the certificate, as
        # some tests mean it to) or a client that went away: not a request,
        # so neither logged nor a traceback on the test's output.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def main():
    args = parse_args()
    Handler.service = Service(args)
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        Handler.context = context
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
