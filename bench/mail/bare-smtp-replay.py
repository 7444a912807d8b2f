#!/usr/bin/python3
"""The floor of the mail benchmark: a bare socket that replays the commands
orbek's SMTP client sends, waiting for each reply, with nothing else.

Usage: bare-smtp-replay.py PORT COUNT COMMANDS DATA
  COMMANDS  the command lines, one a line, as the server logged them from
            our client (EHLO ..., RSET, MAIL FROM:..., RCPT TO:..., DATA, QUIT)
  DATA      the bytes that follow the 354 reply: the dot-stuffed mail and
            the final ".\\r\\n"
Sends COUNT exchanges to 127.0.0.1:PORT, one connection each. As our client
does, QUIT's reply is not awaited; the connection is then closed.
"""
import socket
import sys


def read_reply(f):
    """Reads one reply (all its lines); returns its code."""
    while True:
        line = f.readline()
        if len(line) < 4 or not line.endswith(b"\r\n"):
            raise SystemExit("bare-smtp-replay: connection ended in a reply: %r" % line)
        if line[3:4] != b"-":
            return int(line[:3])


def exchange(port, commands, data):
    with socket.create_connection(("127.0.0.1", port)) as s:
        f = s.makefile("rb")
        if read_reply(f) != 220:
            raise SystemExit("bare-smtp-replay: no greeting")
        for command in commands:
            s.sendall(command + b"\r\n")
            if command == b"QUIT":
                break
            code = read_reply(f)
            if command == b"DATA":
                if code != 354:
                    raise SystemExit("bare-smtp-replay: DATA answered %d" % code)
                s.sendall(data)
                code = read_reply(f)
            if code >= 400:
                raise SystemExit("bare-smtp-replay: %r answered %d" % (command, code))
        f.close()
        s.shutdown(socket.SHUT_WR)
        while s.recv(4096):
            pass


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    port, count = int(sys.argv[1]), int(sys.argv[2])
    with open(sys.argv[3], "rb") as f:
        commands = [line.rstrip(b"\r\n") for line in f if line.strip()]
    if not commands or commands[-1] != b"QUIT" or b"DATA" not in commands:
        raise SystemExit("bare-smtp-replay: %s must hold the commands up to QUIT" % sys.argv[3])
    with open(sys.argv[4], "rb") as f:
        data = f.read()
    for _ in range(count):
        exchange(port, commands, data)


if __name__ == "__main__":
    main()
