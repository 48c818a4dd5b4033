"""A small Chrome DevTools Protocol client (standard library only) for driving
the client's embedded browser through its debugging port ("d:" argument)."""

import base64
import json
import os
import socket
import struct
import time
import urllib.request


class CdpError(Exception):
    pass


class WebSocket:
    """Client side of RFC 6455, text frames only, enough for CDP."""

    def __init__(self, url, timeout=10.0):
        assert url.startswith("ws://")
        hostport, _, path = url[5:].partition("/")
        host, _, port = hostport.partition(":")
        self.sock = socket.create_connection((host, int(port or 80)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise CdpError("websocket handshake: connection closed")
            head += chunk
        head, _, self.buffer = head.partition(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise CdpError("websocket handshake refused: %r" % head[:200])

    def send(self, text):
        data = text.encode()
        header = bytes([0x81])
        n = len(data)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise CdpError("websocket closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise CdpError("websocket closed by peer")
            if opcode == 0x9:  # ping
                continue
            message += payload
            if b0 & 0x80:
                return message.decode("utf-8", "replace")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Cdp:
    """One page target of the browser."""

    def __init__(self, port, timeout=20.0):
        self.port = port
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json", timeout=2))
                pages = [t for t in targets if t.get("type") == "page" and t.get("webSocketDebuggerUrl")]
                # the portal page, not the hidden page of the proxy switch
                pages.sort(key=lambda t: t.get("url", "").startswith("http://127.0.0.1:9"))
                if pages:
                    self.ws = WebSocket(pages[0]["webSocketDebuggerUrl"])
                    self.next_id = 1
                    return
            except (OSError, ValueError, CdpError) as e:
                last = e
            time.sleep(0.2)
        raise CdpError(f"no debuggable page on port {port}: {last}")

    def call(self, method, **params):
        mid = self.next_id
        self.next_id += 1
        self.ws.send(json.dumps({"id": mid, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == mid:
                if "error" in msg:
                    raise CdpError(f"{method}: {msg['error']}")
                return msg.get("result", {})

    def js(self, expression):
        """Evaluates an expression in the page; returns its value."""
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise CdpError(f"script failed: {r['exceptionDetails']}")
        return r.get("result", {}).get("value")

    def url(self):
        return self.js("location.href")

    def wait_js(self, expression, timeout=30.0, interval=0.25):
        """Waits until the expression is truthy (page loads may come and go)."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                value = self.js(expression)
                if value:
                    return value
            except CdpError as e:
                last = e
            time.sleep(interval)
        raise CdpError(f"timed out waiting for {expression!r} (last error {last})")

    def close(self):
        self.ws.close()
