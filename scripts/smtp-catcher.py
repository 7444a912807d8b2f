#!/usr/bin/python3
"""A small local SMTP server that keeps what it receives, for the tests, the
benchmark and the demo. Loopback only.

Prints "PORT <n>" (flushed) once it listens. Each message is written to
--out-dir as <n>.eml: the bytes exactly as received after dot-unstuffing.
"""
import argparse
import asyncio
import ipaddress
import logging
import os
import ssl
import sys
import time
from base64 import b64decode

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    p.add_argument("--port", type=int, default=0, help="0: any free port")
    p.add_argument("--auth-user", help="require AUTH with this user name")
    p.add_argument("--auth-password-file", help="file holding the required password")
    p.add_argument("--auth-optional", action="store_true",
                   help="offer AUTH but take mail without it too (a server that trusts its own mailbox)")
    p.add_argument("--auth-mechanisms", default="LOGIN PLAIN",
                   help="the AUTH mechanisms offered, of LOGIN, PLAIN and XOAUTH2 (whose bearer token is "
                        "--auth-password-file's); default: LOGIN PLAIN")
    p.add_argument("--tls-cert", help="offer STARTTLS with this certificate (PEM)")
    p.add_argument("--tls-key", help="private key of --tls-cert (PEM)")
    p.add_argument("--tls-on-connect", action="store_true",
                   help="speak TLS from the first byte (as on port 465) instead of offering STARTTLS")
    p.add_argument("--pipelining", action="store_true",
                   help="offer PIPELINING (RFC 2920); commands that come together are answered in order")
    p.add_argument("--out-dir", help="folder for received messages (.eml)")
    p.add_argument("--command-log", help="append the commands received (AUTH data left out)")
    p.add_argument("--timing-log", help="append milliseconds from connect to QUIT, one line a session")
    p.add_argument("--reply-delay-ms", type=int, default=0, help="delay before every reply")
    return p.parse_args()


