"""The control interface: HTTP + JSON on <server>:8900, reachable from the root namespace.

    GET    /health                 {"ok": true, "ready": bool}
    GET    /status                 processes, port modes, scenario, portal settings, problems
    POST   /reset                  back to the start state, records emptied
    GET    /scenario               the current scenario
    POST   /scenario               set it (see scenario.py); answers the stored scenario
    GET    /ports                  {"1194": {"mode", "delay_ms", "openvpn_pid", "openvpn_alive"}, ...}
    POST   /ports/<port>           {"mode": "normal|closed|silent|slow|not-openvpn", "delay_ms": n}
    GET    /portal                 {"cert", "download", "console"}
    POST   /portal                 {"cert": "lab|rogue-ca|wrong-name", "download": {"filename", "content"|"content_b64"}}
    POST   /portal/console         {"commands": [...]} written by the next page the portal serves
    GET    /accounts               the account table
    POST   /accounts               {"key", "user", "password", "vpn_password", "p1", "second_factor", "code"}
                                   or {"key", "delete": true}
    GET    /records?kind=a,b&since=N&wait=S   {"records": [...], "last": N}
    DELETE /records
    GET    /lab                    lab.json
Errors answer {"error": text} with status 400 (bad request) or 404 (no such path).
"""
from __future__ import annotations

import json
import re
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

MAX_BODY = 1024 * 1024


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, state):
        self.state = state
        super().__init__(addr, ControlHandler)


class BadRequest(ValueError):
    pass


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "dvlab-control/1"
    timeout = 60

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self._dispatch()

    def do_POST(self):
        self._dispatch()

    def do_DELETE(self):
        self._dispatch()

    def _reply(self, status: int, obj) -> None:
        body = (json.dumps(obj, indent=1) + "\n").encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _json_body(self):
        try:
            n = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            raise BadRequest("bad Content-Length")
        if not 0 <= n <= MAX_BODY:
            raise BadRequest("body too large")
        raw = self.rfile.read(n) if n else b""
        if not raw.strip():
            return {}
        try:
            return json.loads(raw)
        except ValueError as e:
            raise BadRequest(f"body is not JSON: {e}")

    def _dispatch(self):
        st = self.server.state
        url = urlsplit(self.path)
        q = {k: v[-1] for k, v in parse_qs(url.query).items()}
        m, path = self.command, url.path.rstrip("/") or "/"
        try:
            body = self._json_body() if m in ("POST", "DELETE") else {}
            if m == "GET" and path == "/health":
                return self._reply(200, {"ok": True, "ready": st.ready})
            if m == "GET" and path == "/status":
                return self._reply(200, st.status())
            if m == "POST" and path == "/reset":
                st.reset()
                return self._reply(200, st.status())
            if path == "/scenario" and m in ("GET", "POST"):
                return self._reply(200, st.scenario.set(body) if m == "POST" else st.scenario.get())
            if m == "GET" and path == "/ports":
                return self._reply(200, st.ports.status())
            mt = re.fullmatch(r"/ports/(\d{1,5})", path)
            if m == "POST" and mt:
                if not isinstance(body, dict) or "mode" not in body:
                    raise BadRequest('expected {"mode": ..., "delay_ms": ...}')
                return self._reply(200, st.ports.set(int(mt.group(1)), body["mode"], body.get("delay_ms")))
            if path == "/portal" and m in ("GET", "POST"):
                if m == "POST":
                    st.configure_portal(body)
                return self._reply(200, st.portal_settings())
            if m == "POST" and path == "/portal/console":
                cmds = body.get("commands") if isinstance(body, dict) else None
                if not isinstance(cmds, list) or not all(isinstance(c, str) for c in cmds):
                    raise BadRequest('expected {"commands": ["CMD:...", ...]}')
                st.queue_console(cmds)
                return self._reply(200, st.portal_settings())
            if path == "/accounts" and m in ("GET", "POST"):
                if m == "POST":
                    st.set_account(body)
                return self._reply(200, st.accounts_copy())
            if path == "/records" and m == "GET":
                kinds = {k for k in q.get("kind", "").split(",") if k} or None
                try:
                    since, wait = int(q.get("since", 0)), float(q.get("wait", 0))
                except ValueError:
                    raise BadRequest("since must be an integer and wait a number")
                recs, last = st.records.query(kinds, since, wait)
                return self._reply(200, {"records": recs, "last": last})
            if path == "/records" and m == "DELETE":
                st.records.clear()
                return self._reply(200, {"ok": True})
            if path == "/lab" and m == "GET":
                return self._reply(200, st.lab)
            return self._reply(404, {"error": f"no such control path: {m} {url.path}"})
        except (BadRequest, ValueError, TypeError, KeyError) as e:
            return self._reply(400, {"error": str(e)})
        except Exception as e:  # reported, never fatal for the daemon
            st.records.add("error", where="control", path=self.path, error=f"{type(e).__name__}: {e}")
            return self._reply(500, {"error": f"{type(e).__name__}: {e}"})
