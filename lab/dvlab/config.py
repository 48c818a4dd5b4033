"""Fixed names, addresses, ports, accounts and paths of the lab.

Everything that lab/up writes into lab.json comes from here, so that the
daemon, the verify script and the tests agree on one set of values.
"""
from __future__ import annotations

import copy
from pathlib import Path

LAB_DIR = Path(__file__).resolve().parent.parent
RUN_DIR = LAB_DIR / "run"
PKI_DIR = RUN_DIR / "pki"
CONF_DIR = RUN_DIR / "conf"
LOG_DIR = RUN_DIR / "logs"
PID_DIR = RUN_DIR / "pids"
STATE_DIR = RUN_DIR / "state"
PORTSHARE_DIR = RUN_DIR / "portshare"
LAB_JSON = RUN_DIR / "lab.json"
ACCOUNTS_JSON = STATE_DIR / "accounts.json"
VPN_AUTH_LOG = STATE_DIR / "vpn-auth.jsonl"

PYTHON = "/usr/bin/python3"
OPENVPN = "/usr/sbin/openvpn"
OPENSSL = "/usr/bin/openssl"
IP = "/usr/sbin/ip" if Path("/usr/sbin/ip").exists() else "/sbin/ip"

PREFIX = "dvlab-"
NS_SRV = "dvlab-srv"
NS_DEV = "dvlab-dev"
NS_LAN = "dvlab-lan"              # the workstation's local network with its routers (sim devconfig_routers)
NAMESPACES = {"srv": NS_SRV, "dev": NS_DEV, "lan": NS_LAN}

# Root namespace <-> server namespace.
ROOT_VETH = "dvlab-srv0"          # in the root namespace
SRV_UPLINK = "uplink"             # its peer, in dvlab-srv
CLIENT_ADDR = "172.30.0.1"        # root side, /24
SERVER_ADDR = "172.30.0.2"        # the server as the client sees it
UPLINK_PREFIX = 24

# Tunnel side inside dvlab-srv: a bridge that owns the portal address; the
# three OpenVPN servers' tap devices are its ports.
TUN_BRIDGE = "br-tun"
TUN_NETWORK = "10.0.1.0"
TUN_NETMASK = "255.255.255.0"
PORTAL_ADDR = "10.0.1.1"

# Server namespace <-> device namespace: the device's own link to the server.
SRV_TO_DEV = "to-dev"             # in dvlab-srv
DEV_UPLINK = "vpn0"               # in dvlab-dev
SRV_DEV_ADDR = "10.0.2.1"         # /24
DEVICE_ADDR = "10.0.2.2"          # the device's tunnel address
DEV_LAN_IF = "lan0"
DEVICE_LAN_ADDR = "10.77.0.1"
DEVICE_LAN_NET = "10.77.0.0"
DEVICE_LAN_MASK = "255.255.255.0"
DEV_EXT_IF = "ext0"
EXTENDED_ADDR = "10.78.0.1"
EXTENDED_NET = "10.78.0.0"
EXTENDED_MASK = "255.255.255.0"

# Root-namespace routes that keep lab traffic from ever leaving the machine
# when no tunnel is up (a high metric, so any real route wins).
GUARD_METRIC = 4095
GUARD_ROUTES = ["10.0.1.0/24", "10.0.2.0/24", "10.77.0.0/24", "10.78.0.0/24"]

OPENVPN_PORTS = [1194, 80, 443]
# Address pool of each server inside the shared tunnel network.
POOLS = {1194: ("10.0.1.10", "10.0.1.59"), 80: ("10.0.1.60", "10.0.1.109"),
         443: ("10.0.1.110", "10.0.1.159")}
SLOW_INTERNAL_OFFSET = 30000      # OpenVPN's loopback port while a port is "slow"
CONTROL_PORT = 8900
PORTAL_HTTPS_PORT = 8443          # port-share target, 127.0.0.1 in dvlab-srv
PORTAL_HTTP_PORT = 80             # V1 portal on the portal address
PROXY_PORT = 3128
PROXY_AUTH_PORT = 3129
PROXY_USER = "proxyuser"
PROXY_PASSWORD = "proxy-pass.7"
PROXY_REALM = "dvlab proxy"
PORTAL_PATH = "/portal"

# Test accounts. "password" is what the user types in a login form,
# "vpn_password" what the OpenVPN server accepts, "p1" the text a V2 portal page
# hands to the client in CMD:VELNOR_P1 (None: no such command).
DEFAULT_ACCOUNTS = {
    "valid": {"user": "labuser@labaccount", "password": "Lab-Pass.1",
              "vpn_password": "Lab-Pass.1", "p1": "Lab-Pass.1", "second_factor": None},
    "special": {"user": "o'brien smith@lab account", "password": "p\"a\\ss w0rd:%&+",
                "vpn_password": "p\"a\\ss w0rd:%&+", "p1": "p\"a\\ss w0rd:%&+",
                "second_factor": None},
    "sms": {"user": "smsuser@labaccount", "password": "Sms-Pass.2", "code": "481516",
            "vpn_password": "Sms-Pass.2:481516", "p1": None, "second_factor": "sms"},
    "ga": {"user": "gauser@labaccount", "password": "Ga-Pass.3", "code": "234234",
           "vpn_password": "Ga-Pass.3:234234", "p1": None, "second_factor": "ga"},
}
# An account that exists in no table: every check fails.
INVALID_ACCOUNT = {"user": "labuser@labaccount", "password": "wrong-password"}

