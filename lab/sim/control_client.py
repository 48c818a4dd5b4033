"""The client side of a simulator's control socket: JSON requests and replies,
one per line, over a Unix stream socket (from tests, any namespace, as root)."""
from __future__ import annotations

import json
import socket


class ControlClient:
    # Subclasses name their simulator (the key in lab.json's "simulators").
    simulator = ""
    # Raise on a reply carrying "error" instead of returning it.
    raise_errors = False

    def __init__(self, lab: dict, timeout: float = 5.0):
        self.path = lab["simulators"][self.simulator]["control"]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(self.path)
        self.buf = b""

    def call(self, **req) -> dict:
        self.sock.sendall((json.dumps(req) + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError(f"{self.simulator} closed the control connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        reply = json.loads(line)
        if self.raise_errors and "error" in reply:
            raise RuntimeError(reply["error"])
        return reply

    def close(self) -> None:
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
