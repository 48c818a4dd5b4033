"""The portal simulator: V2 portal over HTTPS (behind OpenVPN's port sharing) and
the V1 portal with getinfo/setinfo inside the tunnel (http://10.0.1.1).

Both flows share one handler; every path works with and without the "/portal"
prefix. Pages define SetEnvironment(name, value), show the values and report
them back with a GET of record.php; console commands are written with
console.log. Everything a client sends is recorded (see records.KINDS).
"""
from __future__ import annotations

import html
import sys
import json
import secrets
import socket
import ssl
import time
from http.cookies import CookieError, SimpleCookie
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, quote, unquote, urlsplit

from . import config
from .scenario import command_of

MAX_BODY = 1024 * 1024
COOKIE = "dvlab_session"
RECORDED_ANSWER = 4096
CONNECTED_PRESETS = ("connected", "json", "slow", "http-error", "drop", "bad-address", "bad-gateway", "bad-mask",
                     "bad-filter", "huge", "oversize")


def parse_query(raw: str) -> dict:
    """Query parameters as the client sends them: percent-decoding only, "+" stays "+"."""
    out = {}
    for part in raw.split("&"):
        if part:
            k, _, v = part.partition("=")
            out[unquote(k, errors="replace")] = unquote(v, errors="replace")
    return out


def js(text: str) -> str:
    return json.dumps(text).replace("</", "<\\/")


PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title>
<style>body{{font-family:sans-serif;margin:2em}} .error{{color:#b00}} td,th{{padding:.2em .6em}}</style>
<script>
var labEnv = {{}};
function SetEnvironment(name, value) {{
  labEnv[name] = value;
  var list = document.getElementById('lab-env');
  if (list) {{
    var id = 'env-' + name, li = document.getElementById(id);
    if (!li) {{ li = document.createElement('li'); li.id = id; list.appendChild(li); }}
    li.textContent = name + ' = ' + value;
  }}
  try {{ fetch('record.php?name=' + encodeURIComponent(name) + '&value=' + encodeURIComponent(value),
               {{cache: 'no-store'}}); }} catch (e) {{}}
}}
</script></head>
<body data-flow="{flow}" data-page="{page}">
<h1>{title}</h1>
{content}
<h2>Environment</h2><ul id="lab-env"></ul>
<script>
{commands}</script>
</body></html>
"""


class PortalServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, addr, state, flow: str):
        self.state = state
        self.flow = flow
        super().__init__(addr, PortalHandler)

    def handle_error(self, request, client_address):
        """A connection that broke outside a request (TLS alert, reset): one record, no traceback."""
        e = sys.exc_info()[1]
        self.state.records.add("error", where=f"portal-{self.flow}", client=f"{client_address[0]}:{client_address[1]}",
                               error=f"{type(e).__name__}: {e}")


class TLSPortalServer(PortalServer):
    """HTTPS; the certificate is chosen per connection (it can change at run time)."""

    scheme = "https"

    def finish_request(self, request, client_address):
        request.settimeout(10)
        try:
            tls = self.state.portal_ssl_context().wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            peer = self.state.portshare_peer(client_address)
            self.state.records.add("tls", client=f"{client_address[0]}:{client_address[1]}", peer=peer,
                                   cert=self.state.portal_cert, error=str(e))
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


class PortalHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "dvlab-portal/1"
    timeout = 30

    def log_message(self, fmt, *args):  # the request records carry everything
        pass

    def do_GET(self):
        self._dispatch()

    def do_POST(self):
        self._dispatch()

    def do_HEAD(self):
        self._dispatch()

    # -- plumbing -----------------------------------------------------------
    @property
    def st(self):
        return self.server.state

    @property
    def flow(self) -> str:
        return self.server.flow

    def _client(self) -> str:
        return f"{self.client_address[0]}:{self.client_address[1]}"

    def _client_ip(self) -> str:
        """The address the request really came from (through port sharing: the original client)."""
        if self.peer:
            return self.peer.rsplit(":", 1)[0]
        return self.client_address[0]

    def _send(self, status: int, body: bytes, ctype: str = "text/html; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.rec["status"] = status

    def _read_body(self) -> bytes | None:
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self._send(411, b"chunked bodies are not accepted\n", "text/plain")
            return None
        try:
            n = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            self._send(400, b"bad Content-Length\n", "text/plain")
            return None
        if n < 0 or n > MAX_BODY:
            self._send(413, b"body too large\n", "text/plain")
            return None
        return self.rfile.read(n) if n else b""

    def _dispatch(self):
        self.peer = None
        if isinstance(self.server, TLSPortalServer):
            self.peer = self.st.portshare_peer(self.client_address)
        split = urlsplit(self.path)
        self.raw_query = split.query
        self.query = parse_query(split.query)
        self.rec = {"status": None, "flow": self.flow, "method": self.command, "path": split.path, "query": split.query,
                    "params": self.query, "body": "", "client": self._client(), "peer": self.peer,
                    "headers": {k: v for k, v in self.headers.items()
                                if k.lower() in ("host", "user-agent", "content-type", "accept",
                                                 "accept-language", "connection", "referer", "cookie")}}
        body = self._read_body()
        if body is None:
            self.close_connection = True
            self.st.records.add("request", **self.rec)
            return
        self.body = body.decode("latin-1")
        self.rec["body"] = self.body[:65536]
        rec = self.st.records.add("request", **self.rec)
        self.rec = rec
        path = split.path
        self.prefix = ""
        if path == config.PORTAL_PATH or path.startswith(config.PORTAL_PATH + "/"):
            self.prefix = config.PORTAL_PATH
            path = path[len(config.PORTAL_PATH):]
        route = {"": self._root, "/": self._root, "/index.php": self._portal,
                 "/getinfo.php": self._getinfo, "/setinfo.php": self._setinfo,
                 "/record.php": self._record_env}.get(path)
        try:
            if route is None:
                self._send(404, b"not found\n", "text/plain")
            else:
                route()
        except (BrokenPipeError, ConnectionResetError, socket.timeout, ssl.SSLError):
            self.close_connection = True
        except Exception as e:
            self.st.records.add("error", where="portal", path=self.path, error=f"{type(e).__name__}: {e}")
            try:
                self._send(500, f"lab portal error: {e}\n".encode(), "text/plain")
            except OSError:
                self.close_connection = True

    # -- getinfo / setinfo ---------------------------------------------------
    def _answer(self, cmd: str, kind: str, extra: dict):
        ans = self.st.scenario.answer(cmd, self._client_ip())
        # A huge answer is recorded by its start and length (records are kept in memory).
        self.st.records.add(kind, flow=self.flow, cmd=cmd, query=self.raw_query, client=self._client(),
                            answer=ans["body"][:RECORDED_ANSWER].decode("utf-8", "replace"),
                            answer_length=len(ans["body"]), content_type=ans["content_type"],
                            http_status=ans["http_status"], delay_ms=ans["delay_ms"], drop=ans["drop"], **extra)
        if ans["delay_ms"]:
            time.sleep(ans["delay_ms"] / 1000.0)
        if ans["drop"]:
            self.close_connection = True
            self.rec["status"] = "dropped"
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self._send(ans["http_status"], ans["body"], ans["content_type"])

    def _getinfo(self):
        self._answer(command_of(self.query), "getinfo", {"user": self.query.get("user")})

    def _setinfo(self):
        self._answer("setinfo", "setinfo", {"user": self.query.get("user"), "version": self.query.get("version"),
                                            "os": self.query.get("os")})

    def _record_env(self):
        self.st.records.add("environment", flow=self.flow, name=self.query.get("name"),
                            value=self.query.get("value"), client=self._client())
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()
        self.rec["status"] = 204

    # -- pages -------------------------------------------------------------
    def _root(self):
        content = f'<p>Lab server.</p><p><a href="{config.PORTAL_PATH}/index.php">Portal</a></p>'
        self._page("Lab server", "root", content)

    def _page(self, title: str, name: str, content: str, commands=(), status: int = 200, headers=()):
        cmds = list(commands) + self.st.take_console()
        if cmds:
            self.st.records.add("console", flow=self.flow, page=name, commands=cmds, client=self._client())
        text = PAGE.format(title=html.escape(title), flow=self.flow, page=name, content=content,
                           commands="".join(f"console.log({js(c)});\n" for c in cmds))
        self._send(status, text.encode("utf-8"), headers=headers)

    def _session(self):
        try:
            cookie = SimpleCookie(self.headers.get("Cookie", ""))
        except CookieError:
            return None, None
        token = cookie[COOKIE].value if COOKIE in cookie else None
        return token, self.st.sessions.get(token) if token else None

    def _new_session(self, **data) -> tuple:
        token = secrets.token_hex(16)
        self.st.sessions[token] = {"flow": self.flow, **data}
        return ("Set-Cookie", f"{COOKIE}={token}; Path=/; HttpOnly"),

    def _url(self, query: str) -> str:
        host = self.headers.get("Host") or config.PORTAL_ADDR
        scheme = getattr(self.server, "scheme", "http")
        return f"{scheme}://{host}{self.prefix}/index.php?{query}"

    def _login_page(self, error: str = "", headers=()):
        err = f'<p class="error">{html.escape(error)}</p>' if error else ""
        content = f"""{err}
<form name="login" method="post" action="index.php">
<input type="hidden" name="option" value="com_user">
<input type="hidden" name="task" value="login">
<p><label>Username <input type="text" name="username" autocomplete="username"></label></p>
<p><label>Password <input type="password" name="passwd" autocomplete="current-password"></label></p>
<input type="hidden" name="w2gDevice" value="0">
<p><button type="submit">Login</button></p>
</form>"""
        self._page("Lab portal - login", "login", content, headers=headers)

    def _code_page(self, kind: str, error: str = "", headers=()):
        field = "smscode" if kind == "sms" else "gacode"
        label = "SMS code" if kind == "sms" else "Authenticator code"
        err = f'<p class="error">{html.escape(error)}</p>' if error else ""
        content = f"""{err}
<form name="login" method="post" action="index.php">
<input type="hidden" name="option" value="com_user">
<input type="hidden" name="task" value="login">
<p><label>{label} <input type="text" name="{field}" autocomplete="one-time-code"></label></p>
<input type="hidden" name="w2gDevice" value="0">
<p><button type="submit">Confirm</button></p>
</form>"""
        self._page("Lab portal - second factor", field, content, headers=headers)

    def _devices_page(self, session: dict, commands=(), headers=(), note: str = ""):
        dev = self.st.scenario.device()
        connected = self.st.scenario.get()["name"] in CONNECTED_PRESETS
        q = lambda s: quote(s, safe="")
        tounit = (f"index.php?option=com_kelboj&action=tounit&serial={q(dev['serial'])}"
                  f"&unitname={q(dev['name'])}&devicetype={q(dev['type'])}&id={q(dev['id'])}")

        def form(name: str, task: str, label: str) -> str:
            return (f'<form name="{name}" method="post" action="index.php" style="display:inline">'
                    f'<input type="hidden" name="option" value="com_kelboj">'
                    f'<input type="hidden" name="task" value="{task}">'
                    f'<input type="hidden" name="id" value="{html.escape(dev["id"])}">'
                    f'<button type="submit">{label}</button></form>')

        content = f"""<p>Logged in as <b id="lab-user">{html.escape(session.get('user', ''))}</b>.
{html.escape(note)}</p>
<table id="lab-devices"><tr><th>Device</th><th>Serial</th><th>Type</th><th>State</th><th></th></tr>
<tr><td>{html.escape(dev['name'])}</td><td>{html.escape(dev['serial'])}</td><td>{html.escape(dev['type'])}</td>
<td id="lab-device-state">{'connected' if connected else 'not connected'}</td>
<td>{form('connect', 'connect', 'Connect')} {form('disconnect', 'disconnect', 'Disconnect')}
{form('service_connect', 'service_connect', 'Services on')} {form('service_disconnect', 'service_disconnect', 'Services off')}
{form('usb_connect', 'usb_connect', 'USB on')} {form('usb_disconnect', 'usb_disconnect', 'USB off')}
{form('update', 'update', 'Update')}
<a id="lab-tounit" href="{html.escape(tounit)}">Configuration</a>
<a id="lab-tounit-off" href="{html.escape(tounit + '&conftooloff=1')}">Configuration (tool off)</a></td></tr>
</table>
<form name="logout" method="post" action="index.php"><input type="hidden" name="option" value="com_user">
<input type="hidden" name="task" value="logout"><button type="submit">Logout</button></form>
<p><a id="lab-logout" href="index.php?option=com_user&amp;task=logout">Logout (link)</a></p>"""
        self._page("Lab portal - devices", "devices", content, commands, headers=headers)

    def _portal(self):
        params = dict(self.query)
        if self.command == "POST":
            params.update(dict(parse_qsl(self.body, keep_blank_values=True)))
        task, view = params.get("task", ""), params.get("view", "")
        token, session = self._session()

        if params.get("action") == "tounit":
            return self._download(params)
        if task == "logout":
            self.st.records.add("logout", flow=self.flow, user=(session or {}).get("user"),
                                dummy=params.get("dummy") == "dummy", method=self.command)
            if token:
                self.st.sessions.pop(token, None)
            return self._login_page()
        if view == "autologin":
            return self._autologin(params)
        if task == "login" and self.command == "POST":
            return self._login(params, token, session)
        if task == "reconnect":
            return self._login_page()
        if not session or session.get("stage") != "ok":
            if self.flow == "v1":
                return self._page("Lab portal", "not-logged-in", "<p>Please log in.</p>")
            return self._login_page()
        if task and self.command == "POST":
            return self._device_action(task, params, session)
        return self._devices_page(session)

    def _login(self, params: dict, token, session):
        for field, kind in (("smscode", "sms"), ("gacode", "ga")):
            if field in params:
                code = params[field]
                if not session or session.get("stage") != kind:
                    self.st.records.add("login", flow=self.flow, stage=kind, user=None, code=code, ok=False,
                                        error="no pending second factor")
                    return self._login_page("Your session has expired. Please log in again.")
                acct = self.st.account(session["account"])
                ok = bool(acct) and code == acct.get("code")
                self.st.records.add("login", flow=self.flow, stage=kind, user=session["user"], code=code, ok=ok)
                if not ok:
                    return self._code_page(kind, "Wrong code.")
                session["stage"] = "ok"
                return self._logged_in(session, acct)
        user, password = params.get("username", ""), params.get("passwd", "")
        key, acct = self.st.find_account(user, password)
        self.st.records.add("login", flow=self.flow, stage="password", user=user, password=password,
                            w2gDevice=params.get("w2gDevice"), ok=acct is not None)
        if acct is None:
            return self._login_page("Invalid user name or password.")
        if token:
            self.st.sessions.pop(token, None)
        factor = acct.get("second_factor")
        headers = self._new_session(user=user, account=key, stage=factor or "ok")
        if factor in ("sms", "ga"):
            return self._code_page(factor, headers=headers)
        return self._logged_in({"user": user}, acct, headers)

    def _logged_in(self, session: dict, acct: dict, headers=()):
        commands = []
        if self.flow == "v2":
            if acct.get("p1") is not None:
                commands.append(f"CMD:VELNOR_P1:{acct['p1']}")
            commands.append("CMD:VELNOR_CONNECT")
        return self._devices_page(session, commands, headers)

    def _autologin(self, params: dict):
        user, password = params.get("user", ""), params.get("password", "")
        key, acct = self.st.find_account(user, password, vpn_password_too=True)
        self.st.records.add("login", flow=self.flow, stage="autologin", user=user, password=password,
                            ok=acct is not None)
        if acct is None:
            return self._page("Lab portal - login failed", "autologin-failed",
                              '<p class="error">Login failed.</p>')
        headers = self._new_session(user=user, account=key, stage="ok")
        target = self._url("option=com_kelboj&view=devices")
        body = f'<p>Logged in. <a href="{html.escape(target)}">Devices</a></p>'.encode()
        self._send(302, body, headers=(("Location", target), *headers))

    def _device_action(self, task: str, params: dict, session: dict):
        dev = self.st.scenario.device()
        # Connect names every USB port of the device, disconnect the first one.
        usb_ports = dev["usb_ports"]
        usb_port = usb_ports.split(",")[0]
        commands = {
            "connect": ["CMD:VELNOR_UPDATE"],
            "disconnect": ["CMD:VELNOR_UPDATE"],
            "update": ["CMD:VELNOR_UPDATE"],
            "service_connect": ["CMD:SERVICE_CONNECT"],
            "service_disconnect": ["CMD:SERVICE_DISCONNECT"],
            "usb_connect": [f"CMD:USB_CONNECT:{dev['device_ip']}:{usb_ports}"],
            "usb_disconnect": [f"CMD:USB_DISCONNECT:{dev['device_ip']}:{usb_port}"],
        }.get(task)
        if commands is None:
            return self._devices_page(session, note=f"Unknown task {task}.")
        if task in ("connect", "disconnect"):
            self.st.scenario.switch("connected" if task == "connect" else "gone")
        self.st.records.add("device", flow=self.flow, action=task, id=params.get("id"), user=session.get("user"))
        return self._devices_page(session, commands)

    def _download(self, params: dict):
        dl = self.st.download_file(params)
        self.st.records.add("download", flow=self.flow, serial=params.get("serial"),
                            unitname=params.get("unitname"), devicetype=params.get("devicetype"),
                            id=params.get("id"), conftooloff=params.get("conftooloff"), filename=dl["filename"])
        self._send(200, dl["content"], "application/octet-stream",
                   headers=(("Content-Disposition", f'attachment; filename="{dl["filename"]}"'),))
