#!/usr/bin/python3
"""A Microsoft Graph-like sendMail service for the tests, loopback only.

Written after Microsoft's "user: sendMail" reference, MIME form, and its
error replies ({"error": {"code", "message", "innerError"}}). HTTPS
(--tls-cert/--tls-key), HTTP/1.1. ALPN offers h2 and http/1.1, as Graph
does, but only HTTP/1.1 is served: a connection that picks h2 is logged
and closed, so a client that would speak HTTP/2 is seen. Prints
"PORT <n>" (flushed) once it listens on 127.0.0.1.

POST /v1.0/users/{mailbox}/sendMail is checked in this order:
  1. Authorization: "Bearer <JWT>" signed (HS256) with --signing-key-file,
     the key the token service signs with; not expired; "aud"
     https://graph.microsoft.com. Else 401 InvalidAuthenticationToken.
  2. "roles" holds Mail.Send. Else 403 ErrorAccessDenied.
  3. {mailbox} (URL-decoded, case-insensitive) is --mailbox. Else 404
     ErrorInvalidUser.
  4. Content-Type text/plain. application/json (the JSON form, which this
     service does not take) 400 RequestBodyRead; anything else 415
     RequestBodyRead. Content-Length is required (411), at most 4 MiB (413).
  5. The body is base64 (whitespace ignored, as .NET's decoder does). Else
     400 ErrorMimeContentInvalidBase64String "Invalid base64 string for
     MIME content.".
  6. The decoded bytes are an Internet message (RFC 5322): header fields
     (folded or not) up to an empty line or the end, at least one, no NUL.
     Else 400 ErrorMimeContentInvalid. Then at least one recipient in To, Cc
     or Bcc. Else 400 ErrorInvalidRecipients.
Then the decoded bytes are kept, unchanged, as <--store>/NNNN.eml (0001
first; written whole, then renamed into place) and the answer is 202
Accepted with no body. The From header is not checked: whether Exchange
Online takes a From that is not the mailbox is for a real tenant to say.
POST /v1.0/me/sendMail: 400 (an app's token has no "me"); other paths 400.

Faults: --fault KIND (repeatable) queues faults, each taken by one sendMail
request in order of arrival; POST /control/faults with one KIND a line
replaces the queue (204). The body is always read whole first. KINDs:
  ok                   no fault for this request
  429[:N] / 503[:N]    that status (Graph's JSON error), Retry-After: N if
                       given; nothing kept
  403                  403 ErrorAccessDenied; nothing kept
  quote-token          400 ErrorInvalidRequest whose message quotes the
                       request's bearer token from its 461st character on
                       (across a cut at 500); nothing kept
  cut                  checked and kept as usual, then the connection is
                       closed without a byte of reply
  slow:N               checked and kept, then the answer after N seconds
  silent               checked and kept, then no reply: the connection
                       stays open until the client closes it (120 s at most)
  interim:N            checked and kept, then the interim answer N (100,
                       102 or 103, RFC 9110 section 15.2) before the 202
  interim-cut:N        checked and kept, then the interim answer N, then
                       the connection is closed
  endless-headers      checked and kept, then "HTTP/1.1 202 Accepted" and
                       header lines without end, as fast as the client
                       reads, until it closes (60 s or 2 GiB at most)

--log gets one line per request: "<method> <path> <HTTP version>
alpn=<protocol the TLS handshake chose, or none> status=<n>[ code=<error
code>][ fault=<kind>][ stored=<file>]"; "connection alpn=h2 closed" for an HTTP/2 connection;
"tls-failed <reason>" for a failed handshake; "faults <kinds>" for the
control endpoint; "endless-headers sent=<bytes>" at the end of that fault.
"""
import argparse
import base64
import binascii
import collections
import datetime
import email.utils
import json
import os
import re
import select
import ssl
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oauth"))
import hs256_jwt  # noqa: E402 (the token service's)

AUDIENCE = "https://graph.microsoft.com"
BODY_LIMIT = 4 * 1024 * 1024
SILENT_LIMIT_S = 120
ENDLESS_LIMIT_S = 60
ENDLESS_LIMIT_BYTES = 2 * 1024 * 1024 * 1024
SEND_MAIL = re.compile(r"^/v1\.0/users/([^/]+)/sendMail$", re.IGNORECASE)
FAULT = re.compile(r"^(ok|403|quote-token|cut|silent|endless-headers|slow:\d+|interim(?:-cut)?:1\d\d|(?:429|503)(?::\d+)?)$")
HEADER_NAME = re.compile(rb"^[\x21-\x39\x3b-\x7e]+$")


def fault_kind(text):
    if not FAULT.match(text):
        raise argparse.ArgumentTypeError(f"unknown fault {text!r}")
    return text


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--mailbox", required=True, help="the one mailbox that may send")
    p.add_argument("--signing-key-file", required=True, help="the token service's HS256 key")
    p.add_argument("--tls-cert", required=True)
    p.add_argument("--tls-key", required=True)
    p.add_argument("--store", required=True, help="folder for the accepted messages")
    p.add_argument("--log", required=True)
    p.add_argument("--fault", action="append", type=fault_kind, default=[])
    return p.parse_args()


