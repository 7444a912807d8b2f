#!/usr/bin/python3
"""The mail server of the round-trip benchmark: STARTTLS required, AUTH only
inside TLS, PIPELINING announced. Loopback only; run by Debian's python3
(python3-aiosmtpd).

Prints "PORT <n>" (flushed) once it listens. Appends one line per delivered
mail to --delivery-log: "delivered <mechanism that logged in, or none>
<bytes>", so that the benchmark counts only orders that arrived.

Takes mail for the --auth-user mailbox only. AUTH is offered but not required: a client that sends no AUTH (today's
program in front of a server without LOGIN) still delivers, and the log
says it did so without logging in.
"""
import argparse
import asyncio
import ipaddress
import logging
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

MECHANISMS = ("LOGIN", "PLAIN")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    p.add_argument("--port", type=int, default=0, help="0: any free port")
    p.add_argument("--tls-cert", required=True, help="server certificate (PEM)")
    p.add_argument("--tls-key", required=True, help="its private key (PEM)")
    p.add_argument("--auth-user", required=True, help="the user AUTH accepts")
    p.add_argument("--auth-password-file", required=True, help="file whose first line is the password")
    p.add_argument("--mechanisms", default="LOGIN,PLAIN", help="AUTH mechanisms offered (LOGIN, PLAIN)")
    p.add_argument("--delivery-log", required=True, help="append a line per delivered mail")
    return p.parse_args()


def main():
    args = parse_args()
    try:
        if not ipaddress.ip_address(args.host).is_loopback:
            raise ValueError
    except ValueError:
        sys.exit("starttls-auth-server: --host must be a loopback address")
    offered = [m.strip().upper() for m in args.mechanisms.split(",") if m.strip()]
    if not offered or any(m not in MECHANISMS for m in offered):
        sys.exit("starttls-auth-server: --mechanisms takes LOGIN and/or PLAIN")
    with open(args.auth_password_file, "rb") as f:
        password = f.readline().rstrip(b"\r\n")
    user = args.auth_user.encode()

    tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls_context.load_cert_chain(args.tls_cert, args.tls_key)
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    delivery_log = open(args.delivery_log, "a", buffering=1)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
        if ok:
            session.bench_mechanism = mechanism
        return AuthResult(success=ok)

    class Handler:
        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            # With this hook aiosmtpd leaves the client's name unset, and
            # would then refuse MAIL and AUTH with "503 send EHLO first".
            session.host_name = hostname
            # RFC 2920: the client may send a group of commands in one
            # write. aiosmtpd reads one line at a time from its stream and
            # answers each in turn, so a group is answered in order as the
            # RFC asks; it only never says it does.
            return responses[:-1] + ["250-PIPELINING", responses[-1]]

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            # Mail only for the maker's mailbox, as a submission server for
            # it would: a refused recipient in a pipelined group can be seen.
            if address.lower() != args.auth_user.lower():
                return "550 5.1.1 <%s>: no such mailbox here" % address
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            mechanism = getattr(session, "bench_mechanism", None) if session.authenticated else None
            delivery_log.write("delivered %s %d\n" % (mechanism or "none", len(envelope.original_content)))
            return "250 OK"

    def factory():
        return SMTP(Handler(), hostname="bench.localhost", tls_context=tls_context, require_starttls=True,
                    authenticator=authenticator, auth_require_tls=True, auth_required=False,
                    auth_exclude_mechanism=[m for m in MECHANISMS if m not in offered])

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(factory, host=args.host, port=args.port)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        async with server:
            await server.serve_forever()

    try:
        asyncio.run(serve())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
