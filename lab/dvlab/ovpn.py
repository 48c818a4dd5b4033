"""OpenVPN server configurations, client configurations, starting and stopping servers.

One server process per port (1194, 80, 443), all in dvlab-srv, each with its own
persistent tap device bridged into br-tun, so every tunnel reaches the one
portal address 10.0.1.1 and the three address pools share one network.
"""
from __future__ import annotations

import subprocess
from pathlib import Path

from . import config as c
from .netsetup import tap_name
from .util import LabError, listening_tcp, read_pid, tail, terminate, wait_until

VERIFY_SCRIPT = Path(__file__).resolve().parent / "ovpn_verify.py"


def server_conf_path(port: int) -> Path:
    return c.CONF_DIR / f"server-{port}.conf"


def server_log_path(port: int) -> Path:
    return c.LOG_DIR / f"openvpn-{port}.log"


def server_pidfile(port: int) -> Path:
    return c.pidfile(f"openvpn-{port}")


def write_server_conf(port: int) -> Path:
    pool_start, pool_end = c.POOLS[port]
    pki = c.PKI_DIR
    tmp = c.STATE_DIR / "tmp"
    tmp.mkdir(parents=True, exist_ok=True)
    text = f"""# Lab OpenVPN server on TCP port {port}. Written by lab/up; do not edit.
mode server
tls-server
proto tcp-server
local {c.SERVER_ADDR}
port {port}
dev {tap_name(port)}
dev-type tap
server-bridge {c.PORTAL_ADDR} {c.TUN_NETMASK} {pool_start} {pool_end}
ca {pki / 'ca.crt'}
cert {pki / 'server.crt'}
key {pki / 'server.key'}
dh none
verify-client-cert optional
duplicate-cn
script-security 2
auth-user-pass-verify "{VERIFY_SCRIPT}" via-file
tmp-dir {tmp}
port-share 127.0.0.1 {c.PORTAL_HTTPS_PORT} {c.PORTSHARE_DIR}
keepalive 10 60
disable-dco
writepid {server_pidfile(port)}
log-append {server_log_path(port)}
status {c.STATE_DIR / f'openvpn-{port}.status'} 5
verb 3
"""
    path = server_conf_path(port)
    path.write_text(text)
    return path


def _client_conf(extra: list[str], ca_line: str) -> str:
    return "\n".join([
        "# Dravik lab client configuration, as a user imports it.",
        "# The client passes --remote/--port/--proto and its own --dev on the command line.",
        "# No remote line here: it would come first in OpenVPN's connection list, before",
        "# the command line's --remote, and its port would win over --port.",
        "# dev-type keeps a custom device name (e.g. velnor-tap0) working.",
        "client",
        "dev tap",
        "dev-type tap",
        "proto tcp-client",
        "nobind",
        ca_line,
        "remote-cert-tls server",
        "auth-user-pass",
        "management-hold",
        "management-query-passwords",
        *extra,
        "verb 3",
        "",
    ])


def write_client_confs() -> dict[str, Path]:
    pki = c.PKI_DIR
    ca_inline = "<ca>\n" + (pki / "ca.crt").read_text().strip() + "\n</ca>"
    files = {
        "client.ovpn": _client_conf([], f"ca {pki / 'ca.crt'}"),
        "client-inline.ovpn": _client_conf([], ca_inline),
        "client-cert.ovpn": _client_conf([f"cert {pki / 'client.crt'}", f"key {pki / 'client.key'}"],
                                         f"ca {pki / 'ca.crt'}"),
        # Trusts a CA that did not sign the server's certificate: tls-error.
        "bad-ca.ovpn": _client_conf([], f"ca {pki / 'rogue-ca.crt'}"),
        # Presents a certificate the server does not trust: the server resets the connection.
        "rogue-client.ovpn": _client_conf([f"cert {pki / 'rogue-client.crt'}",
                                           f"key {pki / 'rogue-client.key'}"], f"ca {pki / 'ca.crt'}"),
    }
    out = {}
    for name, text in files.items():
        p = c.CONF_DIR / name
        p.write_text(text)
        out[name] = p
    return out


def server_pid(port: int) -> int | None:
    return read_pid(server_pidfile(port))


def start_server(port: int, bind: tuple[str, int] | None = None, timeout: float = 15.0) -> int:
    """Start the server of a port (in the caller's namespace) and wait until it listens.

    bind overrides the listening address and port (the slow mode puts OpenVPN
    behind a relay on a loopback port).
    """
    pidf = server_pidfile(port)
    pidf.unlink(missing_ok=True)
    args = [c.OPENVPN, "--config", str(server_conf_path(port)), "--daemon", f"dvlab-openvpn-{port}"]
    addr, lport = (c.SERVER_ADDR, port)
    if bind:
        addr, lport = bind
        args += ["--local", addr, "--port", str(lport)]
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if p.returncode != 0:
        raise LabError(f"openvpn on port {port} did not start: {p.stderr.strip()}\n"
                       f"{tail(server_log_path(port))}")
    if not wait_until(lambda: read_pid(pidf) and listening_tcp(addr, lport), timeout):
        pid = read_pid(pidf)
        if pid:
            terminate(pid)
        raise LabError(f"openvpn on port {port} is not listening on {addr}:{lport} after {timeout} s:\n"
                       f"{tail(server_log_path(port))}")
    return read_pid(pidf)


def stop_server(port: int) -> None:
    pidf = server_pidfile(port)
    pid = read_pid(pidf)
    if pid:
        terminate(pid)
    pidf.unlink(missing_ok=True)
