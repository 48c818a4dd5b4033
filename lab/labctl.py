"""Client side of the network lab, for tests and scripts (Python 3 standard library only).

    import sys; sys.path.insert(0, "<checkout>/lab")
    import labctl
    with labctl.LabSession() as lab:            # the lab lock, lab/up unless running; at the end lab/down
                                                # if it started it, and the lock let go
        lab.set_scenario("connected")
        with labctl.TunnelClient(lab.lab, dev="dvt-tap0", mgmt_port=17600) as vpn:
            ip = vpn.connect(**lab.lab["accounts"]["valid"])
            ...
        lab.records("setinfo")

LabClient wraps the control interface (see dvlab/control.py); TunnelClient runs a
real OpenVPN client in the root namespace and drives it through its management
console.
"""
from __future__ import annotations

import json
import os
import queue
import re
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

from dvlab.lablock import DEFAULT_TIMEOUT as DEFAULT_LOCK_TIMEOUT
from dvlab.lablock import LabLock, LabLockError

LAB_DIR = Path(__file__).resolve().parent
LAB_JSON = LAB_DIR / "run" / "lab.json"
OPENVPN = "/usr/sbin/openvpn"


class LabError(RuntimeError):
    pass


def load_lab(path: Path | str | None = None) -> dict:
    try:
        return json.loads(Path(path or LAB_JSON).read_text())
    except (OSError, ValueError) as e:
        raise LabError(f"no lab description at {path or LAB_JSON} (is the lab up? run lab/up): {e}")


def up(fresh: bool = False) -> dict:
    """Run lab/up (idempotent) and return lab.json."""
    p = subprocess.run([str(LAB_DIR / "up"), *(["--fresh"] if fresh else [])], capture_output=True, text=True)
    if p.returncode != 0:
        raise LabError(f"lab/up failed:\n{p.stderr}")
    return load_lab()


def down() -> None:
    p = subprocess.run([str(LAB_DIR / "down")], capture_output=True, text=True)
    if p.returncode != 0:
        raise LabError(f"lab/down failed:\n{p.stderr}")


def lab_link_present(lab: dict) -> bool:
    return os.path.exists(f"/sys/class/net/{lab['interfaces']['root_veth']}")


class LabClient:
    """The lab's control interface."""

    def __init__(self, lab: dict | None = None, timeout: float = 60.0):
        self.lab = lab or load_lab()
        self.base = self.lab["urls"]["control"]
        self.timeout = timeout

    def call(self, method: str, path: str, body=None, timeout: float | None = None):
        if not lab_link_present(self.lab):
            # Without the lab's link the lab address would be routed off this machine.
            raise LabError("the lab is down (no link %s); run lab/up" % self.lab["interfaces"]["root_veth"])
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout or self.timeout) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            try:
                msg = json.loads(e.read()).get("error", "")
            except ValueError:
                msg = ""
            raise LabError(f"{method} {path}: {e.code} {msg}") from None
        except OSError as e:
            raise LabError(f"lab control interface at {self.base} not reachable: {e}") from None

    # state
    def health(self) -> dict:
        return self.call("GET", "/health")

    def status(self) -> dict:
        return self.call("GET", "/status")

    def check_healthy(self) -> None:
        st = self.status()
        if not st["healthy"]:
            raise LabError("lab unhealthy: " + "; ".join(st["problems"]))

    def reset(self) -> dict:
        return self.call("POST", "/reset")

    # scenario of getinfo / setinfo
    def scenario(self) -> dict:
        return self.call("GET", "/scenario")

    def set_scenario(self, name: str, **fields) -> dict:
        return self.call("POST", "/scenario", {"name": name, **fields})

    # port modes
    def ports(self) -> dict:
        return self.call("GET", "/ports")

    def set_port(self, port: int, mode: str, delay_ms: int | None = None) -> dict:
        body = {"mode": mode}
        if delay_ms is not None:
            body["delay_ms"] = delay_ms
        return self.call("POST", f"/ports/{port}", body)

    # portal
    def portal(self) -> dict:
        return self.call("GET", "/portal")

    def set_portal(self, cert: str | None = None, download: dict | None = None) -> dict:
        body = {}
        if cert is not None:
            body["cert"] = cert
        if download is not None:
            body["download"] = download
        return self.call("POST", "/portal", body)

    def queue_console(self, *commands: str) -> dict:
        return self.call("POST", "/portal/console", {"commands": list(commands)})

    # accounts
    def accounts(self) -> dict:
        return self.call("GET", "/accounts")

    def set_account(self, key: str, **fields) -> dict:
        return self.call("POST", "/accounts", {"key": key, **fields})

    def delete_account(self, key: str) -> dict:
        return self.call("POST", "/accounts", {"key": key, "delete": True})

    # records
    def records(self, kind: str | None = None, since: int = 0, wait: float = 0) -> list[dict]:
        q = f"?since={since}&wait={wait}" + (f"&kind={kind}" if kind else "")
        return self.call("GET", "/records" + q, timeout=wait + self.timeout)["records"]

    def last_seq(self) -> int:
        return self.call("GET", "/records?since=999999999")["last"]

    def wait_for(self, kind: str, pred=None, since: int = 0, timeout: float = 10.0) -> dict:
        """The first record of kind (newer than since) for which pred(record) holds."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            recs = self.records(kind, since, max(0.0, min(left, 5.0)))
            for r in recs:
                if pred is None or pred(r):
                    return r
            if recs:
                since = recs[-1]["seq"]
            if time.monotonic() >= deadline:
                raise LabError(f"no {kind} record{' matching' if pred else ''} within {timeout} s")

    def clear_records(self) -> None:
        self.call("DELETE", "/records")


class LabSession(LabClient):
    """Context manager for a test session: takes the machine-wide lab lock (waiting while
    another checkout or person uses the lab), brings the lab up (unless a healthy one
    runs), resets it, and at the end brings it down again if this session started it and
    releases the lock."""

    def __init__(self, fresh: bool = False, lock_timeout: float = DEFAULT_LOCK_TIMEOUT):
        self._fresh = fresh
        self._started = False
        self._lock = LabLock(timeout=lock_timeout)

    def __enter__(self) -> "LabSession":
        try:
            self._lock.acquire()
        except LabLockError as e:
            raise LabError(str(e)) from None
        try:
            was_up = LAB_JSON.exists() and _healthy()
            lab = up(fresh=self._fresh)
            self._started = self._fresh or not was_up
            super().__init__(lab)
            self.reset()
        except BaseException:
            self._lock.release()
            raise
        return self

    def __exit__(self, *exc) -> None:
        try:
            if self._started:
                down()
        finally:
            self._lock.release()


def _healthy() -> bool:
    try:
        return LabClient(load_lab(), timeout=3).status()["healthy"]
    except LabError:
        return False


def mgmt_quote(value: str) -> str:
    """A management-console argument: double quotes with \\ and \" escaped."""
    if "\r" in value or "\n" in value:
        raise ValueError("a management console value cannot contain CR or LF")
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


