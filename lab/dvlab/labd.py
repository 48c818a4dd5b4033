"""The lab daemon, run by lab/up inside dvlab-srv:

  control interface   <server>:8900        (control.py)
  V2 portal, HTTPS    127.0.0.1:8443       (target of the OpenVPN servers' port sharing)
  V1 portal, HTTP     10.0.1.1:80          (inside the tunnel; getinfo.php, setinfo.php)
  HTTP proxies        <server>:3128 open, <server>:3129 Basic authentication
  the OpenVPN servers and the stand-in listeners of the port modes (ports.py)

    /usr/bin/python3 -m dvlab.labd --lab lab/run/lab.json      (cwd: lab/)
"""
from __future__ import annotations

import argparse
import base64
import copy
import json
import os
import signal
import ssl
import sys
import threading
import time
import traceback

from . import config
from .control import ControlServer
from .health import process_status
from .portal import PortalServer, TLSPortalServer
from .ports import PortManager
from .proxy import ProxyServer
from .records import Records
from .scenario import Scenario

CERT_MODES = {"lab": "server", "rogue-ca": "portal-rogue", "wrong-name": "portal-wrong-name"}
ACCOUNT_FIELDS = {"user": str, "password": str, "vpn_password": str, "p1": (str, type(None)),
                  "second_factor": (str, type(None)), "code": str}


class LabState:
    def __init__(self, lab: dict):
        self.lab = lab
        self.ready = False
        self.lock = threading.Lock()
        self.records = Records(config.VPN_AUTH_LOG)
        self.scenario = Scenario()
        self.sessions: dict[str, dict] = {}
        self._console: list[str] = []
        self._contexts = {mode: self._context(name) for mode, name in CERT_MODES.items()}
        self.portal_cert = "lab"
        self._download: dict = {}
        self._accounts = config.default_accounts()
        self._save_accounts()
        self.ports = PortManager(self.records)

    # -- portal certificate ------------------------------------------------
    @staticmethod
    def _context(name: str) -> ssl.SSLContext:
        pki = config.PKI_DIR
        issuer = "rogue-ca" if name == "portal-rogue" else "ca"
        chain = config.STATE_DIR / f"{name}-chain.pem"
        chain.write_text((pki / f"{name}.crt").read_text() + (pki / f"{issuer}.crt").read_text())
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(str(chain), str(pki / f"{name}.key"))
        return ctx

    def portal_ssl_context(self) -> ssl.SSLContext:
        return self._contexts[self.portal_cert]

    def portshare_peer(self, client_address) -> str | None:
        """The original client of a connection OpenVPN handed to the portal (its journal file)."""
        name = f"[AF_INET]{client_address[0]}:{client_address[1]}"
        try:
            text = (config.PORTSHARE_DIR / name).read_text().strip()
        except OSError:
            return None
        return text.replace("[AF_INET]", "") or None

    # -- portal settings ---------------------------------------------------
    def configure_portal(self, body: dict) -> None:
        if not isinstance(body, dict) or set(body) - {"cert", "download"}:
            raise ValueError('expected {"cert": ..., "download": {...}}')
        if "cert" in body:
            if body["cert"] not in CERT_MODES:
                raise ValueError(f"unknown portal certificate {body['cert']!r}; one of {', '.join(CERT_MODES)}")
            self.portal_cert = body["cert"]
        if "download" in body:
            d = body["download"]
            if not isinstance(d, dict) or set(d) - {"filename", "content", "content_b64"}:
                raise ValueError('download: expected {"filename", "content" or "content_b64"}')
            if "content_b64" in d:
                base64.b64decode(d["content_b64"], validate=True)
            self._download = dict(d)

    def portal_settings(self) -> dict:
        with self.lock:
            return {"cert": self.portal_cert, "cert_modes": list(CERT_MODES), "download": dict(self._download),
                    "console": list(self._console)}

    def download_file(self, params: dict) -> dict:
        d = self._download
        if "content_b64" in d:
            content = base64.b64decode(d["content_b64"])
        elif "content" in d:
            content = d["content"].encode("utf-8")
        else:
            content = "".join(f"{k}={params.get(k, '')}\r\n"
                              for k in ("serial", "unitname", "devicetype", "id")).encode("utf-8")
            content = b"; lab unit configuration\r\n" + content
        return {"filename": d.get("filename") or "unitconfig.klbx", "content": content}

    def queue_console(self, commands: list[str]) -> None:
        with self.lock:
            self._console.extend(commands)

    def take_console(self) -> list[str]:
        with self.lock:
            out, self._console = self._console, []
            return out

    # -- accounts ------------------------------------------------------------
    def _save_accounts(self) -> None:
        tmp = config.ACCOUNTS_JSON.with_suffix(".tmp")
        tmp.write_text(json.dumps(self._accounts, indent=1))
        os.replace(tmp, config.ACCOUNTS_JSON)

    def accounts_copy(self) -> dict:
        with self.lock:
            return copy.deepcopy(self._accounts)

    def account(self, key: str) -> dict | None:
        with self.lock:
            return copy.deepcopy(self._accounts.get(key))

    def find_account(self, user: str, password: str, vpn_password_too: bool = False):
        with self.lock:
            for key, a in self._accounts.items():
                if a["user"] == user and (password == a["password"] or
                                          (vpn_password_too and password == a["vpn_password"])):
                    return key, copy.deepcopy(a)
        return None, None

    def set_account(self, body: dict) -> None:
        if not isinstance(body, dict) or not isinstance(body.get("key"), str) or not body["key"]:
            raise ValueError('expected {"key": name, "user": ..., "password": ...}')
        key = body["key"]
        with self.lock:
            if body.get("delete"):
                self._accounts.pop(key, None)
                self._save_accounts()
                return
            acct = {k: v for k, v in body.items() if k != "key"}
            for k, v in acct.items():
                if k not in ACCOUNT_FIELDS or not isinstance(v, ACCOUNT_FIELDS[k]):
                    raise ValueError(f"account field {k!r} unknown or of the wrong type")
            if not isinstance(acct.get("user"), str) or not isinstance(acct.get("password"), str):
                raise ValueError("an account needs user and password")
            if acct.get("second_factor") not in (None, "sms", "ga"):
                raise ValueError('second_factor must be null, "sms" or "ga"')
            acct.setdefault("vpn_password", acct["password"])
            acct.setdefault("p1", acct["vpn_password"] if not acct.get("second_factor") else None)
            acct.setdefault("second_factor", None)
            self._accounts[key] = acct
            self._save_accounts()

    # -- status and reset ----------------------------------------------------
    def status(self) -> dict:
        ports = self.ports.status()
        st = process_status([p for p in ports if self.ports.needs_openvpn(p)])
        return {**st, "ready": self.ready, "ports": ports, "scenario": self.scenario.get(),
                "portal": self.portal_settings()}

    def reset(self) -> None:
        self.ports.reset()
        self.scenario.set({"name": "no-device"})
        with self.lock:
            self.portal_cert = "lab"
            self._download = {}
            self._console = []
            self._accounts = config.default_accounts()
            self._save_accounts()
        self.sessions.clear()
        self.records.clear()


