#!/usr/bin/python3
"""The password prompt at a real terminal: a pseudo-terminal whose other end
this script holds, as a terminal emulator holds it.

- Typed at the prompt, the password is not echoed; the enciphered line comes
  out, and the terminal echoes again afterwards.
- Ctrl-C at the prompt ends the program and the terminal echoes again.
- A program in a background process group whose shell has gone (an orphaned
  group) cannot turn the echo off (the terminal refuses with EIO): it must
  refuse to read the password rather than read it with echo on.

Usage: terminal-prompt.py ORBEK
"""
import ctypes
import os
import select
import signal
import sys
import tempfile
import termios
import time

ORBEK = sys.argv[1]
PASSWORD = b"Gizli-Parola-7"
PROMPT = "Şifrelenecek posta parolası".encode()
REFUSAL = ("Terminalin yankısı kapatılamadı; parola yazılırken görüneceği için okunmadı; "
           "şifrelenmedi.").encode()
failures = 0


def check(name, ok, detail):
    global failures
    if ok:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name}: {detail}")
        failures += 1


def read_until(fd, wanted, seconds=30):
    """What the terminal shows until `wanted` appears, the program ends or
    the time is up."""
    seen = b""
    deadline = time.monotonic() + seconds
    while wanted not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: the terminal's last holder has gone
            break
        if not chunk:
            break
        seen += chunk
    return seen


def wait_status(pid, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            done, status = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:  # not yet handed to this script
            done = 0
        if done:
            return status
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def echoes(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def start_at_terminal(argv):
    """The program as the session's foreground job on a new terminal."""
    master, slave = os.openpty()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.login_tty(slave)
        os.execv(ORBEK, [ORBEK] + argv)
    os.close(slave)
    return pid, master


def typed_password_is_not_echoed(argv):
    pid, master = start_at_terminal(argv)
    shown = read_until(master, PROMPT)
    check("the prompt is shown", PROMPT in shown, shown)
    os.write(master, PASSWORD + b"\r")
    shown += read_until(master, b"PasswordEnciphered=")
    status = wait_status(pid)
    shown += read_until(master, b"\n", 2)
    check("the enciphered line comes out", status == 0 and b"PasswordEnciphered=" in shown, (status, shown))
    check("the typed password is not echoed", PASSWORD not in shown, shown)
    check("the terminal echoes again afterwards", echoes(master), termios.tcgetattr(master))
    os.close(master)


def ctrl_c_gives_the_echo_back(argv):
    pid, master = start_at_terminal(argv)
    shown = read_until(master, PROMPT)
    check("the prompt is shown before Ctrl-C", PROMPT in shown, shown)
    check("the echo is off at the prompt", not echoes(master), termios.tcgetattr(master))
    os.write(master, b"Gizli\x03")  # Ctrl-C in the middle of the password
    status = wait_status(pid)
    check("Ctrl-C ends the program as a signal does",
          status is not None and os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT, status)
    check("after Ctrl-C the terminal echoes again", echoes(master), termios.tcgetattr(master))
    os.close(master)


def orphaned_background_job_refuses(argv):
    # The grandchild is handed to this script when its parent ends: this
    # script is outside the terminal's session, so the grandchild's group
    # has no parent in the session (it is orphaned), and waitpid still
    # reaches it.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    master, slave = os.openpty()
    output_read, output_write = os.pipe()
    pid_read, pid_write = os.pipe()
    leader = os.fork()
    if leader == 0:
        # The session leader keeps the terminal its session's until killed.
        os.close(master)
        os.login_tty(slave)
        middle = os.fork()
        if middle == 0:
            job = os.fork()
            if job == 0:
                os.setpgid(0, 0)
                while os.getppid() == middle:
                    time.sleep(0.01)  # until the middle process has gone
                os.dup2(output_write, 1)
                os.dup2(output_write, 2)
                os.execv(ORBEK, [ORBEK] + argv)
            os.write(pid_write, str(job).encode())
            os._exit(0)
        os.close(output_write)
        os.close(pid_write)
        os.waitpid(middle, 0)
        signal.pause()
        os._exit(0)
    os.close(slave)
    os.close(output_write)
    os.close(pid_write)
    job = int(os.read(pid_read, 32))
    status = wait_status(job)
    output = b""
    while chunk := os.read(output_read, 4096):
        output += chunk
    os.kill(leader, signal.SIGKILL)
    os.waitpid(leader, 0)
    check("a job that cannot turn the echo off refuses to read",
          status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1 and REFUSAL in output
          and b"PasswordEnciphered=" not in output, (status, output))
    check("the refusal comes before any prompt", PROMPT not in output, output)
    os.close(master)


with tempfile.TemporaryDirectory() as work:
    os.environ.update(HOME=work, XDG_CONFIG_HOME=f"{work}/config", XDG_CONFIG_DIRS=f"{work}/etc", LC_ALL="C.UTF-8")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        os.environ.pop(name, None)
    account = f"{work}/account.ini"
    with open(os.open(account, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write("[MailAccount]\nMakerMailbox=siparis@zev.example\nMailServerHost=posta.zev.example:587\n")
    argv = ["--encipher-mail-password", "--account", account]
    typed_password_is_not_echoed(argv)
    ctrl_c_gives_the_echo_back(argv)
    orphaned_background_job_refuses(argv)

sys.exit(1 if failures else 0)
