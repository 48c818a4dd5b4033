"""Namespaces, veth pairs, the tunnel bridge and its tap devices.

    root namespace                 dvlab-srv                           dvlab-dev
    dvlab-srv0 172.30.0.1/24 ---- uplink 172.30.0.2/24
                                  br-tun 10.0.1.1/24 (portal)
                                    +- tap1194, tap80, tap443 (one OpenVPN server each)
                                  to-dev 10.0.2.1/24 ---------------- vpn0 10.0.2.2/24 (device)
                                  10.77.0.0/24, 10.78.0.0/24 via 10.0.2.2   lan0 10.77.0.1/24 (bridge)
                                                                           ext0 10.78.0.1/24 (bridge)
"""
from __future__ import annotations

from pathlib import Path

from . import config as c
from .util import ip, log, ns_ip, run


def tap_name(port: int) -> str:
    return f"tap{port}"


def namespaces() -> list[str]:
    p = ip("netns", "list", check=False, quiet=True)
    return [line.split()[0] for line in p.stdout.splitlines() if line.strip()]


def lab_namespaces() -> list[str]:
    return [n for n in namespaces() if n.startswith(c.PREFIX)]


def root_links() -> list[str]:
    p = ip("-o", "link", "show", check=False, quiet=True)
    names = []
    for line in p.stdout.splitlines():
        parts = line.split(":", 2)
        if len(parts) > 1:
            names.append(parts[1].strip().split("@")[0])
    return names


def _sysctl(ns: str, key: str, value: str) -> None:
    run([c.IP, "netns", "exec", ns, "/usr/sbin/sysctl", "-q", "-w", f"{key}={value}"]
        if Path("/usr/sbin/sysctl").exists() else
        [c.IP, "netns", "exec", ns, "/bin/sh", "-c", f"echo {value} > /proc/sys/{key.replace('.', '/')}"])


def up() -> None:
    for ns in (c.NS_SRV, c.NS_DEV):
        ip("netns", "add", ns)
        ns_ip(ns, "link", "set", "lo", "up")

    # root <-> srv
    ip("link", "add", c.ROOT_VETH, "type", "veth", "peer", "name", c.SRV_UPLINK, "netns", c.NS_SRV)
    ip("addr", "add", f"{c.CLIENT_ADDR}/{c.UPLINK_PREFIX}", "dev", c.ROOT_VETH)
    ip("link", "set", c.ROOT_VETH, "up")
    ns_ip(c.NS_SRV, "addr", "add", f"{c.SERVER_ADDR}/{c.UPLINK_PREFIX}", "dev", c.SRV_UPLINK)
    ns_ip(c.NS_SRV, "link", "set", c.SRV_UPLINK, "up")

    # tunnel bridge with one persistent tap per OpenVPN server
    ns_ip(c.NS_SRV, "link", "add", c.TUN_BRIDGE, "type", "bridge", "stp_state", "0", "forward_delay", "0")
    ns_ip(c.NS_SRV, "addr", "add", f"{c.PORTAL_ADDR}/24", "dev", c.TUN_BRIDGE)
    ns_ip(c.NS_SRV, "link", "set", c.TUN_BRIDGE, "up")
    for port in c.OPENVPN_PORTS:
        tap = tap_name(port)
        ns_ip(c.NS_SRV, "tuntap", "add", "mode", "tap", "name", tap)
        ns_ip(c.NS_SRV, "link", "set", tap, "master", c.TUN_BRIDGE)
        ns_ip(c.NS_SRV, "link", "set", tap, "up")

    # srv <-> dev, the device's networks behind it
    ns_ip(c.NS_SRV, "link", "add", c.SRV_TO_DEV, "type", "veth", "peer", "name", c.DEV_UPLINK,
          "netns", c.NS_DEV)
    ns_ip(c.NS_SRV, "addr", "add", f"{c.SRV_DEV_ADDR}/24", "dev", c.SRV_TO_DEV)
    ns_ip(c.NS_SRV, "link", "set", c.SRV_TO_DEV, "up")
    ns_ip(c.NS_DEV, "addr", "add", f"{c.DEVICE_ADDR}/24", "dev", c.DEV_UPLINK)
    ns_ip(c.NS_DEV, "link", "set", c.DEV_UPLINK, "up")
    for ifname, addr in ((c.DEV_LAN_IF, c.DEVICE_LAN_ADDR), (c.DEV_EXT_IF, c.EXTENDED_ADDR)):
        # a bridge: local addresses work without ports, and later simulators can plug veths in
        ns_ip(c.NS_DEV, "link", "add", ifname, "type", "bridge", "stp_state", "0", "forward_delay", "0")
        ns_ip(c.NS_DEV, "addr", "add", f"{addr}/24", "dev", ifname)
        ns_ip(c.NS_DEV, "link", "set", ifname, "up")
    ns_ip(c.NS_DEV, "route", "add", "default", "via", c.SRV_DEV_ADDR)
    for net in (c.DEVICE_LAN_NET, c.EXTENDED_NET):
        ns_ip(c.NS_SRV, "route", "add", f"{net}/24", "via", c.DEVICE_ADDR)
    _sysctl(c.NS_SRV, "net.ipv4.ip_forward", "1")
    _sysctl(c.NS_DEV, "net.ipv4.ip_forward", "1")

    # root namespace: lab ranges never leave the machine
    for net in c.GUARD_ROUTES:
        ip("route", "replace", "unreachable", net, "metric", str(c.GUARD_METRIC))
    log(f"network up: namespaces {c.NS_SRV}, {c.NS_DEV}; server {c.SERVER_ADDR}")


def down() -> list[str]:
    """Remove the lab's namespaces, root links and guard routes. Returns what was removed."""
    removed = []
    for ns in lab_namespaces():
        # Delete links explicitly: a namespace kept alive by a stray process would
        # otherwise keep its veth peer in the root namespace too.
        p = ns_ip(ns, "-o", "link", "show", check=False, quiet=True)
        for line in p.stdout.splitlines():
            parts = line.split(":", 2)
            name = parts[1].strip().split("@")[0] if len(parts) > 1 else ""
            if name and name != "lo":
                ns_ip(ns, "link", "del", name, check=False, quiet=True)
        ip("netns", "del", ns, check=False, quiet=True)
        removed.append(f"namespace {ns}")
    for name in root_links():
        if name.startswith(c.PREFIX):
            ip("link", "del", name, check=False, quiet=True)
            removed.append(f"link {name}")
    for net in c.GUARD_ROUTES:
        if ip("route", "del", "unreachable", net, "metric", str(c.GUARD_METRIC), check=False, quiet=True).returncode == 0:
            removed.append(f"route {net}")
    return removed
