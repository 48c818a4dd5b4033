"""The bridge through a real tunnel to the lab's bridge partner.

A real OpenVPN client (labctl.TunnelClient) brings up a TAP adapter with the
tunnel address, as the launcher's would be. The adapter is then moved into the
network namespace of a Velnorserv started by the service tests' harness (OpenVPN
keeps reading and writing it there), given its tunnel address again and a route
to the device, and bridged to the partner simulator on the device
(10.0.2.2:7801) with "l2ovl3_start". Frames are sent and seen on the adapter with
a packet socket.
"""

import os
import socket
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
LAB = os.path.normpath(os.path.join(HERE, "..", "..", "lab"))
sys.path.insert(0, LAB)
sys.path.insert(0, os.path.join(HERE, "..", "service"))
import labctl  # noqa: E402
from sim.bridge_partner import PartnerControl  # noqa: E402
from velnorserv_harness import BANNER, Client, Service, reply_to, wait_for  # noqa: E402

BINARY = os.environ.get("VELNORSERV", "")
IP = "/usr/sbin/ip"
DEV = "dvtbr-tap0"
ALIAS = "Dvt TAP Adapter"
MGMT_PORT = 17651
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="needs root for the lab, OpenVPN and capture"),
    pytest.mark.skipif(not os.path.isfile(BINARY), reason="VELNORSERV does not name the built program"),
]


@pytest.fixture(scope="module")
def lab():
    with labctl.LabSession() as session:
        yield session


def test_service_bridges_the_tunnel_adapter_to_the_lab_partner(lab):
    L = lab.lab
    device, portal = L["addresses"]["device"], L["addresses"]["portal"]
    service = Service(BINARY)
    try:
        with labctl.TunnelClient(L, dev=DEV, mgmt_port=MGMT_PORT) as vpn, PartnerControl(L) as partner:
            tunnel_ip = vpn.connect(**L["accounts"]["valid"])
            ns = service.ns
            subprocess.run([IP, "link", "set", DEV, "netns", ns.name], check=True)
            ns.ip("link", "set", DEV, "alias", ALIAS)
            ns.ip("addr", "add", tunnel_ip + "/24", "dev", DEV)
            ns.ip("link", "set", DEV, "up")
            ns.ip("route", "add", device + "/32", "via", portal, "dev", DEV)

            def open_wire():
                w = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
                w.bind((DEV, 0))
                w.settimeout(5)
                return w
            wire = ns.in_ns(open_wire)
            service.start()
            c = Client(ns.connect())
            assert c.read(len(BANNER)) == BANNER
            start = b"l2ovl3_start tap,%s,7801,%s,0,,1" % (device.encode(), portal.encode())
            reply = wait_for(lambda: (lambda r: None if r == b"FAIL,-250\r\n" else r)(reply_to(c, start)),
                             timeout=10, interval=0.1)
            assert reply == b"OK\r\n", service.log_lines("l2ovl3data.txt")
            assert reply_to(c, b"l2ovl3_getmacs") == b"OK,\r\n"
            partner.call(cmd="clear")

            # Workstation -> partner: a PROFINET frame a local tool sends on the adapter.
            mine = bytes.fromhex("010ecf000000" "02005e102001" "8892") + b"dvt-bridge-lab".ljust(46, b"\0")
            wire.send(mine)
            got = wait_for(lambda: [f for f in partner.received() if f["hex"] == mine.hex()], timeout=5)
            assert got, "partner did not receive the frame"
            assert got[0]["peer"] == "%s:7801" % tunnel_ip

            # Partner -> workstation: LLDP and PROFINET frames, injected unchanged.
            for kind in ("lldp", "profinet"):
                sent = bytes.fromhex(partner.call(cmd="send", kind=kind, to=tunnel_ip, tag="lab-" + kind)["frames"][0])
                seen = None
                deadline = time.monotonic() + 5
                while seen is None and time.monotonic() < deadline:
                    data, addr = wire.recvfrom(65536)
                    if data == sent and addr[2] == PACKET_OUTGOING:
                        seen = data
                assert seen, "%s frame of the partner was not injected" % kind
            assert reply_to(c, b"l2ovl3_getmacs") == b"OK,02-00-0A-4D-00-01\r\n"

            assert reply_to(c, b"l2ovl3_stop") == b"OK\r\n"
            assert reply_to(c, b"l2ovl3_getmacs") == b"FAIL\r\n"
            c.close()
            wire.close()
            l2 = service.log_lines("l2ovl3_l2.txt")
            assert "L3 < L2: 02-00-5E-10-20-01 > 01-0E-CF-00-00-00 Proto = 8892 Len =46" in l2
            assert any(l.startswith("L3 > L2: 01-80-C2-00-00-0E < 02-00-0A-4D-00-01 Proto = 88CC") for l in l2)
    finally:
        service.stop()
        service.close()
