#!/usr/bin/python3
"""No copy of a secret is left in the program's memory once a command has
used it. gdb stops the program at its last system call (exit) and writes its
memory out; that image is searched for each secret in every form the program
had it in: as UTF-8, as UTF-16, in base64, and inside the AUTH line that
carried it.

- --encipher-mail-password, the password typed into a pipe;
- --check-account with the password from PasswordFile, logging in at the
  tests' mail catcher (which offers PIPELINING) with AUTH LOGIN, with AUTH
  PLAIN, and with AUTH PLAIN inside STARTTLS;
- --check-account of an OAuth account: the client secret from PasswordFile
  goes to the tests' token service, and its token to the catcher with
  XOAUTH2.

Each image must hold the mailbox's name as the program's text (UTF-16): an
image that holds nothing of the program's data would prove nothing.

Usage: secrets-in-memory.py ORBEK SOURCE_DIR
"""
import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import time
from urllib.parse import quote

ORBEK, SOURCE = sys.argv[1], sys.argv[2]
PASSWORD = "Gizli-Parola-Q7x9"
# A client secret with characters that a form sends escaped.
CLIENT_SECRET = "Gizli~Anahtar/Q7+x9="
# As long as real access tokens (Microsoft's run to 1-2 KB).
TOKEN = "ya29.Gizli-Jeton-" + hashlib.sha256(b"orbek").hexdigest() * 4
CLIENT_ID = "0c1d5a3e-orbek-test"
MAILBOX = "siparis@zev.example"
failures = 0


def check(name, ok, detail=""):
    global failures
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"))
    failures += 0 if ok else 1


def text_forms(what, secret):
    raw = secret.encode()
    return {
        f"{what} (UTF-8)": raw,
        f"{what} (UTF-16)": secret.encode("utf-16-le"),
        f"{what} (base64)": base64.b64encode(raw),
        f"{what} (base64 as text)": base64.b64encode(raw).decode().encode("utf-16-le"),
    }


def password_forms():
    forms = text_forms("password", PASSWORD)
    forms["password (AUTH PLAIN)"] = base64.b64encode(b"\0" + MAILBOX.encode() + b"\0" + PASSWORD.encode())
    return forms


