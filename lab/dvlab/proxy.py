"""HTTP proxies in front of the server: one open, one with Basic authentication.

CONNECT host:port is tunnelled (what OpenVPN's --http-proxy and HTTPS clients
use); absolute-form requests (GET http://host/...) are forwarded once with
"Connection: close". Only lab addresses are allowed as targets. Every request is
recorded as kind "proxy".
"""
from __future__ import annotations

import base64
import socket
import socketserver
import threading
from urllib.parse import urlsplit

from . import config
from .relay import pipe

ALLOWED_TARGETS = {config.SERVER_ADDR, config.PORTAL_ADDR, config.DEVICE_ADDR,
                   config.DEVICE_LAN_ADDR, config.EXTENDED_ADDR}
MAX_HEAD = 64 * 1024
HEAD_TIMEOUT = 30.0


class ProxyServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, records, name: str, credentials: tuple[str, str] | None):
        self.records = records
        self.name = name
        self.credentials = credentials
        self.open_conns: set[socket.socket] = set()
        self.lock = threading.Lock()
        super().__init__(addr, ProxyHandler)

    def close_all(self):
        with self.lock:
            for s in list(self.open_conns):
                try:
                    s.close()
                except OSError:
                    pass


def _read_head(sock: socket.socket) -> tuple[bytes, bytes]:
    """Request head (up to the blank line) and whatever followed it."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        if len(buf) > MAX_HEAD:
            raise ValueError("request head too long")
        chunk = sock.recv(4096)
        if not chunk:
            raise ValueError("connection closed inside the request head" if buf else "empty request")
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    return head, rest


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        srv: ProxyServer = self.server
        sock: socket.socket = self.request
        sock.settimeout(HEAD_TIMEOUT)
        rec = {"proxy": srv.name, "client": f"{self.client_address[0]}:{self.client_address[1]}"}
        self.stored = None
        with srv.lock:
            srv.open_conns.add(sock)
        try:
            self._handle(sock, rec)
        except Exception as e:  # a bad client gets a logged rejection, never a dead proxy
            rec.setdefault("error", f"{type(e).__name__}: {e}")
        finally:
            with srv.lock:
                srv.open_conns.discard(sock)
            if self.stored is None:
                srv.records.add("proxy", **rec)

    def _record(self, rec: dict) -> None:
        """Record the request once its answer is decided; a relay adds its byte counts later."""
        self.stored = self.server.records.add("proxy", **rec, bytes_up=None, bytes_down=None)

    def _relay(self, sock, upstream) -> None:
        up, down = pipe(sock, upstream)
        self.stored.update(bytes_up=up, bytes_down=down)   # keys exist: the record keeps its size
        upstream.close()

    def _reply(self, sock, status: int, reason: str, extra: str = "") -> None:
        body = f"{status} {reason}\r\n".encode()
        sock.sendall(f"HTTP/1.1 {status} {reason}\r\n{extra}Content-Type: text/plain\r\n"
                     f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)

    def _handle(self, sock, rec):
        srv: ProxyServer = self.server
        try:
            head, rest = _read_head(sock)
        except (ValueError, OSError) as e:
            rec["error"] = str(e)
            rec["status"] = 400
            try:
                self._reply(sock, 400, "Bad Request")
            except OSError:
                pass
            return
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split()
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        rec["request_line"] = lines[0][:500]
        rec["headers"] = {k: v for k, v in headers.items() if k != "proxy-authorization"}
        if len(parts) != 3 or not parts[2].startswith("HTTP/"):
            rec["status"] = 400
            rec["error"] = "malformed request line"
            self._reply(sock, 400, "Bad Request")
            return
        method, target, _ = parts
        rec["method"], rec["target"] = method, target

        if srv.credentials:
            auth = headers.get("proxy-authorization", "")
            rec["auth"] = "missing"
            if auth:
                rec["auth"] = "bad"
                scheme, _, value = auth.partition(" ")
                if scheme.lower() == "basic":
                    try:
                        user, _, password = base64.b64decode(value.strip(), validate=True).decode("utf-8").partition(":")
                        rec["user"] = user
                        if (user, password) == srv.credentials:
                            rec["auth"] = "ok"
                    except (ValueError, UnicodeDecodeError):
                        pass
            if rec["auth"] != "ok":
                rec["status"] = 407
                self._reply(sock, 407, "Proxy Authentication Required",
                            f'Proxy-Authenticate: Basic realm="{config.PROXY_REALM}"\r\n')
                return
        else:
            rec["auth"] = "none"

        if method == "CONNECT":
            host, sep, port_text = target.rpartition(":")
            if not sep or not port_text.isdigit() or not 0 < int(port_text) < 65536:
                rec["status"] = 400
                self._reply(sock, 400, "Bad Request")
                return
            upstream = self._open(sock, rec, host.strip("[]"), int(port_text))
            if not upstream:
                return
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rec["status"] = 200
            self._record(rec)
            if rest:
                upstream.sendall(rest)
            sock.settimeout(None)
            self._relay(sock, upstream)
            return

        url = urlsplit(target)
        if url.scheme != "http" or not url.hostname:
            rec["status"] = 400
            rec["error"] = "not a CONNECT and not an absolute http URL"
            self._reply(sock, 400, "Bad Request")
            return
        upstream = self._open(sock, rec, url.hostname, url.port or 80)
        if not upstream:
            return
        path = (url.path or "/") + (f"?{url.query}" if url.query else "")
        out = [f"{method} {path} HTTP/1.1"]
        for line in lines[1:]:
            k = line.split(":", 1)[0].strip().lower()
            if k and not k.startswith("proxy-") and k != "connection":
                out.append(line)
        out.append("Connection: close")
        upstream.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + rest)
        rec["status"] = "forwarded"
        self._record(rec)
        sock.settimeout(None)
        self._relay(sock, upstream)

    def _open(self, sock, rec, host: str, port: int):
        if host not in ALLOWED_TARGETS:
            rec["status"] = 403
            rec["error"] = f"target {host} is not a lab address"
            self._reply(sock, 403, "Forbidden")
            return None
        try:
            return socket.create_connection((host, port), timeout=10)
        except OSError as e:
            rec["status"] = 502
            rec["error"] = f"connect {host}:{port}: {e}"
            self._reply(sock, 502, "Bad Gateway")
            return None
