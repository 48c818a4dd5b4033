"""Runs the real Velnorserv in a network namespace of its own.

Each Service gets a temporary folder with:
  prog/          the program folder (a copy of the binary; its logs land here)
  etc-quenlar/   mounted over /etc/quenlar (the client's configuration key)
  units/         mounted over /etc/systemd/system (the service registration)
  run/           mounted over /run (the pidfile)
The mounts live in a private mount namespace that `ip netns exec` creates, with a
throw-away overlay over /etc so that /etc/quenlar can exist there; the host's
/etc and /run are never touched.
"""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

IP = "/usr/sbin/ip" if os.path.exists("/usr/sbin/ip") else "/sbin/ip"
CLONE_NEWNET = 0x40000000
PORT = 7800
BANNER = b"Welcome to Velnor server\r\n"

_libc = ctypes.CDLL(None, use_errno=True)
_counter = 0

# Entered through `ip netns exec`, which has already made a private mount
# namespace; $1 = the temporary folder, $2.. = the program and its arguments.
_MOUNT_SCRIPT = r"""
set -e
T=$1; shift
mount -t tmpfs tmpfs "$T/ovl"
mkdir "$T/ovl/upper" "$T/ovl/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$T/ovl/upper,workdir=$T/ovl/work" /etc
mkdir -p /etc/quenlar /etc/systemd/system
mount --bind "$T/etc-quenlar" /etc/quenlar
mount --bind "$T/units" /etc/systemd/system
mount --bind "$T/run" /run
exec "$@"
"""


def wait_for(pred, timeout=10.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Namespace:
    def __init__(self):
        global _counter
        _counter += 1
        self.name = "dvt-service-%d-%d" % (os.getpid(), _counter)
        subprocess.run([IP, "netns", "add", self.name], check=True)
        self.ip("link", "set", "lo", "up")

    def ip(self, *args, check=True):
        return subprocess.run([IP, "-n", self.name, *args], check=check, capture_output=True, text=True)

    def routes(self):
        return self.ip("route", "show").stdout

    def in_ns(self, fn):
        """Runs fn in a thread that has entered the namespace; sockets it makes stay there."""
        box = {}

        def worker():
            try:
                fd = os.open("/run/netns/" + self.name, os.O_RDONLY)
                try:
                    if _libc.setns(fd, CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns")
                finally:
                    os.close(fd)
                box["value"] = fn()
            except BaseException as e:  # handed to the caller
                box["error"] = e

        t = threading.Thread(target=worker)
        t.start()
        t.join()
        if "error" in box:
            raise box["error"]
        return box["value"]

    def connect(self, timeout=5.0):
        return self.in_ns(lambda: socket.create_connection(("127.0.0.1", PORT), timeout=timeout))

    def try_connect(self):
        try:
            return self.connect(timeout=1.0)
        except OSError:
            return None

    def close(self):
        subprocess.run([IP, "netns", "del", self.name], check=False, capture_output=True)


class Service:
    def __init__(self, binary, key=True, registered=True, prog_dir="prog", app_ini=None):
        self.tmp = tempfile.mkdtemp(prefix="dvt-service-")
        self.prog = os.path.join(self.tmp, prog_dir)
        for d in (self.prog, "etc-quenlar", "units", "run", "ovl"):
            os.makedirs(os.path.join(self.tmp, d), exist_ok=True)
        self.exe = os.path.join(self.prog, "Velnorserv")
        shutil.copy2(binary, self.exe)
        if key:
            os.makedirs(os.path.join(self.tmp, "etc-quenlar", "dravik"))
        if registered:
            with open(os.path.join(self.tmp, "units", "Velnorserv.service"), "w") as f:
                f.write("[Service]\nExecStart=%s\n" % self.exe)
        if app_ini is not None:
            with open(os.path.join(self.prog, "application.ini"), "w") as f:
                f.write(app_ini)
        self.ns = Namespace()
        self.proc = None

    # -- files -------------------------------------------------------------
    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def log_bytes(self, name="vpnservicelog.txt"):
        try:
            with open(os.path.join(self.prog, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def log_lines(self, name="vpnservicelog.txt"):
        """Lines of a log; for the service log the text after "date time: "."""
        lines = self.log_bytes(name).decode("utf-8", "replace").split("\r\n")
        if lines and lines[-1] == "":
            lines.pop()
        if name != "vpnservicelog.txt":
            return lines
        return [l.split(": ", 1)[1] if ": " in l else l for l in lines]

    def pidfile(self):
        return self.path("run", "Velnorserv.service.pid")

    # -- process -----------------------------------------------------------
    def run_in_mounts(self, *args, **kw):
        """Runs a command inside the namespace with the private mounts."""
        return subprocess.run(
            [IP, "netns", "exec", self.ns.name, "/bin/sh", "-c", _MOUNT_SCRIPT, "sh", self.tmp, *args], **kw)

    def start(self, wait_listening=True):
        self.stdout = open(self.path("stdout.txt"), "wb")
        self.stderr = open(self.path("stderr.txt"), "wb")
        self.proc = subprocess.Popen(
            [IP, "netns", "exec", self.ns.name, "/bin/sh", "-c", _MOUNT_SCRIPT, "sh", self.tmp, self.exe],
            stdout=self.stdout, stderr=self.stderr)
        if wait_listening:
            ok = wait_for(lambda: self._probe() or self.proc.poll() is not None, timeout=15)
            assert ok and self.proc.poll() is None, "service did not come up: %r" % self.stderr_text()
        return self

    def _probe(self):
        s = self.ns.try_connect()
        if s is None:
            return False
        s.close()
        return True

    def stderr_text(self):
        try:
            with open(self.path("stderr.txt"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.proc is None or self.proc.poll() is not None:
            return self.proc.returncode if self.proc else None
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def close(self):
        try:
            if self.proc is not None and self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        finally:
            for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
                if f:
                    f.close()
            self.ns.close()
            shutil.rmtree(self.tmp, ignore_errors=True)


class Client:
    """A telnet-style client: sends lines, reads exact byte counts."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def read(self, n, timeout=5.0):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_line(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while b"\r\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            self.buf += chunk
        i = self.buf.find(b"\r\n")
        if i < 0:
            out, self.buf = self.buf, b""
            return out
        out, self.buf = self.buf[: i + 2], self.buf[i + 2:]
        return out

    def command(self, line, reply_len):
        self.send(line + b"\r\n")
        return self.read(reply_len)

    def read_until_closed(self, timeout=5.0):
        """Everything up to the server's close; None when it stays open."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            except ConnectionResetError:
                out, self.buf = self.buf, b""
                return out
            if not chunk:
                out, self.buf = self.buf, b""
                return out
            self.buf += chunk

    def close(self):
        self.sock.close()


def reply_to(c, line):
    """The complete reply to line: a "version" sent behind it marks its end."""
    c.send(line + b"\r\nversion\r\n")
    got = b""
    while not got.endswith(b"2.1.0\r\n"):
        chunk = c.read_line()
        assert chunk, "connection ended after %r" % got
        got += chunk
    return got[: -len(b"2.1.0\r\n")]
