#!/usr/bin/python3
"""An office's web proxy for the tests: Debian's Squid, on a free loopback
port, with a private configuration (squid.conf.in beside this file).

Squid resolves only the names given with --host (default graph.test and
login.test), all to 127.0.0.1, from a hosts file of its own, so a client
reaches those services through the proxy or not at all. It opens tunnels
(CONNECT) only to the ports given with --allow-port, as an office's proxy
opens them only to 443. With --login-file (one line "user:password") it asks
for a login (Basic, checked by Squid's basic_ncsa_auth) and answers 407
without one.

Everything goes into --dir: squid.conf, squid-hosts, squid-passwd, and
squid-run/ with Squid's cache.log, its pid file and access.log (one line a
request, when it ends: "<result>/<status> <method> <URL> <login or ->").
Run as root (as CI does), Squid works as the user "proxy": --dir is then
opened to others for passing through (0711) and squid-run/ is proxy's.

Prints "PORT <n>" (flushed) once Squid accepts connections there, then
runs until it gets SIGTERM, SIGINT or SIGHUP, or its parent ends, and
stops Squid and its helpers (Squid runs in a session of its own). Squid
ending by itself ends this program with status 1.
"""
import argparse
import ctypes
import os
import pwd
import re
import signal
import socket
import subprocess
import sys
import time

SQUID = "/usr/sbin/squid"
NCSA_AUTH = "/usr/lib/squid/basic_ncsa_auth"
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "squid.conf.in")
START_TIMEOUT_S = 15
PR_SET_PDEATHSIG = 1


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir", required=True)
    p.add_argument("--allow-port", type=int, action="append", required=True)
    p.add_argument("--host", action="append", help="a name that resolves to 127.0.0.1 (repeatable)")
    p.add_argument("--login-file", help='one line "user:password": ask for that login')
    return p.parse_args()


def end_with_parent():
    """SIGTERM when the process that started this one ends, however."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def squid_child():
    # Squid gets the signals this program waits for, not blocked. (Its end
    # with this program lasts only until it changes its user, as Linux has it.)
    signal.pthread_sigmask(signal.SIG_SETMASK, set())
    end_with_parent()


def fill(template, values):
    def value(match):
        if match.group(1) not in values:
            raise SystemExit(f"{TEMPLATE}: unknown placeholder {match.group(0)}")
        return values[match.group(1)]
    return re.sub(r"@([A-Z_]+)@", value, template)


def write(path, text, mode=0o644, group=None):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)
    if group is not None:
        os.chown(path, 0, group)


def password_file(args, run_as):
    """Squid's login lines: the user and a SHA-512 crypt(3) hash of the password."""
    with open(args.login_file, encoding="utf-8") as f:
        user, _, password = f.readline().rstrip("\r\n").partition(":")
    hashed = subprocess.run(["/usr/bin/openssl", "passwd", "-6", "-stdin"], input=password, capture_output=True,
                            text=True, check=True).stdout.strip()
    path = os.path.join(args.dir, "squid-passwd")
    write(path, f"{user}:{hashed}\n", 0o640, run_as.pw_gid if os.geteuid() == 0 else None)
    return path


def access_rules(args, run_as):
    if not args.login_file:
        return "http_access allow localhost"
    return "\n".join([
        f"auth_param basic program {NCSA_AUTH} {password_file(args, run_as)}",
        "auth_param basic realm orbek test proxy",
        "auth_param basic children 1 startup=1 idle=1",
        "acl office_login proxy_auth REQUIRED",
        "http_access allow localhost office_login",
    ])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Squid:
    def __init__(self, args):
        if not os.access(SQUID, os.X_OK):
            raise SystemExit(f"{SQUID} not found (scripts/install-deps.sh test installs squid)")
        self.args = args
        self.run = os.path.join(args.dir, "squid-run")
        self.conf = os.path.join(args.dir, "squid.conf")
        self.process = None
        root = os.geteuid() == 0
        run_as = pwd.getpwnam("proxy") if root else pwd.getpwuid(os.geteuid())
        if root:
            os.chmod(args.dir, 0o711)
        os.makedirs(self.run, mode=0o700, exist_ok=True)
        if root:
            os.chown(self.run, run_as.pw_uid, run_as.pw_gid)
        hosts = os.path.join(args.dir, "squid-hosts")
        write(hosts, "127.0.0.1 localhost " + " ".join(args.host or ["graph.test", "login.test"]) + "\n")
        with open(TEMPLATE, encoding="utf-8") as f:
            self.template = f.read()
        self.values = {"RUN": self.run, "USER": run_as.pw_name, "HOSTS": hosts,
                       "PORTS": " ".join(str(p) for p in args.allow_port), "ACCESS": access_rules(args, run_as)}

    def start(self, port):
        """True once Squid accepts connections on port; False when the port
        was taken; SystemExit on any other failure."""
        write(self.conf, fill(self.template, dict(self.values, PORT=str(port))))
        log = os.path.join(self.run, "cache.log")
        before = len(read(log))
        with open(os.path.join(self.run, "squid.out"), "ab") as out:
            self.process = subprocess.Popen([SQUID, "-N", "-f", self.conf], stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=out, start_new_session=True, preexec_fn=squid_child)
        listening = re.compile(r"Accepting HTTP Socket connections at .*local=127\.0\.0\.1:%d\b" % port)
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline and self.process.poll() is None:
            if listening.search(read(log)[before:]):
                return True
            time.sleep(0.02)
        said = read(log)[before:] + read(os.path.join(self.run, "squid.out"))
        self.stop()
        if "Address already in use" in said:
            return False
        raise SystemExit(f"squid did not come up on 127.0.0.1:{port} within {START_TIMEOUT_S} s:\n{said}")

    def stop(self):
        # At once, with its helpers: Squid has written each log line as it
        # went (buffered_logs off) and keeps no cache, so nothing is lost,
        # and its orderly shutdown takes two seconds for each test.
        if not self.process or self.process.poll() is not None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


def main():
    args = parse_args()
    end_with_parent()
    ending = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGCHLD}
    signal.pthread_sigmask(signal.SIG_BLOCK, ending)
    squid = Squid(args)
    try:
        # Another program may take the probed port before Squid binds it.
        for _ in range(3):
            port = free_port()
            if squid.start(port):
                break
        else:
            raise SystemExit("squid: no free port after three tries")
        print(f"PORT {port}", flush=True)
        while squid.process.poll() is None:
            if signal.sigwait(ending) != signal.SIGCHLD:
                return 0
        print(f"squid ended by itself (status {squid.process.returncode}):\n"
              + read(os.path.join(squid.run, "cache.log"))[-4000:], file=sys.stderr)
        return 1
    finally:
        squid.stop()


if __name__ == "__main__":
    sys.exit(main())
