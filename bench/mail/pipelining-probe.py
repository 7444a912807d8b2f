#!/usr/bin/python3
"""Checks that the benchmark's server answers pipelined commands (RFC 2920)
as a client that pipelines expects: one reply per command, in order, each
the reply that command gets when sent alone. Sends no order of the
program's; its mail goes to the server like any other.

    pipelining-probe.py PORT CA_FILE USER PASSWORD_FILE

Over STARTTLS (verified against CA_FILE) it sends, each group in one write:
  RSET, AUTH PLAIN with its initial response, MAIL FROM, RCPT TO (twice: the
  mailbox and one the server refuses), DATA;  then the message and QUIT.
The client waits 8 times (connect, greeting, EHLO, STARTTLS, TLS 1.3
handshake, EHLO, the group, "." with QUIT): a known count for the relay.
Prints the replies; exits 1 when a code is not the expected one, or when
PIPELINING is not offered.
"""
import base64
import socket
import ssl
import sys


def read_reply(stream):
    """One reply (all its lines); returns (code, text)."""
    lines = []
    while True:
        line = stream.readline()
        if not line:
            raise ConnectionError("the server closed the connection")
        lines.append(line.decode("utf-8", "replace").rstrip("\r\n"))
        if len(line) < 4 or line[3:4] != b"-":
            return int(lines[-1][:3]), lines


def expect(stream, codes, sent):
    ok = True
    for code, command in zip(codes, sent):
        got, lines = read_reply(stream)
        mark = "ok" if got == code else "EXPECTED %d" % code
        print("  %-30s -> %s  [%s]" % (command, lines[-1], mark))
        ok = ok and got == code
    return ok


def main():
    port, ca_file, user, password_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    with open(password_file, "rb") as f:
        password = f.readline().rstrip(b"\r\n")

    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    stream = raw.makefile("rb")
    ok = expect(stream, [220], ["(greeting)"])
    raw.sendall(b"EHLO [127.0.0.1]\r\n")
    ok &= expect(stream, [250], ["EHLO"])
    raw.sendall(b"STARTTLS\r\n")
    ok &= expect(stream, [220], ["STARTTLS"])

    context = ssl.create_default_context(cafile=ca_file)
    tls = context.wrap_socket(raw, server_hostname="127.0.0.1")
    stream = tls.makefile("rb")
    tls.sendall(b"EHLO [127.0.0.1]\r\n")
    code, lines = read_reply(stream)
    offered = [l[4:].upper() for l in lines]
    print("  EHLO (inside TLS) offers: %s" % ", ".join(offered[1:]))
    ok &= code == 250 and "PIPELINING" in offered

    plain = base64.b64encode(b"\0" + user.encode() + b"\0" + password).decode()
    group = ["RSET", "AUTH PLAIN " + plain, "MAIL FROM:<%s>" % user, "RCPT TO:<%s>" % user,
             "RCPT TO:<nobody@zev.test>", "DATA"]
    tls.sendall("".join(c + "\r\n" for c in group).encode())
    shown = ["RSET", "AUTH PLAIN (initial response)"] + group[2:]
    ok &= expect(stream, [250, 235, 250, 250, 550, 354], shown)
    tls.sendall(b"Subject: pipelining probe\r\n\r\nprobe\r\n.\r\nQUIT\r\n")
    ok &= expect(stream, [250, 221], [".", "QUIT"])
    tls.close()
    print("  pipelined groups answered one reply per command, in order: %s" % ("yes" if ok else "NO"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
