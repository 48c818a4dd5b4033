"""The machine-wide lock of the network lab.

There is one lab per machine (fixed namespaces, links and ports), whichever
checkout starts it. Whoever uses it (lab/up, lab/down, labctl.LabSession, the
lab tests in C++ (tests/lablock/lab_lock.h), lab/lock around scripts, and
people typing `flock /tmp/dvlab.lock <command>`) holds an exclusive flock on
LOCK_FILE for as long as they use it.

A process whose ancestor holds the lock (`flock /tmp/dvlab.lock ctest ...`,
a session that runs lab/up) goes ahead without taking it again: taking it would
wait for its own parent for ever.
"""
from __future__ import annotations

import fcntl
import os
import time

from .util import LabError, log

LOCK_FILE = "/tmp/dvlab.lock"
# Longer than the whole end-to-end suite another checkout may be running.
DEFAULT_TIMEOUT = 1800.0
POLL_SECONDS = 0.2


class LabLockError(LabError):
    pass


def lock_holders(path: str) -> list[int]:
    """PIDs holding a flock on path, from /proc/locks (waiters are left out)."""
    try:
        st = os.stat(path)
        with open("/proc/locks") as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    want = (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    holders = []
    for line in lines:
        fields = line.split()
        if len(fields) < 6 or fields[1] == "->" or fields[1] != "FLOCK":
            continue
        try:
            major, minor, ino = fields[5].split(":")
            if (int(major, 16), int(minor, 16), int(ino)) == want:
                pid = int(fields[4])
                if pid > 0:   # 0: a holder this process cannot see (another PID namespace)
                    holders.append(pid)
        except ValueError:
            continue
    return holders


def parent_of(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0
    # The command name in parentheses may itself contain blanks and parentheses.
    try:
        return int(stat[stat.rindex(")") + 2:].split()[1])
    except (ValueError, IndexError):
        return 0


def ancestors(pid: int | None = None) -> list[int]:
    """pid (default: this process) and its parents up to init."""
    chain = []
    p = pid or os.getpid()
    while p > 0 and p not in chain:
        chain.append(p)
        p = parent_of(p)
    return chain


def describe(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        cmd = ""
    return f"pid {pid}" + (f" ({cmd[:100]})" if cmd else "")


class LabLock:
    """Context manager holding the lab lock.

    Waits while another process holds it, saying so once per holder, and gives
    up with LabLockError after timeout seconds.
    """

    def __init__(self, timeout: float = DEFAULT_TIMEOUT, path: str = LOCK_FILE, say=log):
        self.timeout = timeout
        self.path = path
        self.say = say
        self.fd: int | None = None
        self.inherited_from = 0   # the ancestor holding the lock when this one did not take it

    def acquire(self) -> "LabLock":
        if self.fd is not None or self.inherited_from:
            return self
        fd = _open(self.path)
        deadline = time.monotonic() + self.timeout
        announced = None
        tries = 0
        try:
            while True:
                tries += 1
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    self.fd, fd = fd, None
                    # Always one line: CTest starts a lab test's own time limit at it.
                    self.say(f"holding the lab lock {self.path} (pid {os.getpid()})")
                    return self
                except BlockingIOError:
                    pass
                holders = lock_holders(self.path)
                mine = set(ancestors())
                for h in holders:
                    if h in mine:
                        self.inherited_from = h
                        self.say(f"the lab lock {self.path} is held by pid {h}, which this process runs under")
                        return self
                holder = holders[0] if holders else 0
                if time.monotonic() >= deadline:
                    raise LabLockError(
                        f"gave up after {self.timeout:.0f} s waiting for the lab lock {self.path}"
                        + (f", still held by {describe(holder)}" if holder else ""))
                # No holder seen on the first try: it has just let go; try again first.
                if holder != announced and (holder or tries > 1):
                    announced = holder
                    self.say(f"waiting for the lab lock held by {describe(holder) if holder else 'another process'}"
                             f" ({self.path}; up to {self.timeout:.0f} s)")
                time.sleep(POLL_SECONDS)
        finally:
            if fd is not None:
                os.close(fd)

    def release(self) -> None:
        if self.fd is not None:
            os.close(self.fd)   # closing the last descriptor drops the flock
            self.fd = None
        self.inherited_from = 0

    def __enter__(self) -> "LabLock":
        return self.acquire()

    def __exit__(self, *exc) -> None:
        self.release()


def _open(path: str) -> int:
    # Read-only like flock(1), so that a file another user created still opens.
    try:
        return os.open(path, os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
    except PermissionError:
        return os.open(path, os.O_RDONLY | os.O_CLOEXEC)
