#!/usr/bin/python3
"""Google's token service and the Gmail API's users.messages.send, for the
tests, loopback only, in one HTTPS service (--tls-cert/--tls-key, HTTP/1.1).

Written after Google's "Using OAuth 2.0 for Server to Server Applications"
(the signed-JWT grant of a service account, RFC 7523, and its table of
error replies), the Gmail API's users.messages.send reference and its
"Resolve errors" guide. Prints "PORT <n>" (flushed) once it listens on
127.0.0.1.

POST /token (and the mode paths /cut/token, /silent/token) is checked in
this order, each refusal as Google words it ({"error", "error_description"}):
  1. Content-Type application/x-www-form-urlencoded. Else 400
     invalid_request "Bad Request" (this service's wording).
  2. grant_type urn:ietf:params:oauth:grant-type:jwt-bearer. Else 400
     unsupported_grant_type "Invalid grant_type: <given>".
  3. assertion: three base64url parts, the first two JSON objects. Else 400
     invalid_grant "Bad Request" (this service's wording).
  4. The header's alg RS256 (and typ JWT when given). Else 400 invalid_grant
     "Invalid JWT Signature." (Google checks RS256 signatures only).
  5. iss is --client-email. Else 400 invalid_grant "Invalid grant: account
     not found".
  6. The signature (RSASSA-PKCS1-v1_5, SHA-256) verifies with the public
     key of --public-key (a PEM private or public key). Else 400
     invalid_grant "Invalid JWT Signature.".
  7. aud is this service's token URL as the client was told it:
     https://<a --token-host>:<port><the request's path>. Else 400
     invalid_grant "Invalid JWT: Failed audience check.".
  8. iat and exp integers, 0 < exp - iat <= 3600, iat not after now + 300 s,
     exp not before now - 300 s; now is this computer's clock plus
     --clock-offset. Else 400 invalid_grant "Invalid JWT: Token must be a
     short-lived token (60 minutes) and in a reasonable timeframe. Check
     your iat and exp values in the JWT claim.".
  9. sub, when given, is --mailbox (case-insensitive): the domain's one
     user. Else 400 invalid_grant "Invalid email or User ID". Without sub
     the token is the service account's own, which Gmail refuses (below).
 10. scope: space-separated, none empty, each a Google scope
     (https://www.googleapis.com/auth/... or https://mail.google.com/).
     Else 400 invalid_scope "Invalid OAuth scope or ID token audience
     provided.".
 11. With sub, the domain-wide delegation grants this client
     https://www.googleapis.com/auth/gmail.send alone (none with
     --delegation-lacks-scope): every scope asked for must be granted. Else
     401 unauthorized_client "Client is unauthorized to retrieve access
     tokens using this method, or client not authorized for any of the
     scopes requested.".
Then 200 {"access_token": "ya29.<random>", "expires_in": 3599,
"token_type": "Bearer"}. /cut/token checks the same and closes the
connection without a byte of reply instead; /silent/token answers nothing
and holds the connection until the client closes it (120 s at most).
Neither issues a token.

POST /gmail/v1/users/{userId}/messages/send is checked in this order, each
refusal with Google's JSON error ({"error": {"code", "message", "errors":
[{"message", "domain", "reason"...}], "status"}}):
  1. Authorization "Bearer <token>": none, 401 "Request is missing required
     authentication credential. ..." (reason required); a token this
     service did not issue, or expired (by the same clock as above), 401
     "Request had invalid authentication credentials. ..." (reason
     authError).
  2. The token was issued for a user (sub): else 400 "Precondition check
     failed." (reason failedPrecondition), as Gmail answers a service
     account's own token. {userId} (URL-decoded) is "me" or that user
     (case-insensitive): else 403 "Delegation denied for <the token's
     user>" (reason forbidden, status PERMISSION_DENIED).
  3. Content-Length given (411), at most 5 MiB (413).
  4. Content-Type application/json and the body a JSON object with "raw",
     a string. A body that is not JSON: 400 "Invalid JSON payload received.
     Unexpected token." (reason parseError); another content type, or no
     "raw": 400 "'raw' RFC822 payload message string or uploading message
     via /upload/* URL required" (reason invalidArgument).
  5. "raw" decodes as base64url or base64, padded or not (as Google's JSON
     reading of bytes takes either). Else 400 "Invalid value at
     'message.raw' (TYPE_BYTES), Base64 decoding failed" (reason invalid).
  6. The message has a To, Cc or Bcc header with an address. Else 400
     "Recipient address required" (reason invalidArgument).
Then the decoded bytes are kept, unchanged, as <--store>/NNNN.eml (0001
first; written whole, then renamed into place) and the answer is 200
{"id", "threadId", "labelIds": ["SENT"]}. Other paths: 404.

Faults: --fault KIND (repeatable) queues faults, each taken by one send
request in order of arrival; POST /control/faults with one KIND a line
replaces the queue (204). The body is always read whole first. KINDs:
  ok                 no fault for this request
  unauthenticated    401 as for an expired token; nothing kept
  delegation-denied  403 "Delegation denied for <--mailbox>" (reason
                     forbidden, status PERMISSION_DENIED); nothing kept
  429[:N]            429 "User-rate limit exceeded." (reason
                     rateLimitExceeded), Retry-After: N if given; nothing kept
  500                500 "Backend Error" (reason backendError); nothing kept
  cut                checked and kept as usual, then the connection is
                     closed without a byte of reply
  silent             checked and kept, then no reply: the connection stays
                     open until the client closes it (120 s at most)

--log gets one line per request, never a whole token or signature:
  "token <path> <HTTP version> alg=<alg> iss=<iss> sub=<sub> scope=<scope>
   aud=<aud> iat=<iat-now> exp=<exp-now> result=<ok|error code>[ mode=<cut|silent>]"
   (iat and exp in seconds from the service's now; "-" for what was not there)
  "send <path> <HTTP version> token=<first 9 characters>... status=<n>[
   reason=<reason>][ fault=<kind>][ raw=<base64url|base64>][ stored=<file>]"
  "faults <kinds>" for the control request; "tls-failed <reason>".

Command line: google-service.py --public-key PEM --client-email EMAIL
  --mailbox ADDRESS --token-host NAME [--token-host NAME...] --tls-cert PEM
  --tls-key PEM --store DIR --log FILE [--clock-offset SECONDS]
  [--delegation-lacks-scope] [--fault KIND...]
"""
import argparse
import base64
import collections
import email.parser
import email.policy
import email.utils
import json
import os
import re
import secrets
import select
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"
GMAIL_SEND = "https://www.googleapis.com/auth/gmail.send"
GOOGLE_SCOPE = re.compile(r"^(https://www\.googleapis\.com/auth/[A-Za-z0-9._/-]+|https://mail\.google\.com/)$")
SEND_PATH = re.compile(r"^/gmail/v1/users/([^/]+)/messages/send$")
TOKEN_PATHS = {"/token": None, "/cut/token": "cut", "/silent/token": "silent"}
TOKEN_LIFETIME_S = 3599
MAX_LIFETIME_S = 3600
SKEW_S = 300
BODY_LIMIT = 5 * 1024 * 1024
SILENT_LIMIT_S = 120
FAULT = re.compile(r"^(ok|unauthenticated|delegation-denied|500|cut|silent|429(?::\d+)?)$")
TIMEFRAME = ("Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. "
             "Check your iat and exp values in the JWT claim.")
