"""The maker's update service (HTTPS on the server address, port 8444, lab certificate).

    GET  /api?app=..&appversion=..[&channel=beta]   the version answer of the channel
    HEAD /download/<file>, GET /download/<file>     the offered package
    GET  /changelog                                 a small page

Each channel's answer is set through the control socket; by default both say
"up to date" ({"status": "0"}). An answer for a channel:

    {"status": "1"|"0"|"-1"|<other>|None (member left out),
     "version": "3.9.1.0", "omit": ["checksum", ...], "msg": text or None,
     "checksum": "right" (default) | "wrong" | any literal text,
     "raw": text (sent as the body instead of JSON), "http_status": 200}

The download (one for both channels): {"size": bytes, "mode": "normal" |
"slow" (chunk_delay_ms between 16 KiB chunks) | "break" (the connection is
closed after half the body, with the full Content-Length announced) |
"error" (HTTP 500)}. The package's bytes are fixed by its size, so "right"
checksums stay right.

Control: JSON lines on the Unix socket simulators.update_service.control (root only):

    {"cmd": "status"}                               url, answers, download
    {"cmd": "set", "public": {...}, "beta": {...}, "download": {...}}
    {"cmd": "reset"}                                defaults, records emptied
    {"cmd": "records", "since": N}                  {"records": [...], "last": N}; each has
                                                    seq, time, kind (api|head|download|changelog|other),
                                                    path, params, accept, accept_charset, status, sent

UpdateControl(lab) is a small client for tests.
"""
from __future__ import annotations

import copy
import hashlib
import json
import os
import socket
import socketserver
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

NAMESPACE = "srv"
PORT = 8444
PACKAGE = "dravik_3.9.1.0_amd64.deb"
MAX_RECORDS = 1000
MAX_SIZE = 64 * 1024 * 1024
CHUNK = 16 * 1024
DEFAULT_ANSWER = {"status": "0"}
DEFAULT_DOWNLOAD = {"size": 256 * 1024, "mode": "normal", "chunk_delay_ms": 200}


def control_path(lab: dict) -> str:
    return os.path.join(lab["run_dir"], "state", "update_service.sock")


def base_url(lab: dict) -> str:
    return f"https://{lab['server']}:{PORT}"


def describe(lab: dict) -> dict:
    return {"namespace": lab["namespaces"][NAMESPACE], "address": lab["server"], "port": PORT,
            "url": base_url(lab), "control": control_path(lab)}