class TunnelClient:
    """A real OpenVPN client in the root namespace against the lab.

    dev and mgmt_port must be unique per test suite (other suites run their own
    clients). The process is started in its own session and stopped by PID.
    """

    def __init__(self, lab: dict, dev: str = "dvlab-t0", mgmt_port: int = 17500, port: int = 1194,
                 config: str | None = None, extra_args: list[str] = (), server: str | None = None):
        self.lab, self.dev, self.mgmt_port, self.port = lab, dev, mgmt_port, port
        self.config = config or lab["paths"]["ovpn"]
        self.extra_args = list(extra_args)
        self.server = server or lab["server"]
        self.proc: subprocess.Popen | None = None
        self.sock: socket.socket | None = None
        self.lines: list[str] = []
        self._q: queue.Queue = queue.Queue()
        self._logdir = tempfile.TemporaryDirectory(prefix="dvlab-client-")
        self.log_path = Path(self._logdir.name) / "openvpn.log"

    def __enter__(self) -> "TunnelClient":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def start(self) -> None:
        args = [OPENVPN, "--config", self.config, "--remote", self.server, "--port", str(self.port),
                "--proto", "tcp-client", "--dev", self.dev, "--dev-type", "tap",
                "--management", "127.0.0.1", str(self.mgmt_port), "--log", str(self.log_path),
                *self.extra_args]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", self.mgmt_port), timeout=1)
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise LabError(f"openvpn management console did not open: {self.log()}")
                time.sleep(0.05)
        self.sock.settimeout(None)
        threading.Thread(target=self._reader, args=(self.sock,), daemon=True).start()

    def _reader(self, sock: socket.socket) -> None:
        buf = b""
        try:
            while True:
                data = sock.recv(4096)
                if not data:
                    break
                buf += data
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    text = line.rstrip(b"\r").decode("utf-8", "replace")
                    self.lines.append(text)
                    self._q.put(text)
        except OSError:
            pass
        self._q.put(None)

    def send(self, command: str) -> None:
        self.sock.sendall(command.encode() + b"\r\n")

    def expect(self, pattern: str, timeout: float = 15.0) -> str:
        """The next console line matching the regular expression (earlier lines are skipped)."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._q.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise LabError(f"no console line matching {pattern!r} within {timeout} s; "
                               f"last lines: {self.lines[-8:]}") from None
            if line is None:
                raise LabError(f"console closed while waiting for {pattern!r}; last lines: {self.lines[-8:]}")
            if rx.search(line):
                return line

    def login(self, user: str, password: str, timeout: float = 15.0) -> None:
        self.expect(r"^>HOLD:", timeout)
        self.send("state on")
        self.send("hold release")
        self.expect(r"^>PASSWORD:Need 'Auth' username/password", timeout)
        self.send(f"username Auth {mgmt_quote(user)}")
        self.send(f"password Auth {mgmt_quote(password)}")

    def connect(self, user: str, password: str, timeout: float = 20.0, **_ignored) -> str:
        """Log in and wait for CONNECTED; returns the tunnel address."""
        self.login(user, password, timeout)
        line = self.expect(r"^>STATE:\d+,(CONNECTED|EXITING)", timeout)
        f = line.split(",")
        if f[1] != "CONNECTED":
            raise LabError(f"tunnel did not come up: {line}")
        return f[3]

    def log(self) -> str:
        try:
            return self.log_path.read_text(errors="replace")[-3000:]
        except OSError:
            return ""

    def stop(self) -> None:
        if self.proc and self.proc.poll() is None:
            try:
                self.send("signal SIGTERM")
            except OSError:
                pass
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                try:
                    self.proc.wait(3)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
        if self.sock:
            self.sock.close()
            self.sock = None
        self._logdir.cleanup()