UNAUTHORIZED_CLIENT = ("Client is unauthorized to retrieve access tokens using this method, or client not "
                       "authorized for any of the scopes requested.")
MISSING_CREDENTIAL = ("Request is missing required authentication credential. Expected OAuth 2 access token, "
                      "login cookie or other valid authentication credential. See "
                      "https://developers.google.com/identity/sign-in/web/devconsole-project.")
INVALID_CREDENTIAL = ("Request had invalid authentication credentials. Expected OAuth 2 access token, login "
                      "cookie or other valid authentication credential. See "
                      "https://developers.google.com/identity/sign-in/web/devconsole-project.")


def fault_kind(text):
    if not FAULT.match(text):
        raise argparse.ArgumentTypeError(f"unknown fault {text!r}")
    return text


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--public-key", required=True, help="the service account's key (PEM, private or public)")
    p.add_argument("--client-email", required=True, help="the service account: the JWT's iss")
    p.add_argument("--mailbox", required=True, help="the domain's one user: the JWT's sub")
    p.add_argument("--token-host", action="append", required=True, help="a name the token URL may carry")
    p.add_argument("--tls-cert", required=True)
    p.add_argument("--tls-key", required=True)
    p.add_argument("--store", required=True, help="folder for the sent messages")
    p.add_argument("--log", required=True)
    p.add_argument("--clock-offset", type=int, default=0, help="seconds added to this computer's clock")
    p.add_argument("--delegation-lacks-scope", action="store_true",
                   help="the domain-wide delegation does not grant gmail.send")
    p.add_argument("--fault", action="append", type=fault_kind, default=[])
    return p.parse_args()