# The one remote device of the portal, with the values getinfo reports for it.
DEFAULT_DEVICE = {
    "id": "1",
    "name": "Lab Router",
    "serial": "KX0001234",
    "type": "KX100",
    "firmware": "3.9.10",
    "client_ip": None,            # None: the address the request came from
    "device_ip": DEVICE_ADDR,
    "network": DEVICE_LAN_NET,
    "netmask": DEVICE_LAN_MASK,
    "address": DEVICE_LAN_NET,
    "server_ip": PORTAL_ADDR,
    "bridge": "1",
    "bridge_port": "7801",
    "filter_type": "0",
    "filter_text": "",
    "extended_routes": [[EXTENDED_NET, EXTENDED_MASK, PORTAL_ADDR]],
    "route_count": None,          # None: the number of extended routes
    "lan_ip": DEVICE_LAN_ADDR,
    "serial_service": "1",
    "usb_mode": "2",
    "services_connect": "1",
    "usb_ports": "7575",
}


def default_accounts() -> dict:
    return copy.deepcopy(DEFAULT_ACCOUNTS)


def default_device() -> dict:
    return copy.deepcopy(DEFAULT_DEVICE)


def pidfile(name: str) -> Path:
    return PID_DIR / f"{name}.pid"


def lab_description(processes: dict, simulators: dict) -> dict:
    """The content of lab/run/lab.json."""
    pki = PKI_DIR
    return {
        "schema": 1,
        "lab_dir": str(LAB_DIR),
        "run_dir": str(RUN_DIR),
        "server": SERVER_ADDR,
        "addresses": {
            "client": CLIENT_ADDR,
            "server": SERVER_ADDR,
            "portal": PORTAL_ADDR,
            "tunnel_network": f"{TUN_NETWORK}/24",
            "device": DEVICE_ADDR,
            "device_lan": DEVICE_LAN_ADDR,
            "device_network": f"{DEVICE_LAN_NET}/24",
            "extended_network": f"{EXTENDED_NET}/24",
            "extended_host": EXTENDED_ADDR,
        },
        "ports": {
            "openvpn": list(OPENVPN_PORTS),
            "control": CONTROL_PORT,
            "proxy": PROXY_PORT,
            "proxy_auth": PROXY_AUTH_PORT,
            "portal_http": PORTAL_HTTP_PORT,
            "portal_https_internal": PORTAL_HTTPS_PORT,
        },
        "urls": {
            "control": f"http://{SERVER_ADDR}:{CONTROL_PORT}",
            "portal_v2": f"https://{SERVER_ADDR}:443{PORTAL_PATH}/index.php",
            "portal_v1": f"http://{PORTAL_ADDR}{PORTAL_PATH}",
        },
        "portal_path": PORTAL_PATH,
        "accounts": {**default_accounts(), "invalid": dict(INVALID_ACCOUNT)},
        "proxy": {"address": SERVER_ADDR, "port": PROXY_PORT, "auth_port": PROXY_AUTH_PORT,
                  "user": PROXY_USER, "password": PROXY_PASSWORD, "realm": PROXY_REALM},
        "paths": {
            "ovpn": str(CONF_DIR / "client.ovpn"),
            "ovpn_inline": str(CONF_DIR / "client-inline.ovpn"),
            "ovpn_client_cert": str(CONF_DIR / "client-cert.ovpn"),
            "ovpn_bad_ca": str(CONF_DIR / "bad-ca.ovpn"),
            "ovpn_rogue_client": str(CONF_DIR / "rogue-client.ovpn"),
            "ca": str(pki / "ca.crt"),
            "client_cert": str(pki / "client.crt"),
            "client_key": str(pki / "client.key"),
            "server_cert": str(pki / "server.crt"),
            "rogue_ca": str(pki / "rogue-ca.crt"),
            "logs": str(LOG_DIR),
            "lab_json": str(LAB_JSON),
        },
        "namespaces": dict(NAMESPACES),
        "interfaces": {"root_veth": ROOT_VETH, "srv_uplink": SRV_UPLINK,
                       "tunnel_bridge": TUN_BRIDGE, "srv_to_dev": SRV_TO_DEV,
                       "dev_uplink": DEV_UPLINK, "dev_lan": DEV_LAN_IF, "dev_ext": DEV_EXT_IF},
        "device": default_device(),
        "processes": processes,
        "simulators": simulators,
    }