def _serve(server, name: str) -> None:
    threading.Thread(target=server.serve_forever, name=name, daemon=True).start()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--lab", default=str(config.LAB_JSON))
    args = ap.parse_args()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    servers = []
    try:
        with open(args.lab) as f:
            lab = json.load(f)
        state = LabState(lab)
        state.records.follow_vpn_auth()
        for name, srv in (
            ("control", ControlServer((config.SERVER_ADDR, config.CONTROL_PORT), state)),
            ("portal-v1", PortalServer((config.PORTAL_ADDR, config.PORTAL_HTTP_PORT), state, "v1")),
            ("portal-v2", TLSPortalServer(("127.0.0.1", config.PORTAL_HTTPS_PORT), state, "v2")),
            ("proxy", ProxyServer((config.SERVER_ADDR, config.PROXY_PORT), state.records, "open", None)),
            ("proxy-auth", ProxyServer((config.SERVER_ADDR, config.PROXY_AUTH_PORT), state.records, "auth",
                                       (config.PROXY_USER, config.PROXY_PASSWORD))),
        ):
            servers.append(srv)
            _serve(srv, name)
        state.ports.start_all()
        state.ready = True
        print(f"labd: ready ({time.strftime('%H:%M:%S')})", flush=True)
    except Exception:
        traceback.print_exc()
        print("labd: start-up failed", flush=True)
        return 2
    stop.wait()
    print("labd: stopping", flush=True)
    state.ports.close()
    for srv in servers:
        srv.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
