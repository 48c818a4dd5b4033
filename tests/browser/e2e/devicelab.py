"""What the device end-to-end tests need besides dvlabclient.LabRun: logging in
to the V1 or V2 portal, the device forms of the portal page, the client's
routing table, PROFINET frames on the TAP adapter, the bridge partner and the
bridge state as Velnorserv reports it."""
from __future__ import annotations

import ipaddress
import json
import re
import socket
import subprocess
import sys
from pathlib import Path

import dvgui

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "lab"))
from sim.bridge_partner import PartnerControl  # noqa: E402

TAP = "velnor-tap0"
V1_DEVICES = "http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices"
V1_LOCAL_PAGE = r"BROWSER: \[LoadEnd\], Status = 200, URL = file://.*/localsites/index\.html"
V2_PORTAL = "https://172.30.0.2/portal/index.php"
V2_PORTAL_LOADED = r"BROWSER: \[LoadEnd\], Status = 200, URL = " + re.escape(V2_PORTAL) + "$"
MACHINE_ERROR = "An error occured while connecting to the machine."
SERVICE = ("127.0.0.1", 7800)
SERVICE_BANNER = b"Welcome to Velnor server\r\n"
ETH_P_ALL = 0x0003
PROFINET_GROUP = bytes.fromhex("010ecf000000")
WORKSTATION_MAC = bytes.fromhex("02005e102001")


# ---- the portal ----
def login(run, version: str, general: dict | None = None, env: dict | None = None) -> str:
    """Starts the client for the lab server of that version (the bridge
    enabled), logs in with the valid account and waits for the tunnel;
    returns the tunnel address. env: further environment of the client."""
    acct = run.info["accounts"]["valid"]
    # V1 polls the portal (TimerVelnor) when polling is not disabled; V2 asks
    # after the portal's update command only.
    settings = {"L2ovl3_enable": "1", "DisablePolling": "0" if version == "1" else "1", **(general or {})}
    run.start(run.server(version, trusted=True), settings, env=env)
    page = run.page()
    if version == "1":
        run.wait_log(V1_LOCAL_PAGE)
        page.wait_js("document.login && document.login.username.value !== undefined")
        page.js(f"document.login.username.value = {acct['user']!r}; document.login.passwd.value = "
                f"{acct['password']!r}; document.querySelector('form[name=login] button').click(); true")
        ip = run.wait_log(r"CONNECT: \[ConnectedVPN\], Connection established, IP: 10\.0\.1\.\d+", 90)
        run.wait_log(r"CONNECT: \[Login2\], Result = 0, Url = " + re.escape(V1_DEVICES), 60)
    else:
        run.wait_log(V2_PORTAL_LOADED)
        page.wait_js("!!document.login && location.href.indexOf('/portal/') >= 0", 60)
        page.js(f"document.login.elements['username'].value = {acct['user']!r};"
                f"document.login.elements['passwd'].value = {acct['password']!r};"
                "document.login.requestSubmit(); true")
        ip = run.wait_log(r"CONNECT V2: \[ConnectedVPN\], Connection established, IP: 10\.0\.1\.\d+", 90)
    run.wait_log(r"STATUS: \[Panel0\], Connection established")
    page.wait_js("!!document.forms['connect']", 30)
    return ip.rsplit("IP: ", 1)[1]


def submit(run, form: str) -> None:
    """A form of the portal's device page, as the user's click submits it; the
    page that answers it is loaded before this returns."""
    page = run.page()
    page.wait_js(f"!!document.forms[{form!r}]", 30)
    page.js("window.__dvt_before_submit = true; true")
    page.js(f"document.forms[{form!r}].requestSubmit(); true")
    if form != "logout":
        page.wait_js(f"!window.__dvt_before_submit && !!document.forms[{form!r}]", 30)


# ---- the routing table ----
DEVICE_NETWORKS = [ipaddress.ip_network(n) for n in ("10.0.2.0/24", "10.77.0.0/24", "10.78.0.0/24")]
TUNNEL_NETWORK = ipaddress.ip_network("10.0.1.0/24")


