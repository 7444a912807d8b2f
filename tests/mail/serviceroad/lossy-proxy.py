#!/usr/bin/python3
"""A proxy in front of the order service that loses answers.

Every request is read whole and passed on to the service at
127.0.0.1:UPSTREAM; the service's answer is read whole. For the first
LOSE requests that answer never reaches the client: the connection is
closed without a word (--lose-as cut) or answered with a gateway's error
(--lose-as 502, 504, 500) as a reverse proxy whose upstream timed out
would. Later answers go through unchanged.

Each request is logged as one line "METHOD PATH KEY ANSWER" to --log,
where ANSWER is the service's status and "lost" when it was lost. The
port it listens on (loopback) is printed as "listening PORT".
"""

import argparse
import socket
import socketserver
import sys
import threading


def read_message(stream):
    """Reads one HTTP message (head and Content-Length body); None at EOF."""
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = stream.recv(1)
        if not chunk:
            return None
        head += chunk
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    body = b""
    while len(body) < length:
        chunk = stream.recv(length - len(body))
        if not chunk:
            break
        body += chunk
    return head, body


def header(head, wanted):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == wanted:
            return value.strip().decode("latin-1")
    return "-"


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        request = read_message(self.request)
        if request is None:
            return
        head, body = request
        with server.lock:
            server.count += 1
            lose = server.count <= server.lose
        upstream = socket.create_connection(("127.0.0.1", server.upstream))
        upstream.sendall(head + body)
        answer = read_message(upstream)
        upstream.close()
        status = answer[0].split(b" ")[1].decode("latin-1") if answer else "none"
        first = head.split(b"\r\n")[0].decode("latin-1").split(" ")
        with server.lock:
            server.log.write("%s %s %s %s\n" % (first[0], first[1], header(head, b"idempotency-key"),
                                                "lost" if lose else status))
            server.log.flush()
        if lose:
            if server.lose_as != "cut":
                reason = {"500": "Internal Server Error", "502": "Bad Gateway", "504": "Gateway Timeout"}
                self.request.sendall(("HTTP/1.1 %s %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                      % (server.lose_as, reason[server.lose_as])).encode("latin-1"))
            return
        if answer:
            self.request.sendall(answer[0] + answer[1])


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--lose", type=int, default=1)
    parser.add_argument("--lose-as", choices=["cut", "500", "502", "504"], default="cut")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.upstream = args.upstream
    server.lose = args.lose
    server.lose_as = args.lose_as
    server.count = 0
    server.lock = threading.Lock()
    server.log = open(args.log, "a", encoding="utf-8")
    print("listening %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
