"""TCP services of the simulators: a listener, and one thread per accepted
connection with a bound on how many run at once (a peer that opens more is
refused and logged, never queued without limit)."""
from __future__ import annotations

import socket
import threading


def listen_tcp(address: str, port: int, backlog: int) -> socket.socket:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(backlog)
    return s


class ConnectionThreads:
    def __init__(self, ctx, limit: int):
        self.ctx = ctx
        self.limit = limit
        self.slots = threading.Semaphore(limit)

    def accept(self, listener: socket.socket, serve, *args) -> None:
        """Accepts one connection and runs serve(conn, peer, *args) on a thread of
        its own; the connection is closed when serve returns or fails with OSError."""
        try:
            conn, peer = listener.accept()
        except OSError:
            return
        if not self.slots.acquire(blocking=False):
            self.ctx.log(f"refusing {peer[0]}: {self.limit} connections open")
            conn.close()
            return
        threading.Thread(target=self._run, args=(serve, conn, peer, args), daemon=True).start()

    def _run(self, serve, conn: socket.socket, peer, args) -> None:
        try:
            serve(conn, peer, *args)
        except OSError:
            pass
        finally:
            conn.close()
            self.slots.release()