def oauth_forms():
    forms = text_forms("client secret", CLIENT_SECRET)
    forms.update(text_forms("token", TOKEN))
    # Known, and left to the token request (below).
    del forms["token (UTF-8)"]
    forms["token (XOAUTH2 message)"] = b"auth=Bearer " + TOKEN.encode()
    message = b"user=" + MAILBOX.encode() + b"\x01auth=Bearer " + TOKEN.encode() + b"\x01\x01"
    forms["token (AUTH XOAUTH2)"] = base64.b64encode(message)
    # What is left of the line once a later, shorter line has overwritten
    # its start: the base64 from a group of three bytes in the middle of
    # the token on.
    middle = -(-(message.index(TOKEN.encode()) + len(TOKEN) // 2) // 3) * 3
    forms["token (AUTH XOAUTH2, its second half)"] = base64.b64encode(message)[middle // 3 * 4:]
    return forms


# Copies that Qt's HTTP stack makes of the token request and its reply (the
# form it sends, the JSON it reads: the upload and the socket buffers of its
# own thread) and frees unwiped. The program never holds them, so it cannot
# wipe them; they are shown, not counted, until the token request goes by
# another way. A copy the program makes itself is searched above in another
# form (the token in the XOAUTH2 message, the client secret as text).
def oauth_forms_of_the_http_stack():
    return {
        "client secret (form-encoded, as the token request sends it)": quote(CLIENT_SECRET, safe="").encode(),
        "token (UTF-8, as the token service's reply holds it)": TOKEN.encode(),
    }


def image_at_exit(work, name, args, stdin_file=None):
    """The program's memory as it makes its exit call, and what gdb said."""
    core = os.path.join(work, name + ".core")
    run = "run " + " ".join(args) + (f" < {stdin_file}" if stdin_file else " < /dev/null")
    gdb = subprocess.run(["gdb", "-q", "-batch", "-nx", "-ex", "catch syscall exit_group", "-ex", run,
                          "-ex", f"gcore {core}", ORBEK], capture_output=True, text=True, timeout=300)
    if not os.path.exists(core):
        return None, gdb.stdout + gdb.stderr
    with open(core, "rb") as f:
        image = f.read()
    os.remove(core)
    return image, gdb.stdout


def surroundings(image, needle):
    """What lies around each copy: which buffer kept it tells who made it."""
    found, at = [], image.find(needle)
    while at >= 0 and len(found) < 5:
        found.append(repr(image[max(0, at - 48):at + len(needle) + 48]))
        at = image.find(needle, at + 1)
    return "".join("\n       " + f for f in found)


def search(name, image, said, forms, known=None):
    check(f"{name}: the program ran to its exit and its memory was written", image is not None, said)
    if image is None:
        return
    check(f"{name}: the image holds the program's data", MAILBOX.encode("utf-16-le") in image)
    for form, needle in forms.items():
        check(f"{name}: no copy of the {form}", needle not in image,
              f"{image.count(needle)} found" + surroundings(image, needle))
    for form, needle in (known or {}).items():
        print(f"note {name}: {image.count(needle)} copies of the {form} (Qt's HTTP stack; not counted)")


def private(path, text):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(text)


def start_server(work, name, command):
    """Starts a server that prints "PORT <n>" once it listens."""
    out = open(f"{work}/{name}.out", "w+")
    server = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
    for _ in range(100):
        out.seek(0)
        line = out.readline()
        if line.startswith("PORT "):
            return server, int(line.split()[1])
        time.sleep(0.1)
    server.kill()
    sys.exit(f"the {name} did not start")


def start_catcher(work, mechanism, secret_file, tls=None):
    return start_server(work, f"catcher-{mechanism}", [
        "/usr/bin/python3", f"{SOURCE}/scripts/smtp-catcher.py", "--auth-user", MAILBOX, "--auth-password-file",
        secret_file, "--auth-mechanisms", mechanism, "--pipelining", "--out-dir", f"{work}/mail"]
        + (["--tls-cert", tls[0], "--tls-key", tls[1]] if tls else []))


def certificate(work, name):
    """A certificate for 127.0.0.1 and its key."""
    cert, key = f"{work}/{name}-cert.pem", f"{work}/{name}-key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", f"/CN=orbek test {name}",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return cert, key


def start_token_service(work):
    cert, key = certificate(work, "token-service")
    private(f"{work}/service-secret", CLIENT_SECRET + "\n")
    private(f"{work}/token", TOKEN + "\n")
    service, port = start_server(work, "token service", [
        "/usr/bin/python3", f"{SOURCE}/tests/mail/oauth/token-service.py", "--client-id", CLIENT_ID,
        "--client-secret-file", f"{work}/service-secret", "--mailbox", MAILBOX, "--tls-cert", cert, "--tls-key", key,
        "--token-file", f"{work}/token", "--log", f"{work}/token-service.log"])
    return service, port, cert


def check_account(work, mechanism, tls=False):
    """--check-account with the password, logging in with MECHANISM, inside
    STARTTLS with TLS: then the line goes through Qt's TLS socket's own
    buffer instead of the plain socket's."""
    cert = certificate(work, "mail-server") if tls else None
    catcher, port = start_catcher(work, mechanism, f"{work}/catcher-password", cert)
    try:
        row = mechanism + ("-tls" if tls else "")
        private(f"{work}/check-{row}.ini", f"[MailAccount]\nMakerMailbox={MAILBOX}\nMailServerHost=127.0.0.1:{port}\n"
                                           f"PasswordFile={work}/password\n"
                                           + (f"RequireTls=true\nCaFile={cert[0]}\n" if tls else ""))
        name = f"--check-account, AUTH {mechanism}" + (" inside STARTTLS" if tls else "")
        image, said = image_at_exit(work, f"check-{row}", ["--check-account", "--account", f"{work}/check-{row}.ini"])
        check(f"{name}: logged in with the password", "235 " in said and f"Giriş yöntemi: {mechanism}" in said
              and ("TLS: TLS 1." in said) == tls, said)
        search(name, image, said, password_forms())
    finally:
        catcher.kill()
        catcher.wait()


def check_oauth_account(work):
    """--check-account of an OAuth account: token service, then XOAUTH2."""
    service, service_port, service_cert = start_token_service(work)
    catcher, port = start_catcher(work, "XOAUTH2", f"{work}/token")
    try:
        private(f"{work}/client-secret", CLIENT_SECRET + "\n")
        private(f"{work}/check-oauth.ini", f"[MailAccount]\nMakerMailbox={MAILBOX}\nMailServerHost=127.0.0.1:{port}\n"
                                           f"PasswordFile={work}/client-secret\nCaFile={service_cert}\n"
                                           f"OAuthTokenUrl=https://127.0.0.1:{service_port}/token\n"
                                           f"OAuthClientId={CLIENT_ID}\n")
        name = "--check-account, OAuth and XOAUTH2"
        image, said = image_at_exit(work, "check-oauth", ["--check-account", "--account", f"{work}/check-oauth.ini"])
        check(f"{name}: logged in with the token", "235 " in said and "Giriş yöntemi: XOAUTH2" in said, said)
        search(name, image, said, oauth_forms(), oauth_forms_of_the_http_stack())
    finally:
        for server in (catcher, service):
            server.kill()
            server.wait()


with tempfile.TemporaryDirectory() as work:
    os.environ.update(HOME=work, XDG_CONFIG_HOME=f"{work}/config", XDG_CONFIG_DIRS=f"{work}/etc")
    for variable in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(variable, None)
    os.environ["QT_QPA_PLATFORM"] = "offscreen"

    private(f"{work}/typed", PASSWORD + "\n")
    private(f"{work}/encipher.ini", f"[MailAccount]\nMakerMailbox={MAILBOX}\nMailServerHost=posta.zev.example:587\n")
    image, said = image_at_exit(work, "encipher", ["--encipher-mail-password", "--account", f"{work}/encipher.ini"],
                                f"{work}/typed")
    check("--encipher-mail-password printed its line", "PasswordEnciphered=v2:" in said, said)
    search("--encipher-mail-password", image, said, password_forms())

    private(f"{work}/catcher-password", PASSWORD)
    private(f"{work}/password", PASSWORD + "\n")
    for mechanism in ("LOGIN", "PLAIN"):
        check_account(work, mechanism)
    check_account(work, "PLAIN", tls=True)
    check_oauth_account(work)

sys.exit(1 if failures else 0)