def read_public_key(path):
    with open(path, "rb") as f:
        pem = f.read()
    if b"PRIVATE KEY" in pem:
        key = serialization.load_pem_private_key(pem, password=None).public_key()
    else:
        key = serialization.load_pem_public_key(pem)
    if not isinstance(key, rsa.RSAPublicKey):
        raise ValueError(f"{path}: not an RSA key")
    return key


class TokenRefusal(Exception):
    def __init__(self, status, error, description):
        super().__init__(description)
        self.status, self.error, self.description = status, error, description


class GmailRefusal(Exception):
    def __init__(self, status, message, reason, state, domain="global", extra=None, detail=None):
        super().__init__(message)
        self.status, self.message, self.reason, self.state = status, message, reason, state
        self.domain, self.extra, self.detail = domain, extra or {}, detail or message

    def body(self):
        detail = {"message": self.detail, "domain": self.domain, "reason": self.reason, **self.extra}
        error = {"code": self.status, "message": self.message, "errors": [detail]}
        if self.state:
            error["status"] = self.state
        return {"error": error}


def unauthenticated():
    return GmailRefusal(401, INVALID_CREDENTIAL, "authError", "UNAUTHENTICATED",
                        extra={"location": "Authorization", "locationType": "header"}, detail="Invalid Credentials")


