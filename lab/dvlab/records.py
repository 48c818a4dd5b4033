"""What the lab saw: every request, login, setinfo, SetEnvironment value, proxy request ...

Each record is a dict with "seq" (increasing from 1), "time" and "kind".
Readers may wait for records newer than a sequence number.
"""
from __future__ import annotations

import json
import threading
import time
from pathlib import Path

KINDS = ("request", "getinfo", "setinfo", "login", "logout", "device", "environment",
         "console", "download", "proxy", "vpn_auth", "port", "tls", "error")
MAX_RECORDS = 20000


class Records:
    def __init__(self, vpn_auth_log: Path | None = None):
        self._items: list[dict] = []
        self._seq = 0
        self._cond = threading.Condition()
        self._vpn_auth_log = vpn_auth_log
        self._vpn_auth_offset = 0

    def add(self, kind: str, **fields) -> dict:
        with self._cond:
            return self._add_locked(kind, fields)

    def _add_locked(self, kind: str, fields: dict, when: float | None = None) -> dict:
        self._seq += 1
        rec = {"seq": self._seq, "time": when if when is not None else time.time(), "kind": kind, **fields}
        self._items.append(rec)
        if len(self._items) > MAX_RECORDS:
            del self._items[: len(self._items) - MAX_RECORDS]
        self._cond.notify_all()
        return rec

    def _ingest_vpn_auth(self) -> None:
        """Take new lines of the OpenVPN verify script's log (called with the lock held)."""
        if not self._vpn_auth_log:
            return
        try:
            with open(self._vpn_auth_log, "rb") as f:
                f.seek(self._vpn_auth_offset)
                data = f.read()
        except OSError:
            return
        end = data.rfind(b"\n")
        if end < 0:
            return
        self._vpn_auth_offset += end + 1
        for line in data[: end + 1].splitlines():
            try:
                entry = json.loads(line)
                when = float(entry.pop("time", time.time()))
            except (ValueError, TypeError, AttributeError):
                continue
            self._add_locked("vpn_auth", entry, when)

    def query(self, kinds: set[str] | None = None, since: int = 0, wait: float = 0.0) -> tuple[list[dict], int]:
        """Records with seq > since (of the given kinds); with wait, block until one exists."""
        deadline = time.monotonic() + max(0.0, min(wait, 120.0))
        with self._cond:
            while True:
                self._ingest_vpn_auth()
                found = [r for r in self._items if r["seq"] > since and (not kinds or r["kind"] in kinds)]
                remaining = deadline - time.monotonic()
                if found or remaining <= 0:
                    return found, self._seq
                # vpn_auth lines come from another process: poll the file while waiting
                self._cond.wait(timeout=min(remaining, 0.1))

    def follow_vpn_auth(self, interval: float = 0.1) -> None:
        """Take the verify script's lines as they come, so records keep their order in time."""
        def loop():
            while True:
                time.sleep(interval)
                with self._cond:
                    self._ingest_vpn_auth()
        threading.Thread(target=loop, name="vpn-auth-log", daemon=True).start()

    def clear(self) -> None:
        with self._cond:
            self._ingest_vpn_auth()
            self._items.clear()
