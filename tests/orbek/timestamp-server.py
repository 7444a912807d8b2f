#!/usr/bin/env python3
"""A timestamp server (RFC 3161 over HTTP) on loopback for the signing test.

Each POSTed timestamp query is answered by `openssl ts -reply` with the
given TSA certificate and key. Prints "PORT <n>" once it listens; runs
until killed.

Usage: timestamp-server.py --cert TSA.pem --key TSA.key --work DIR
"""

import argparse
import http.server
import pathlib
import subprocess
import sys
import tempfile

CONFIG = """[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {serial}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha1
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    args = parser.parse_args()
    args.work.mkdir(parents=True, exist_ok=True)
    (args.work / "serial").write_text("01\n")
    config = args.work / "tsa.cnf"
    config.write_text(CONFIG.format(serial=args.work / "serial"))

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            with tempfile.NamedTemporaryFile(dir=args.work) as query:
                query.write(self.rfile.read(min(length, 1 << 16)))
                query.flush()
                reply = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", str(config), "-queryfile", query.name,
                     "-inkey", args.key, "-signer", args.cert, "-out", "-"],
                    capture_output=True, check=False)
            if reply.returncode != 0:
                sys.stderr.write(reply.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply.stdout)))
            self.end_headers()
            self.wfile.write(reply.stdout)

        def log_message(self, format, *values):  # noqa: A002 (the base class's name)
            sys.stderr.write("timestamp-server: " + format % values + "\n")

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