class Refusal(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


# The faults that stand for Graph's own refusals.
FAULT_REPLIES = {
    "429": Refusal(429, "ApplicationThrottled", "Application is over its MailboxConcurrency limit."),
    "503": Refusal(503, "ServiceUnavailable", "The service is temporarily unavailable."),
    "403": Refusal(403, "ErrorAccessDenied", "Access is denied. Check credentials and try again."),
}


class Service:
    def __init__(self, args):
        self.args = args
        self.key = hs256_jwt.read_key(args.signing_key_file)
        self.faults = collections.deque(args.fault)
        self.stored = 0
        self.lock = threading.Lock()
        self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.context.load_cert_chain(args.tls_cert, args.tls_key)
        self.context.set_alpn_protocols(["h2", "http/1.1"])

    def log(self, line):
        with self.lock, open(self.args.log, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def next_fault(self):
        with self.lock:
            return self.faults.popleft() if self.faults else "ok"

    def set_faults(self, kinds):
        with self.lock:
            self.faults = collections.deque(kinds)
        self.log("faults " + " ".join(kinds))

    def keep(self, message):
        with self.lock:
            self.stored += 1
            name = f"{self.stored:04d}.eml"
        path = os.path.join(self.args.store, name)
        with open(path + ".part", "wb") as f:
            f.write(message)
        os.replace(path + ".part", path)
        return name


def check_token(service, authorization):
    if not authorization.startswith("Bearer ") or not authorization[7:].strip():
        raise Refusal(401, "InvalidAuthenticationToken", "Access token is empty.")
    try:
        claims = hs256_jwt.decode(authorization[7:].strip(), service.key)
    except hs256_jwt.InvalidToken as e:
        raise Refusal(401, "InvalidAuthenticationToken", str(e)) from e
    if not isinstance(claims.get("exp"), int) or claims["exp"] < time.time():
        raise Refusal(401, "InvalidAuthenticationToken", "Lifetime validation failed, the token is expired.")
    if claims.get("aud") != AUDIENCE:
        raise Refusal(401, "InvalidAuthenticationToken", "Access token validation failure. Invalid audience.")
    roles = claims.get("roles")
    if not isinstance(roles, list) or "Mail.Send" not in roles:
        raise Refusal(403, "ErrorAccessDenied", "Access is denied. Check credentials and try again.")


def check_content_type(value):
    kind = value.split(";")[0].strip().lower()
    if kind == "application/json":
        raise Refusal(400, "RequestBodyRead", "This service takes the MIME form only (text/plain).")
    if kind != "text/plain":
        raise Refusal(415, "RequestBodyRead", "A supported MIME type could not be found that matches the "
                      "content type of the request.")


def decode_mime(body):
    try:
        return base64.b64decode(body.translate(None, b" \t\r\n"), validate=True)
    except (binascii.Error, ValueError) as e:
        raise Refusal(400, "ErrorMimeContentInvalidBase64String", "Invalid base64 string for MIME content.") from e


def check_message(message):
    invalid = Refusal(400, "ErrorMimeContentInvalid", "The MIME content is not a valid Internet message.")
    if b"\0" in message:
        raise invalid
    fields = {}
    name = None
    for line in message.split(b"\n"):
        line = line.rstrip(b"\r")
        if not line:
            break
        if line[:1] in (b" ", b"\t") and name is not None:
            fields[name][-1] += b" " + line.strip()
            continue
        name, colon, value = line.partition(b":")
        if not colon or not HEADER_NAME.match(name):
            raise invalid
        name = name.decode("ascii").lower()
        fields.setdefault(name, []).append(value.strip())
    if not fields:
        raise invalid
    headers = [v.decode("ascii", "replace") for n in ("to", "cc", "bcc") for v in fields.get(n, [])]
    if not any("@" in address for _, address in email.utils.getaddresses(headers)):
        raise Refusal(400, "ErrorInvalidRecipients", "At least one recipient is not valid., A message can't be "
                      "sent because it contains no recipients.")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30  # for reading a request
    service = None

    def setup(self):
        # The handshake in the connection's own thread: a client that never
        # completes it holds up nobody else.
        self.request.settimeout(self.timeout)
        self.request = self.service.context.wrap_socket(self.request, server_side=True)
        self.alpn = self.request.selected_alpn_protocol() or "none"
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            self.request.close()  # the TLS socket: socketserver closes only the plain one it took over

    def handle(self):
        if self.alpn == "h2":
            self.service.log("connection alpn=h2 closed")
            return
        super().handle()

    def log_message(self, *args):
        pass

    def note(self, status, extra=""):
        self.service.log(f"{self.command} {self.path} {self.request_version} alpn={self.alpn} status={status}{extra}")

    def answer(self, status, code=None, message=None, headers=()):
        body = b""
        if code:
            now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
            body = json.dumps({"error": {"code": code, "message": message, "innerError": {
                "date": now, "request-id": str(uuid.uuid4()), "client-request-id": str(uuid.uuid4())}}}).encode()
        self.send_response(status)
        if body:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("request-id", str(uuid.uuid4()))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def refuse(self, refusal, extra=""):
        self.answer(refusal.status, refusal.code, refusal.message)
        self.note(refusal.status, f" code={refusal.code}{extra}")

    def read_body(self):
        """The request's body, or None once a refusal went out."""
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit() or self.headers.get("Transfer-Encoding"):
            self.close_connection = True
            self.refuse(Refusal(411, "LengthRequired", "Content-Length is required."))
            return None
        if int(length) > BODY_LIMIT:
            self.close_connection = True
            self.refuse(Refusal(413, "ErrorMessageSizeExceeded", "The message exceeds the maximum supported size."))
            return None
        return self.rfile.read(int(length))

    def do_GET(self):
        self.refuse(Refusal(400, "BadRequest", f"Resource not found for the segment '{self.last_segment()}'."))

    def last_segment(self):
        return urlsplit(self.path).path.rstrip("/").rsplit("/", 1)[-1]

    def do_POST(self):
        body = self.read_body()
        if body is None:
            return
        path = urlsplit(self.path).path
        if path == "/control/faults":
            return self.control(body)
        match = SEND_MAIL.match(path)
        if not match:
            if path.lower() == "/v1.0/me/sendmail":
                return self.refuse(Refusal(400, "BadRequest", "/me request is only valid with delegated "
                                           "authentication flow."))
            return self.refuse(Refusal(400, "BadRequest", f"Resource not found for the segment "
                                       f"'{self.last_segment()}'."))
        self.send_mail(unquote(match.group(1)), body, self.service.next_fault())

    def control(self, body):
        try:
            kinds = [fault_kind(k) for k in body.decode("ascii").split()]
        except (UnicodeDecodeError, argparse.ArgumentTypeError) as e:
            return self.refuse(Refusal(400, "BadRequest", str(e)))
        self.service.set_faults(kinds)
        self.answer(204)

    def send_mail(self, mailbox, body, fault):
        kind, _, seconds = fault.partition(":")
        extra = "" if fault == "ok" else f" fault={fault}"
        if kind in FAULT_REPLIES:
            refusal = FAULT_REPLIES[kind]
            self.answer(refusal.status, refusal.code, refusal.message, [("Retry-After", seconds)] if seconds else [])
            return self.note(refusal.status, f" code={refusal.code}{extra}")
        if kind == "quote-token":
            token = self.headers.get("Authorization", "").partition(" ")[2]
            self.answer(400, "ErrorInvalidRequest", "." * 453 + "Bearer " + token)
            return self.note(400, f" code=ErrorInvalidRequest{extra}")
        try:
            message = self.checked(mailbox, body)
        except Refusal as refusal:
            if fault == "ok":
                return self.refuse(refusal)
            status, extra = refusal.status, f" code={refusal.code}{extra}"
        else:
            status, extra = 202, f"{extra} stored={self.service.keep(message)}"
        if fault == "ok":
            self.answer(202)
            return self.note(202, extra)
        if kind == "slow":
            time.sleep(int(seconds))
            self.answer(status)
            return self.note(status, extra)
        if kind.startswith("interim"):
            self.wfile.write(b"HTTP/1.1 %s Interim\r\nLink: </style.css>; rel=preload\r\n\r\n" % seconds.encode())
            self.wfile.flush()
            if kind == "interim":
                self.answer(status)
                return self.note(status, extra)
        # The rest of the faults answer nothing that ends: "cut" closes at once.
        self.note(status, extra)
        self.close_connection = True
        if kind == "silent":
            select.select([self.request], [], [], SILENT_LIMIT_S)
        elif kind == "endless-headers":
            self.endless_headers()

    def checked(self, mailbox, body):
        """The decoded message, when the request passes Graph's checks."""
        check_token(self.service, self.headers.get("Authorization", ""))
        if mailbox.casefold() != self.service.args.mailbox.casefold():
            raise Refusal(404, "ErrorInvalidUser", f"The requested user '{mailbox}' is invalid.")
        check_content_type(self.headers.get("Content-Type", ""))
        message = decode_mime(body)
        check_message(message)
        return message

    def endless_headers(self):
        line = b"X-Orbek-Filler: " + b"a" * 1000 + b"\r\n"
        chunk = b"HTTP/1.1 202 Accepted\r\n" + line * 64
        sent = 0
        deadline = time.monotonic() + ENDLESS_LIMIT_S
        try:
            while sent < ENDLESS_LIMIT_BYTES and time.monotonic() < deadline:
                self.wfile.write(chunk)
                sent += len(chunk)
                chunk = line * 64
        except OSError:
            pass
        self.service.log(f"endless-headers sent={sent}")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, ssl.SSLError):
            Handler.service.log(f"tls-failed {error.reason or error}")
        elif not isinstance(error, OSError):
            super().handle_error(request, client_address)


def main():
    args = parse_args()
    os.makedirs(args.store, exist_ok=True)
    Handler.service = Service(args)
    server = Server(("127.0.0.1", 0), Handler)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