def main():
    args = parse_args()
    try:
        if not ipaddress.ip_address(args.host).is_loopback:
            raise ValueError
    except ValueError:
        sys.exit("smtp-catcher: --host must be a loopback address")
    if bool(args.auth_user) != bool(args.auth_password_file):
        sys.exit("smtp-catcher: --auth-user and --auth-password-file go together")
    offered = set(args.auth_mechanisms.upper().replace(",", " ").split())
    if not offered or not offered <= {"LOGIN", "PLAIN", "XOAUTH2"}:
        sys.exit("smtp-catcher: --auth-mechanisms takes LOGIN, PLAIN and XOAUTH2")
    if bool(args.tls_cert) != bool(args.tls_key):
        sys.exit("smtp-catcher: --tls-cert and --tls-key go together")
    if args.tls_on_connect and not args.tls_cert:
        sys.exit("smtp-catcher: --tls-on-connect needs --tls-cert and --tls-key")

    password = None
    if args.auth_password_file:
        with open(args.auth_password_file, "rb") as f:
            password = f.read().rstrip(b"\r\n")

    tls_context = None
    if args.tls_cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.tls_cert, args.tls_key)

    if args.out_dir:
        os.makedirs(args.out_dir, exist_ok=True)

    command_log = open(args.command_log, "a", buffering=1, encoding="utf-8") if args.command_log else None
    timing_log = open(args.timing_log, "a", buffering=1) if args.timing_log else None

    def note_command(line):
        if command_log:
            command_log.write(line + "\n")

    if command_log:
        # aiosmtpd reports each command line at INFO as "%r >> %r"; the
        # answers to an AUTH challenge are never reported there.
        class CommandLogHandler(logging.Handler):
            def emit(self, record):
                if record.msg == "%r >> %r" and len(record.args) == 2:
                    line = record.args[1]
                    if isinstance(line, bytes):
                        line = line.decode("utf-8", "replace")
                    note_command(line)

        logger = logging.getLogger("mail.log")
        logger.setLevel(logging.INFO)
        logger.addHandler(CommandLogHandler())
        logger.propagate = False
    else:
        logging.getLogger("mail.log").setLevel(logging.CRITICAL)

    counter = {"n": 0}

    class Handler:
        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            session.host_name = hostname
            if args.pipelining:
                responses.insert(1, "250-PIPELINING")
            return responses

        async def handle_DATA(self, server, session, envelope):
            if args.out_dir:
                counter["n"] += 1
                path = os.path.join(args.out_dir, "%d.eml" % counter["n"])
                tmp = path + ".part"
                with open(tmp, "wb") as f:
                    f.write(envelope.original_content)
                os.replace(tmp, path)
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.auth_user.encode()
              and auth_data.password == password)
        # handled=False: aiosmtpd then answers a refusal with its 535; by
        # default it takes the reply as sent already and says nothing.
        return AuthResult(success=ok, handled=False)

    delay = args.reply_delay_ms / 1000.0

    class CatcherSMTP(SMTP):
        def connection_made(self, transport):
            if not hasattr(self, "_catcher_t0"):
                self._catcher_t0 = time.monotonic()
            if args.tls_on_connect:
                ssl_object = transport.get_extra_info("ssl_object")
                note_command("TLS-ON-CONNECT " + (ssl_object.version() if ssl_object else "none"))
            super().connection_made(transport)

        def note_quit(self):
            if timing_log and not getattr(self, "_catcher_quit", False):
                timing_log.write("%.3f\n" % ((time.monotonic() - self._catcher_t0) * 1000.0))
            self._catcher_quit = True

        async def smtp_QUIT(self, arg):
            self.note_quit()
            await super().smtp_QUIT(arg)

        def eof_received(self):
            # A client may send QUIT and close at once (over TLS the two
            # often come in one read); aiosmtpd stops its reader at the end
            # before reading the buffered line. Note the QUIT all the same.
            reader = getattr(self, "_reader", None)
            pending = bytes(getattr(reader, "_buffer", b"")) if reader is not None else b""
            if not getattr(self, "_catcher_quit", False):
                for line in pending.split(b"\r\n"):
                    if line.strip().upper() == b"QUIT":
                        note_command("QUIT")
                        self.note_quit()
                        break
            return super().eof_received()

        async def auth_XOAUTH2(self, _, args):
            # Google's and Microsoft's XOAUTH2: base64 of "user=" the
            # mailbox, ^A, "auth=Bearer " the token, ^A ^A. A refused token
            # gets 535 at once, without the error challenge.
            if len(args) != 2:
                await self.push("501 5.5.2 XOAUTH2 needs its initial response")
                return AuthResult(success=False, handled=True)
            try:
                fields = b64decode(args[1], validate=True).split(b"\x01")
            except ValueError:
                await self.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
            if (len(fields) != 4 or fields[2:] != [b"", b""] or not fields[0].startswith(b"user=")
                    or not fields[1].startswith(b"auth=Bearer ")):
                await self.push("501 5.5.2 Not an XOAUTH2 initial response")
                return AuthResult(success=False, handled=True)
            return self._authenticate("XOAUTH2", LoginPassword(fields[0][5:], fields[1][12:]))

        async def push(self, status):
            if delay:
                await asyncio.sleep(delay)
            await super().push(status)

    def factory():
        starttls_context = None if args.tls_on_connect else tls_context
        kwargs = dict(tls_context=starttls_context, hostname="catcher.localhost")
        if args.auth_user:
            kwargs.update(auth_required=not args.auth_optional, auth_require_tls=False, authenticator=authenticator,
                          auth_exclude_mechanism=sorted({"LOGIN", "PLAIN", "XOAUTH2"} - offered))
        return CatcherSMTP(Handler(), **kwargs)

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(factory, host=args.host, port=args.port,
                                          ssl=tls_context if args.tls_on_connect else None)
        port = server.sockets[0].getsockname()[1]
        print("PORT %d" % port, flush=True)
        async with server:
            await server.serve_forever()

    try:
        asyncio.run(serve())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
