"""The simulator side of a control socket (control_client.py is the other): a
Unix stream socket (mode 0600) whose connections send JSON requests, one per
line, and get one JSON reply a line. It lives on the simulator's selector next
to its own sockets; the simulator's loop hands it the keys whose data are
listen_data and conn_data.

A request the handler cannot serve (bad JSON, wrong fields) gets
{"error": ...}; a line longer than MAX_LINE, or a connection beyond
MAX_CONTROL, is logged and closed; a reader that never reads is dropped after
two seconds instead of stalling the simulator."""
from __future__ import annotations

import json
import os
import selectors
import socket

MAX_CONTROL = 8            # control connections at once
MAX_LINE = 64 * 1024
ERRORS = (ValueError, TypeError, OSError, KeyError)


class ControlSocket:
    def __init__(self, path: str, sel: selectors.BaseSelector, ctx, handle, listen_data="listen",
                 conn_data="control"):
        """handle(request: dict) -> reply: dict."""
        self.path, self.sel, self.ctx, self.handle = path, sel, ctx, handle
        self.conn_data = conn_data
        self.buffers: dict[socket.socket, bytes] = {}
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        os.chmod(path, 0o600)
        self.listener.listen(MAX_CONTROL)
        sel.register(self.listener, selectors.EVENT_READ, listen_data)

    def accept(self) -> None:
        conn, _ = self.listener.accept()
        if len(self.buffers) >= MAX_CONTROL:
            self.ctx.log(f"refusing a control connection: {MAX_CONTROL} open")
            conn.close()
            return
        conn.setblocking(False)
        self.buffers[conn] = b""
        self.sel.register(conn, selectors.EVENT_READ, self.conn_data)

    def read(self, conn: socket.socket) -> None:
        """Serves what arrived on a control connection; OSError is the caller's
        (who then drops the connection)."""
        chunk = conn.recv(65536)
        if not chunk:
            self.drop(conn)
            return
        buf = self.buffers[conn] + chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            if not line.strip():
                continue
            try:
                reply = self.handle(json.loads(line))
            except ERRORS as e:
                reply = {"error": f"{type(e).__name__}: {e}"}
            conn.settimeout(2.0)  # a reader that never reads is dropped, not waited for
            conn.sendall((json.dumps(reply) + "\n").encode())
            conn.setblocking(False)
        if len(buf) > MAX_LINE:
            self.ctx.log("control line too long; connection closed")
            self.drop(conn)
            return
        self.buffers[conn] = buf

    def drop(self, conn: socket.socket) -> None:
        if conn in self.buffers:
            self.sel.unregister(conn)
            del self.buffers[conn]
        conn.close()

    def close(self) -> None:
        for conn in list(self.buffers):
            self.drop(conn)
        self.sel.unregister(self.listener)
        self.listener.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