def unb64url(text):
    if not re.fullmatch(r"[A-Za-z0-9_-]*", text):
        raise ValueError("not base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Service:
    def __init__(self, args):
        self.args = args
        self.public_key = read_public_key(args.public_key)
        self.faults = collections.deque(args.fault)
        self.tokens = {}  # token -> (expiry by the service's clock, sub or None)
        self.stored = 0
        self.lock = threading.Lock()
        self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.context.load_cert_chain(args.tls_cert, args.tls_key)
        self.context.set_alpn_protocols(["http/1.1"])

    def now(self):
        return int(time.time()) + self.args.clock_offset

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

    def issue(self, subject):
        token = "ya29." + secrets.token_urlsafe(48)
        with self.lock:
            self.tokens[token] = (self.now() + TOKEN_LIFETIME_S, subject)
        return token

    def token_subject(self, token):
        """The user a live token acts for (None: the service account itself)."""
        with self.lock:
            expiry, subject = self.tokens.get(token, (0, None))
        if expiry <= self.now():
            raise unauthenticated()
        return subject

    def keep(self, message):
        with self.lock:
            self.stored += 1
            number = self.stored
        name = f"{number:04d}.eml"
        path = os.path.join(self.args.store, name)
        with open(path + ".part", "wb") as f:
            f.write(message)
        os.replace(path + ".part", path)
        return number, name


def read_assertion(assertion):
    """The header, the claims and the signed bytes of a JWT, or a refusal."""
    malformed = TokenRefusal(400, "invalid_grant", "Bad Request")
    parts = assertion.split(".")
    if len(parts) != 3:
        raise malformed
    try:
        header, claims = json.loads(unb64url(parts[0])), json.loads(unb64url(parts[1]))
        signature = unb64url(parts[2])
    except ValueError as e:
        raise malformed from e
    if not isinstance(header, dict) or not isinstance(claims, dict):
        raise malformed
    return header, claims, f"{parts[0]}.{parts[1]}".encode("ascii"), signature


def check_grant(service, path, host_port, header, claims, signed, signature):
    """The subject a token may be issued for, or a refusal, in Google's order."""
    invalid_signature = TokenRefusal(400, "invalid_grant", "Invalid JWT Signature.")
    if header.get("alg") != "RS256" or header.get("typ", "JWT") != "JWT":
        raise invalid_signature
    if claims.get("iss") != service.args.client_email:
        raise TokenRefusal(400, "invalid_grant", "Invalid grant: account not found")
    try:
        service.public_key.verify(signature, signed, padding.PKCS1v15(), hashes.SHA256())
    except InvalidSignature as e:
        raise invalid_signature from e
    audiences = {f"https://{host}:{host_port}{path}" for host in service.args.token_host}
    if claims.get("aud") not in audiences:
        raise TokenRefusal(400, "invalid_grant", "Invalid JWT: Failed audience check.")
    iat, exp, now = claims.get("iat"), claims.get("exp"), service.now()
    whole = all(isinstance(v, int) and not isinstance(v, bool) for v in (iat, exp))
    if not whole or not 0 < exp - iat <= MAX_LIFETIME_S or iat > now + SKEW_S or exp < now - SKEW_S:
        raise TokenRefusal(400, "invalid_grant", TIMEFRAME)
    subject = claims.get("sub")
    if subject is not None and (not isinstance(subject, str)
                                or subject.casefold() != service.args.mailbox.casefold()):
        raise TokenRefusal(400, "invalid_grant", "Invalid email or User ID")
    scope = claims.get("scope")
    scopes = scope.split(" ") if isinstance(scope, str) else []
    if not scopes or not all(GOOGLE_SCOPE.match(s) for s in scopes):
        raise TokenRefusal(400, "invalid_scope", "Invalid OAuth scope or ID token audience provided.")
    granted = set() if service.args.delegation_lacks_scope else {GMAIL_SEND}
    if subject is not None and not set(scopes) <= granted:
        raise TokenRefusal(401, "unauthorized_client", UNAUTHORIZED_CLIENT)
    return subject


def decode_raw(body, content_type):
    """The message's bytes and how "raw" was encoded, or a refusal."""
    raw_required = GmailRefusal(400, "'raw' RFC822 payload message string or uploading message via /upload/* "
                                "URL required", "invalidArgument", "INVALID_ARGUMENT")
    if content_type.split(";")[0].strip().lower() != "application/json":
        raise raw_required
    try:
        request = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise GmailRefusal(400, "Invalid JSON payload received. Unexpected token.", "parseError",
                           "INVALID_ARGUMENT") from e
    raw = request.get("raw") if isinstance(request, dict) else None
    if not isinstance(raw, str) or not raw:
        raise raw_required
    encoding = "base64" if re.search(r"[+/]", raw) else "base64url"
    text = raw.rstrip("=")
    if not re.fullmatch(r"[A-Za-z0-9+/_-]*", text) or re.search(r"[+/]", text) and re.search(r"[_-]", text) \
            or len(text) % 4 == 1:
        raise GmailRefusal(400, "Invalid value at 'message.raw' (TYPE_BYTES), Base64 decoding failed", "invalid",
                           "INVALID_ARGUMENT")
    message = base64.b64decode(text.replace("-", "+").replace("_", "/") + "=" * (-len(text) % 4))
    return message, encoding


def check_recipients(message):
    headers = email.parser.BytesHeaderParser(policy=email.policy.compat32).parsebytes(message)
    fields = [str(v) for name in ("to", "cc", "bcc") for v in headers.get_all(name, [])]
    if not any("@" in address for _, address in email.utils.getaddresses(fields)):
        raise GmailRefusal(400, "Recipient address required", "invalidArgument", "INVALID_ARGUMENT")


# The faults that stand for Gmail's own refusals.
def fault_refusal(kind, mailbox):
    if kind == "unauthenticated":
        return unauthenticated()
    if kind == "delegation-denied":
        return GmailRefusal(403, f"Delegation denied for {mailbox}", "forbidden", "PERMISSION_DENIED")
    if kind == "429":
        return GmailRefusal(429, "User-rate limit exceeded.", "rateLimitExceeded", "RESOURCE_EXHAUSTED",
                            domain="usageLimits")
    if kind == "500":
        return GmailRefusal(500, "Backend Error", "backendError", None)
    return None


def brief(token):
    return token[:9] + "..." if token else "-"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30  # for reading a request
    service = None

    def setup(self):
        # The handshake in the connection's own thread: a client that never
        # completes it holds up nobody else.
        self.request.settimeout(self.timeout)
        self.request = self.service.context.wrap_socket(self.request, server_side=True)
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            self.request.close()  # the TLS socket: socketserver closes only the plain one it took over

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", "application/json; charset=UTF-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-cache, no-store, max-age=0, must-revalidate")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        """The request's body, or None once a refusal went out."""
        length = self.headers.get("Content-Length")
        refusal = None
        if length is None or not length.isdigit() or self.headers.get("Transfer-Encoding"):
            refusal = GmailRefusal(411, "Length Required", "lengthRequired", None)
        elif int(length) > BODY_LIMIT:
            refusal = GmailRefusal(413, "Request Entity Too Large", "uploadTooLarge", None)
        if refusal:
            self.close_connection = True
            self.reply(refusal.status, refusal.body())
            self.service.log(f"{self.command} {self.path} {self.request_version} status={refusal.status}")
            return None
        return self.rfile.read(int(length))

    def do_GET(self):
        self.reply(404, GmailRefusal(404, "Not Found", "notFound", "NOT_FOUND").body())
        self.service.log(f"GET {self.path} {self.request_version} status=404")

    def do_POST(self):
        body = self.read_body()
        if body is None:
            return
        path = urlsplit(self.path).path
        if path == "/control/faults":
            return self.control(body)
        if path in TOKEN_PATHS:
            return self.token(path, body, TOKEN_PATHS[path])
        match = SEND_PATH.match(path)
        if match:
            return self.send(unquote(match.group(1)), body, self.service.next_fault())
        self.reply(404, GmailRefusal(404, "Not Found", "notFound", "NOT_FOUND").body())
        self.service.log(f"POST {self.path} {self.request_version} status=404")

    def control(self, body):
        try:
            kinds = [fault_kind(k) for k in body.decode("ascii").split()]
        except (UnicodeDecodeError, argparse.ArgumentTypeError) as e:
            return self.reply(400, {"error": str(e)})
        self.service.set_faults(kinds)
        self.reply(204, None)

    def token(self, path, body, mode):
        svc = self.service
        form = {k: v[0] for k, v in parse_qs(body.decode("ascii", "replace"), keep_blank_values=True).items()}
        header, claims = {}, {}
        try:
            if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/x-www-form-urlencoded":
                raise TokenRefusal(400, "invalid_request", "Bad Request")
            if form.get("grant_type") != JWT_BEARER:
                raise TokenRefusal(400, "unsupported_grant_type", f"Invalid grant_type: {form.get('grant_type', '')}")
            header, claims, signed, signature = read_assertion(form.get("assertion", ""))
            subject = check_grant(svc, path, self.server.server_address[1], header, claims, signed, signature)
        except TokenRefusal as refusal:
            svc.log(self.token_note(path, header, claims) + f" result={refusal.error}")
            return self.reply(refusal.status, {"error": refusal.error, "error_description": refusal.description})
        if mode:
            svc.log(self.token_note(path, header, claims) + f" result=none mode={mode}")
            return self.hang_up(mode)
        token = svc.issue(subject)
        svc.log(self.token_note(path, header, claims) + " result=ok")
        self.reply(200, {"access_token": token, "expires_in": TOKEN_LIFETIME_S, "token_type": "Bearer"})

    def token_note(self, path, header, claims):
        now = self.service.now()

        def relative(name):
            value = claims.get(name)
            return f"{value - now:+d}" if isinstance(value, int) and not isinstance(value, bool) else "-"

        fields = " ".join(f"{name}={claims.get(name, '-')}" for name in ("iss", "sub", "scope", "aud"))
        return (f"token {path} {self.request_version} alg={header.get('alg', '-')} {fields} "
                f"iat={relative('iat')} exp={relative('exp')}")

    def send(self, user, body, fault):
        svc = self.service
        authorization = self.headers.get("Authorization", "")
        token = authorization[7:].strip() if authorization.startswith("Bearer ") else ""
        note = f"send {self.path} {self.request_version} token={brief(token)}"
        extra = "" if fault == "ok" else f" fault={fault}"
        kind, _, seconds = fault.partition(":")
        refusal = fault_refusal(kind, svc.args.mailbox)
        if refusal:
            self.reply(refusal.status, refusal.body(), [("Retry-After", seconds)] if seconds else [])
            return svc.log(f"{note} status={refusal.status} reason={refusal.reason}{extra}")
        try:
            message, encoding = self.checked(token, user, body)
        except GmailRefusal as refusal:
            self.reply(refusal.status, refusal.body())
            return svc.log(f"{note} status={refusal.status} reason={refusal.reason}{extra}")
        number, name = svc.keep(message)
        svc.log(f"{note} status=200{extra} raw={encoding} stored={name}")
        if fault == "ok":
            ident = f"18c{number:013x}"
            return self.reply(200, {"id": ident, "threadId": ident, "labelIds": ["SENT"]})
        self.hang_up(kind)

    def checked(self, token, user, body):
        """The sent message's bytes, when the request passes Gmail's checks."""
        if not token:
            raise GmailRefusal(401, MISSING_CREDENTIAL, "required", "UNAUTHENTICATED",
                               extra={"location": "Authorization", "locationType": "header"}, detail="Login Required.")
        subject = self.service.token_subject(token)
        if subject is None:
            raise GmailRefusal(400, "Precondition check failed.", "failedPrecondition", "FAILED_PRECONDITION")
        if user != "me" and user.casefold() != subject.casefold():
            raise fault_refusal("delegation-denied", subject)
        message, encoding = decode_raw(body, self.headers.get("Content-Type", ""))
        check_recipients(message)
        return message, encoding

    def hang_up(self, kind):
        # "cut" closes at once; "silent" waits for the client to go.
        self.close_connection = True
        if kind == "silent":
            select.select([self.request], [], [], SILENT_LIMIT_S)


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
