#!/usr/bin/python3
"""Runs host programs for a test that runs under Wine: Wine cannot start
the host's own programs (Python for the mail catcher, openssl), so the test
asks this broker on loopback instead.

Prints "PORT <n>" (flushed) once it listens on 127.0.0.1. Every request is
one line of JSON: {"token": ..., "argv": [...], "mode": "run" | "serve"}.
The token must be the one in ORBEK_TEST_HOST_BROKER_TOKEN, and argv[0] one
of the allowed programs.
  run    runs the program to its end (at most 120 s) and answers one line
         {"exit": n, "stdout": base64, "stderr": base64}.
  serve  starts the program, answers {"line": <its first line of output>}
         (or {"exit": n, "stderr": ...} if it ended first), and ends it
         when the test closes the connection.
"""
import base64
import json
import os
import socket
import subprocess
import sys
import threading

ALLOWED = {"python3": "/usr/bin/python3", "openssl": "/usr/bin/openssl"}


def b64(data):
    return base64.b64encode(data).decode("ascii")


def answer(conn, obj):
    conn.sendall((json.dumps(obj) + "\n").encode("utf-8"))


def run(conn, argv):
    try:
        p = subprocess.run(argv, capture_output=True, timeout=120)
        answer(conn, {"exit": p.returncode, "stdout": b64(p.stdout), "stderr": b64(p.stderr)})
    except subprocess.TimeoutExpired:
        answer(conn, {"exit": -1, "stdout": "", "stderr": b64(b"timed out")})


def serve(conn, argv):
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        line = p.stdout.readline()
        if not line:
            p.wait(timeout=10)
            answer(conn, {"exit": p.returncode, "stderr": b64(p.stderr.read())})
            return
        answer(conn, {"line": line.decode("utf-8", "replace").strip()})
        while conn.recv(4096):  # until the test closes the connection
            pass
    finally:
        p.terminate()
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()


def handle(conn, token):
    with conn:
        request = json.loads(conn.makefile("rb").readline() or b"{}")
        argv = request.get("argv") or [""]
        if request.get("token") != token or argv[0] not in ALLOWED:
            answer(conn, {"exit": -1, "stderr": b64(b"refused by the host broker")})
            return
        argv = [ALLOWED[argv[0]]] + [str(a) for a in argv[1:]]
        (serve if request.get("mode") == "serve" else run)(conn, argv)


def main():
    token = os.environ["ORBEK_TEST_HOST_BROKER_TOKEN"]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print("PORT %d" % server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn, token), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