def package_bytes(size: int) -> bytes:
    """size bytes that depend on nothing but size (a counter through SHA-256)."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += hashlib.sha256(n.to_bytes(8, "big")).digest()
        n += 1
    return bytes(out[:size])


class Service:
    def __init__(self, url: str):
        self.url = url
        self.lock = threading.Lock()
        self.records: list[dict] = []
        self.seq = 0
        self.reset()

    def reset(self) -> None:
        with self.lock:
            self.answers = {"public": dict(DEFAULT_ANSWER), "beta": dict(DEFAULT_ANSWER)}
            self.download = dict(DEFAULT_DOWNLOAD)
            self.records = []
            self._body = package_bytes(self.download["size"])

    def set(self, req: dict) -> dict:
        with self.lock:
            for ch in ("public", "beta"):
                if ch in req:
                    if not isinstance(req[ch], dict):
                        raise ValueError(f"{ch} must be an object")
                    self.answers[ch] = dict(req[ch])
            if "download" in req:
                d = dict(DEFAULT_DOWNLOAD)
                d.update(req["download"])
                if not 0 <= int(d["size"]) <= MAX_SIZE:
                    raise ValueError(f"size must be 0..{MAX_SIZE}")
                if d["mode"] not in ("normal", "slow", "break", "error"):
                    raise ValueError(f"unknown mode {d['mode']!r}")
                self.download = d
                self._body = package_bytes(int(d["size"]))
        return self.status()

    def status(self) -> dict:
        return {"url": self.url, "answers": copy.deepcopy(self.answers), "download": dict(self.download),
                "package_url": f"{self.url}/download/{PACKAGE}", "sha256": hashlib.sha256(self._body).hexdigest()}

    def record(self, **rec) -> None:
        with self.lock:
            self.seq += 1
            rec.update(seq=self.seq, time=time.time())
            self.records.append(rec)
            del self.records[:-MAX_RECORDS]

    def records_since(self, since: int) -> dict:
        with self.lock:
            return {"records": [r for r in self.records if r["seq"] > since], "last": self.seq}

    def answer_body(self, channel: str) -> tuple[int, bytes]:
        with self.lock:
            a = dict(self.answers[channel])
            body = self._body
        if "raw" in a:
            return int(a.get("http_status", 200)), str(a["raw"]).encode()
        out: dict = {}
        if a.get("status", "0") is not None:
            out["status"] = a.get("status", "0")
        if out.get("status") == "1" or a.get("version"):
            version = a.get("version", "3.9.1.0")
            checksum = a.get("checksum", "right")
            if checksum == "right":
                checksum = hashlib.sha256(body).hexdigest()
            elif checksum == "wrong":
                checksum = hashlib.sha256(body + b"x").hexdigest()
            out.update({"newappversion": version, "dl_path": f"{self.url}/download/{PACKAGE}",
                        "changelog_link": f"{self.url}/changelog", "checksum": checksum})
        if a.get("msg") is not None:
            out["msg"] = a["msg"]
        for name in a.get("omit", []):
            out.pop(name, None)
        return int(a.get("http_status", 200)), json.dumps(out).encode()


class Handler(BaseHTTPRequestHandler):
    server_version = "dvlab-update/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # the records say it all
        pass

    def _send(self, status: int, body: bytes, ctype: str, head: bool = False, length: int | None = None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def _handle(self, head: bool) -> None:
        svc: Service = self.server.service
        u = urlsplit(self.path)
        params = dict(parse_qsl(u.query, keep_blank_values=True))
        rec = {"path": u.path, "params": params, "accept": self.headers.get("Accept"),
               "accept_charset": self.headers.get("Accept-Charset"), "method": self.command}
        if u.path == "/api" and not head:
            channel = "beta" if params.get("channel") == "beta" else "public"
            status, body = svc.answer_body(channel)
            svc.record(kind="api", channel=channel, status=status, sent=body.decode(errors="replace"), **rec)
            self._send(status, body, "application/json")
        elif u.path == f"/download/{PACKAGE}":
            with svc.lock:
                d = dict(svc.download)
                body = svc._body
            if d["mode"] == "error":
                svc.record(kind="head" if head else "download", status=500, sent=0, **rec)
                self._send(500, b"server error\n", "text/plain", head)
                return
            if head:
                svc.record(kind="head", status=200, sent=0, **rec)
                self._send(200, body, "application/vnd.debian.binary-package", head=True)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.debian.binary-package")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            limit = len(body) // 2 if d["mode"] == "break" else len(body)
            sent = 0
            try:
                while sent < limit:
                    chunk = body[sent:min(sent + CHUNK, limit)]
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    sent += len(chunk)
                    if d["mode"] == "slow":
                        time.sleep(int(d["chunk_delay_ms"]) / 1000)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass
            svc.record(kind="download", status=200, sent=sent, mode=d["mode"], **rec)
            if d["mode"] == "break":
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        elif u.path == "/changelog":
            svc.record(kind="changelog", status=200, sent=0, **rec)
            self._send(200, b"<html><body><h1>Changes in 3.9.1.0</h1></body></html>\n", "text/html", head)
        else:
            svc.record(kind="other", status=404, sent=0, **rec)
            self._send(404, b"not found\n", "text/plain", head)

    def do_GET(self):
        self._handle(False)

    def do_HEAD(self):
        self._handle(True)


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, addr, context: ssl.SSLContext, service: Service):
        self.context = context
        self.service = service
        super().__init__(addr, Handler)

    def get_request(self):
        sock, addr = super().get_request()
        sock.settimeout(10.0)
        try:
            return self.context.wrap_socket(sock, server_side=True), addr
        except (ssl.SSLError, OSError) as e:
            self.service.record(kind="tls", status=0, sent=0, path="", params={}, error=str(e))
            sock.close()
            raise


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        svc: Service = self.server.service
        for line in self.rfile:
            if len(line) > 64 * 1024:
                return
            if not line.strip():
                continue
            try:
                req = json.loads(line)
                cmd = req.get("cmd")
                if cmd == "status":
                    reply = svc.status()
                elif cmd == "set":
                    reply = svc.set(req)
                elif cmd == "reset":
                    svc.reset()
                    reply = svc.status()
                elif cmd == "records":
                    reply = svc.records_since(int(req.get("since", 0)))
                else:
                    reply = {"error": f"unknown cmd {cmd!r}"}
            except (ValueError, TypeError, KeyError, AttributeError) as e:
                reply = {"error": f"{type(e).__name__}: {e}"}
            self.wfile.write((json.dumps(reply) + "\n").encode())


class ControlServer(socketserver.ThreadingUnixStreamServer):
    daemon_threads = True


def run(lab: dict, ctx) -> None:
    cert = lab["paths"]["server_cert"]
    key = cert[:-4] + ".key"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    service = Service(base_url(lab))
    httpd = TlsServer((lab["server"], PORT), context, service)
    path = control_path(lab)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    ctl = ControlServer(path, ControlHandler)
    os.chmod(path, 0o600)
    ctl.service = service
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.5}, daemon=True)
               for s in (httpd, ctl)]
    for t in threads:
        t.start()
    ctx.ready()
    ctx.log(f"update service on {base_url(lab)}, control {path}")
    ctx.stopping.wait()
    httpd.shutdown()
    ctl.shutdown()
    httpd.server_close()
    ctl.server_close()
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


class UpdateControl:
    """Client of the update service's control socket (from tests, as root)."""

    def __init__(self, lab: dict, timeout: float = 5.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(lab["simulators"]["update_service"]["control"])
        self.buf = b""

    def call(self, **req) -> dict:
        self.sock.sendall((json.dumps(req) + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("update service closed the control connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def close(self) -> None:
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