def device_routes() -> list[tuple]:
    """The routes of the main table that lead to the device's networks or
    through the tunnel: (type, destination, gateway, device, metric), sorted.
    The kernel's own route of the adapter's address is left out."""
    out = subprocess.run([dvgui.IP, "-j", "route", "show", "table", "main"], capture_output=True, text=True,
                         check=True).stdout
    routes = []
    for r in json.loads(out or "[]"):
        dst = r.get("dst", "")
        try:
            net = ipaddress.ip_network("0.0.0.0/0" if dst == "default" else dst, strict=False)
        except ValueError:
            net = None
        gw = r.get("gateway", "")
        to_device = net is not None and any(net.overlaps(n) for n in DEVICE_NETWORKS)
        via_tunnel = (gw and ipaddress.ip_address(gw) in TUNNEL_NETWORK) or \
            (r.get("dev") == TAP and r.get("protocol") != "kernel")
        if to_device or via_tunnel:
            routes.append((r.get("type", "unicast"), dst, gw, r.get("dev", ""), r.get("metric", 0)))
    return sorted(routes)


def device_connected_routes(routes: list[tuple]) -> bool:
    """The device's routes through the tunnel: main routes and the extended one."""
    have = {(dst, gw, dev) for _, dst, gw, dev, _ in routes}
    return {("10.0.2.2", "10.0.1.1", TAP), ("10.77.0.0/24", "10.0.1.1", TAP),
            ("10.78.0.0/24", "10.0.1.1", TAP)} <= have


def echo(address: str, port: int = 7) -> bytes:
    text = f"dvt {address}".encode()
    with socket.create_connection((address, port), timeout=5) as s:
        s.sendall(text)
        got = b""
        while len(got) < len(text):
            chunk = s.recv(100)
            if not chunk:
                break
            got += chunk
    return got


# ---- the bridge ----
def profinet_frame(tag: str) -> bytes:
    return (PROFINET_GROUP + WORKSTATION_MAC + bytes.fromhex("8892") + tag.encode()).ljust(60, b"\0")


def partner(run) -> PartnerControl:
    return PartnerControl(run.info)


def frames_reach_partner(run, tag: str, timeout: float = 30) -> dict:
    """Sends a PROFINET frame on the TAP adapter (again every half second, the
    bridge may still be starting) until the bridge partner has received it."""
    frame = profinet_frame(tag)
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL)) as wire, partner(run) as p:
        wire.bind((TAP, 0))
        since = p.call(cmd="status")["received"]
        state = {"next": 0.0}

        def arrived():
            now = dvgui.time.monotonic()
            if now >= state["next"]:
                wire.send(frame)
                state["next"] = now + 0.5
            return next((f for f in p.received(since) if f["hex"] == frame.hex()), None)
        return dvgui.wait_for(arrived, timeout, f"the bridge partner to receive the PROFINET frame {tag!r}")


def service_bridge_macs() -> str:
    """Velnorserv's answer to l2ovl3_getmacs: "OK,<partner MACs>" while the
    bridge runs, "FAIL" when it is stopped."""
    with socket.create_connection(SERVICE, timeout=5) as s:
        data = b""
        while not data.endswith(SERVICE_BANNER):
            chunk = s.recv(4096)
            if not chunk:
                raise ConnectionError(f"Velnorserv closed the connection: {data!r}")
            data += chunk
        s.sendall(b"l2ovl3_getmacs\r\nversion\r\n")
        data = b""
        while not data.endswith(b"2.1.0\r\n"):
            chunk = s.recv(4096)
            if not chunk:
                raise ConnectionError(f"Velnorserv closed the connection: {data!r}")
            data += chunk
        s.sendall(b"exit\r\n")
    return data.split(b"\r\n", 1)[0].decode()


DEVICE_ROUTE_ARGS = ["10.77.0.0 mask 255.255.255.0 10.0.1.1", "10.0.2.2 mask 255.255.255.255 10.0.1.1",
                     "10.78.0.0 mask 255.255.255.0 10.0.1.1"]


def service_log_lines() -> list[str]:
    """Velnorserv's log (next to the program): every command it was sent."""
    try:
        return (dvgui.bin_dir() / "vpnservicelog.txt").read_text(errors="replace").splitlines()
    except FileNotFoundError:
        return []


def route_deletes_sent(mark: int) -> bool:
    """The client asked the service to delete each device route (log lines after mark).
    The kernel drops routes through the adapter when the tunnel's address goes, so
    only this tells that the client took them down itself."""
    lines = service_log_lines()[mark:]
    return all(any(l.endswith("[telnet], route delete " + a) for l in lines) for a in DEVICE_ROUTE_ARGS)


def bridge_stopped(timeout: float = 20) -> str:
    return dvgui.wait_for(lambda: service_bridge_macs() == "FAIL", timeout, "the bridge to stop")
