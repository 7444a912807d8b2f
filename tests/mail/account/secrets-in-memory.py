#!/usr/bin/python3
"""No copy of the maker's password is left in the program's memory once a
command has used it. gdb stops the program at its last system call (exit)
and writes its memory out; that image is searched for the password as UTF-8,
as UTF-16, in base64, and in AUTH PLAIN's base64 form.

- --encipher-mail-password, the password typed into a pipe;
- --check-account with the password from PasswordFile, logging in (AUTH
  LOGIN) at the tests' mail catcher.

Each image must hold the mailbox's name as the program's text (UTF-16): an
image that holds nothing of the program's data would prove nothing.

Usage: secrets-in-memory.py ORBEK SOURCE_DIR
"""
import base64
import os
import subprocess
import sys
import tempfile
import time

ORBEK, SOURCE = sys.argv[1], sys.argv[2]
PASSWORD = "Gizli-Parola-Q7x9"
MAILBOX = "siparis@zev.example"
failures = 0


def check(name, ok, detail=""):
    global failures
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"))
    failures += 0 if ok else 1


def forms():
    raw = PASSWORD.encode()
    return {
        "UTF-8": raw,
        "UTF-16": PASSWORD.encode("utf-16-le"),
        "base64": base64.b64encode(raw),
        "base64 as text": base64.b64encode(raw).decode().encode("utf-16-le"),
        "AUTH PLAIN": base64.b64encode(b"\0" + MAILBOX.encode() + b"\0" + raw),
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


def search(name, image, said):
    check(f"{name}: the program ran to its exit and its memory was written", image is not None, said)
    if image is None:
        return
    check(f"{name}: the image holds the program's data", MAILBOX.encode("utf-16-le") in image)
    for form, needle in forms().items():
        check(f"{name}: no copy of the password ({form})", needle not in image, f"{image.count(needle)} found")


def private(path, text):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(text)


def start_catcher(work):
    private(f"{work}/catcher-password", PASSWORD)
    out = open(f"{work}/catcher.out", "w+")
    catcher = subprocess.Popen(["/usr/bin/python3", f"{SOURCE}/scripts/smtp-catcher.py", "--auth-user", MAILBOX,
                                "--auth-password-file", f"{work}/catcher-password", "--out-dir", f"{work}/mail"],
                               stdout=out, stderr=subprocess.DEVNULL)
    for _ in range(100):
        out.seek(0)
        line = out.readline()
        if line.startswith("PORT "):
            return catcher, int(line.split()[1])
        time.sleep(0.1)
    catcher.kill()
    sys.exit("the mail catcher did not start")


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
    search("--encipher-mail-password", image, said)

    catcher, port = start_catcher(work)
    try:
        private(f"{work}/password", PASSWORD + "\n")
        private(f"{work}/check.ini", f"[MailAccount]\nMakerMailbox={MAILBOX}\nMailServerHost=127.0.0.1:{port}\n"
                                     f"PasswordFile={work}/password\n")
        image, said = image_at_exit(work, "check", ["--check-account", "--account", f"{work}/check.ini"])
        check("--check-account logged in with the password", "235 " in said and "Giriş yöntemi: LOGIN" in said, said)
        search("--check-account", image, said)
    finally:
        catcher.kill()
        catcher.wait()

sys.exit(1 if failures else 0)
