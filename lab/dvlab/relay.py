"""Byte relay between two sockets, optionally delaying one direction."""
from __future__ import annotations

import collections
import select
import selectors
import socket
import time

HALF_CLOSED_LINGER = 30.0   # seconds a relay stays open after one side has closed


def _sendall(sock: socket.socket, data: bytes) -> None:
    view = memoryview(data)
    while view:
        try:
            view = view[sock.send(view):]
        except BlockingIOError:
            if not select.select([], [sock], [], 30.0)[1]:
                raise TimeoutError("peer does not take data")


def pipe(client: socket.socket, upstream: socket.socket, delay_to_client: float = 0.0,
         stop=None) -> tuple[int, int]:
    """Copy bytes both ways until both sides have closed (or stop() turns true).

    With delay_to_client every chunk from upstream is held that many seconds
    before it goes to the client (a slow answer, not a slow link). Returns the
    byte counts (client->upstream, upstream->client).
    """
    sel = selectors.DefaultSelector()
    for s in (client, upstream):
        s.setblocking(False)
    sel.register(client, selectors.EVENT_READ, "c")
    sel.register(upstream, selectors.EVENT_READ, "u")
    pending: collections.deque = collections.deque()   # (release time, bytes) towards the client
    client_eof = up_eof = client_shut = False
    first_eof = None
    counts = [0, 0]
    try:
        while True:
            now = time.monotonic()
            while pending and pending[0][0] <= now:
                data = pending.popleft()[1]
                _sendall(client, data)
                counts[1] += len(data)
            if up_eof and not pending and not client_shut:
                client_shut = True
                try:
                    client.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            if client_eof and client_shut:
                break
            if (stop and stop()) or (first_eof and now - first_eof > HALF_CLOSED_LINGER):
                break
            timeout = 0.5 if not pending else max(0.0, min(0.5, pending[0][0] - now))
            for key, _ in sel.select(timeout):
                try:
                    data = key.fileobj.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if key.data == "c":
                    if data:
                        _sendall(upstream, data)
                        counts[0] += len(data)
                        continue
                    client_eof = True
                    sel.unregister(client)
                    try:
                        upstream.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                else:
                    if data:
                        if delay_to_client > 0:
                            pending.append((time.monotonic() + delay_to_client, data))
                        else:
                            _sendall(client, data)
                            counts[1] += len(data)
                        continue
                    up_eof = True
                    sel.unregister(upstream)
                first_eof = first_eof or time.monotonic()
    except (OSError, TimeoutError):
        pass
    finally:
        sel.close()
    return counts[0], counts[1]
