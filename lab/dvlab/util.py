"""Small helpers: running commands, pidfiles, processes, listening sockets."""
from __future__ import annotations

import os
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

from . import config


class LabError(RuntimeError):
    """A lab step failed; the message says which and why."""


def log(msg: str) -> None:
    print(f"dvlab: {msg}", file=sys.stderr, flush=True)


def run(args: list[str], check: bool = True, quiet: bool = False) -> subprocess.CompletedProcess:
    """Run a command (never through a shell), capturing its output."""
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if check and p.returncode != 0:
        raise LabError(f"{' '.join(args)} failed ({p.returncode}): {p.stderr.strip() or p.stdout.strip()}")
    if not quiet and p.returncode != 0:
        log(f"{' '.join(args)}: {p.stderr.strip()}")
    return p


def ip(*args: str, check: bool = True, quiet: bool = False) -> subprocess.CompletedProcess:
    return run([config.IP, *args], check=check, quiet=quiet)


def ns_ip(ns: str, *args: str, check: bool = True, quiet: bool = False) -> subprocess.CompletedProcess:
    return run([config.IP, "-n", ns, *args], check=check, quiet=quiet)


def read_pid(path: Path) -> int | None:
    try:
        text = path.read_text().strip()
        return int(text.split()[0]) if text else None
    except (OSError, ValueError):
        return None


def cmdline(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def alive(pid: int | None) -> bool:
    """True when pid names a live (not zombie) process."""
    if not pid or pid <= 0:
        return False
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    state = stat.rsplit(")", 1)[-1].split()[0]
    return state not in ("Z", "X")


def is_lab_process(pid: int) -> bool:
    """A live process whose command line belongs to this lab (guards against reused PIDs)."""
    return alive(pid) and str(config.LAB_DIR) in cmdline(pid)


def pidfile_status(path: Path) -> tuple[int | None, bool]:
    pid = read_pid(path)
    return pid, bool(pid and is_lab_process(pid))


def terminate(pid: int, timeout: float = 3.0) -> bool:
    """SIGTERM, then SIGKILL after timeout. Returns True when the process is gone."""
    if not alive(pid):
        return True
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return True
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not alive(pid):
            return True
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return True
    deadline = time.monotonic() + 2.0
    while time.monotonic() < deadline:
        if not alive(pid):
            return True
        time.sleep(0.02)
    return False


def spawn(name: str, args: list[str], ns: str | None = None, cwd: Path | None = None,
          env: dict | None = None) -> int:
    """Start a long-running lab process detached from the caller, write its pidfile.

    With ns the process runs inside that namespace (ip netns exec keeps the PID).
    Its output goes to logs/<name>.log.
    """
    config.LOG_DIR.mkdir(parents=True, exist_ok=True)
    config.PID_DIR.mkdir(parents=True, exist_ok=True)
    full = ([config.IP, "netns", "exec", ns] if ns else []) + args
    logf = open(config.LOG_DIR / f"{name}.log", "ab")
    try:
        p = subprocess.Popen(full, stdin=subprocess.DEVNULL, stdout=logf, stderr=subprocess.STDOUT,
                             cwd=str(cwd) if cwd else None, env=env, start_new_session=True,
                             close_fds=True)
    finally:
        logf.close()
    config.pidfile(name).write_text(f"{p.pid}\n")
    return p.pid


def listening_tcp(addr: str, port: int) -> bool:
    """Whether a TCP socket listens on addr:port in the caller's namespace (no connection made)."""
    want_port = f"{port:04X}"
    want_addr = "".join(f"{int(o):02X}" for o in reversed(addr.split(".")))
    try:
        lines = Path("/proc/net/tcp").read_text().splitlines()[1:]
    except OSError:
        return False
    for line in lines:
        f = line.split()
        local, state = f[1], f[3]
        a, p = local.split(":")
        if state == "0A" and p == want_port and a in (want_addr, "00000000"):
            return True
    return False


def wait_until(pred, timeout: float, interval: float = 0.02) -> bool:
    deadline = time.monotonic() + timeout
    while True:
        if pred():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)


def tcp_connect(addr: str, port: int, timeout: float = 2.0) -> socket.socket:
    return socket.create_connection((addr, port), timeout=timeout)


def tail(path: Path, lines: int = 15) -> str:
    try:
        return "\n".join(path.read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return "(no log)"
