#!/usr/bin/python3
"""The service's package run as its systemd unit would run it, without
systemd (which does not run here): this build's package is unpacked into a
temporary root, and the program started with the unit's ExecStart= line
(its absolute paths taken inside that root), with $STATE_DIRECTORY and
$CREDENTIALS_DIRECTORY as the unit's StateDirectory= and LoadCredential=
would give them, and the unit's UMask=. The packaged configuration is used
as shipped, but for Listen, which takes a free loopback port.

It must come up, take an order (201), keep it in $STATE_DIRECTORY's spool,
stop on SIGTERM with 0, and list the order with --list.

Usage: service-unit-run.py CPACK_SERVICE_CONFIG
"""
import http.client
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

UNIT = "lib/systemd/system/orbek-order-service.service"
CONFIG = "etc/orbek/order-service.ini"
ORDER = {"referenceNumber": "12345", "programs": "ZEV Muhasebe", "name": "Ayşe Yılmaz",
         "landline": "0212 1234567", "mobile": "0532 1234567", "fax": "            ",
         "email": "ayse@example.com"}
# Only how long to wait for a program that hangs; nothing here is timed.
START_WAIT_S = 30


def fail(text):
    print(f"FAIL {text}")
    sys.exit(1)


def unit_settings(path):
    """The [Service] lines of the unit, as (key, value) pairs in order."""
    settings = []
    section = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line:
                key, _, value = line.partition("=")
                settings.append((key.strip(), value.strip()))
    return settings


def one(settings, key):
    values = [v for k, v in settings if k == key]
    if len(values) != 1:
        fail(f"the unit has {len(values)} {key}= lines, not one")
    return values[0]


def inside(root, argument):
    """An absolute path the package holds, taken inside the unpacked root."""
    if argument.startswith("/") and os.path.exists(root + argument):
        return root + argument
    return argument


def listen_on_free_port(config):
    with open(config, encoding="utf-8") as f:
        text = f.read()
    if not re.search(r"^\[OrderService\]$", text, re.M):
        fail("the packaged configuration has no [OrderService]")
    text = re.sub(r"^;?Listen=.*\n", "", text, flags=re.M)
    text = text.replace("[OrderService]\n", "[OrderService]\nListen=127.0.0.1:0\n", 1)
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)


def request(port, method, path, body=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request(method, path, body=body, headers=headers or {})
    reply = connection.getresponse()
    data = reply.read()
    connection.close()
    return reply.status, data


def main():
    config = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        cpack = subprocess.run(["cpack", "--config", config, "-B", f"{work}/cpack"], capture_output=True, text=True)
        if cpack.returncode != 0:
            print(cpack.stdout + cpack.stderr)
            fail("cpack")
        debs = [f for f in os.listdir(f"{work}/cpack") if f.startswith("orbek-order-service_") and f.endswith(".deb")]
        if len(debs) != 1:
            fail(f"cpack made {len(debs)} service packages")
        root = f"{work}/root"
        subprocess.run(["dpkg-deb", "-x", f"{work}/cpack/{debs[0]}", root], check=True)

        settings = unit_settings(f"{root}/{UNIT}")
        command = [inside(root, a) for a in shlex.split(one(settings, "ExecStart"))]
        if not command[0].startswith(root + "/"):
            fail(f"the unit's program {command[0]} is not in the package")
        print("ExecStart:", one(settings, "ExecStart"))
        if f"{root}/{CONFIG}" not in command:
            fail(f"the unit does not start the program with /{CONFIG}")
        listen_on_free_port(f"{root}/{CONFIG}")

        # As systemd would: the state folder by its name, each credential
        # by its id (a stand-in password for the one the account uses).
        state = f"{work}/var/lib/{one(settings, 'StateDirectory')}"
        os.makedirs(state, mode=0o700)
        credentials = f"{work}/credentials"
        os.makedirs(credentials)
        ids = [v.partition(":")[0] for k, v in settings if k == "LoadCredential"]
        if "mail-password" not in ids:
            fail(f"the unit loads no mail-password credential: {ids}")
        with open(f"{credentials}/mail-password", "w", encoding="utf-8") as f:
            f.write("not-the-real-password\n")
        os.chmod(f"{credentials}/mail-password", 0o400)
        os.chmod(credentials, 0o500)
        environment = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "STATE_DIRECTORY": state,
                       "CREDENTIALS_DIRECTORY": credentials}
        umask = int(one(settings, "UMask"), 8)

        service = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, preexec_fn=lambda: os.umask(umask))
        try:
            said = ""
            port = None
            deadline = time.monotonic() + START_WAIT_S
            while port is None and time.monotonic() < deadline:
                line = service.stderr.readline()
                if not line:
                    break
                said += line
                match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
                if match:
                    port = int(match.group(1))
            if port is None:
                service.kill()
                fail("the service did not come up:\n" + said + service.stderr.read())
            print(said, end="")

            status, body = request(port, "POST", "/v1/orders", json.dumps(ORDER).encode(),
                                   {"Content-Type": "application/json", "Idempotency-Key": "unit-run-1"})
            if status != 201:
                fail(f"the order was answered {status}: {body!r}")
            order = json.loads(body)["order"]
            print(f"order {order}: 201")
            status, body = request(port, "GET", "/healthz")
            if status != 200:
                fail(f"/healthz answered {status}: {body!r}")
            spool = f"{state}/orders.sqlite"
            if not os.path.isfile(spool):
                fail(f"no spool in $STATE_DIRECTORY: {os.listdir(state)}")
            mode = os.stat(spool).st_mode & 0o777
            if mode & 0o077:
                fail(f"the spool's mode is {mode:o}: others may read the orders")
        finally:
            if service.poll() is None:
                service.send_signal(signal.SIGTERM)
        try:
            code = service.wait(timeout=START_WAIT_S)
        except subprocess.TimeoutExpired:
            service.kill()
            fail("SIGTERM did not stop the service")
        print(service.stderr.read(), end="")
        if code != 0:
            fail(f"stopped by SIGTERM, the service ended with {code}")

        listed = subprocess.run(command + ["--list"], env=environment, capture_output=True, text=True)
        print(listed.stdout, end="")
        if listed.returncode != 0 or not re.search(rf"^{order}\t\S+\tayse@example\.com\tpending\t0\t$",
                                                    listed.stdout, re.M):
            fail(f"--list with the unit's arguments ended with {listed.returncode}: {listed.stderr}")
    print("the unit's command: all passed")


if __name__ == "__main__":
    main()
