"""The bridge behind the real Velnorserv: the l2ovl3 commands on a TAP adapter.

Velnorserv runs in a network namespace of its own (the service tests' harness);
the namespace gets a TAP adapter "Dvt TAP Adapter" with an address, and a
partner socket on another address of that namespace. The test writes frames
onto the TAP's wire and reads what the bridge injects, through the commands.
"""

import fcntl
import os
import socket
import struct
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
from velnorserv_harness import BANNER, Client, Service, reply_to, wait_for  # noqa: E402

BINARY = os.environ.get("VELNORSERV", "")
TAP = "dvtap0"
TAP_ADDR = "10.77.0.2"
PARTNER = "10.78.0.2"
ROUTER = "10.78.0.1"
TUNSETIFF = 0x400454CA
IFF_TAP, IFF_NO_PI = 0x0002, 0x1000

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="needs root for namespaces and TAP devices"),
    pytest.mark.skipif(not os.path.isfile(BINARY), reason="VELNORSERV does not name the built program"),
]

LOCAL = bytes.fromhex("02005e102001")
X = bytes.fromhex("02005e1020a0")
PN_GROUP = bytes.fromhex("010ecf000000")


def frame(dst, src, ethertype, tag, length=60):
    body = tag.ljust(length - 14, b"\0")
    return dst + src + struct.pack(">H", ethertype) + body


def mac_text(mac):
    return "-".join("%02X" % b for b in mac)


class Wire:
    """The TAP's wire end, opened inside the namespace."""

    def __init__(self, ns):
        def open_tap():
            fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
            fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", TAP.encode(), IFF_TAP | IFF_NO_PI))
            return fd
        self.fd = ns.in_ns(open_tap)

    def write(self, data):
        assert os.write(self.fd, data) == len(data)

    def read_matching(self, wanted, timeout=3.0):
        import select
        import time
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            if data == wanted:
                return data

    def close(self):
        os.close(self.fd)


@pytest.fixture
def bridged():
    s = Service(BINARY)
    wire = partner = None
    try:
        ns = s.ns
        ns.ip("tuntap", "add", "mode", "tap", "name", TAP)
        ns.ip("link", "set", TAP, "alias", "Dvt TAP Adapter")
        ns.ip("addr", "add", TAP_ADDR + "/24", "dev", TAP)
        ns.ip("link", "set", TAP, "up")
        ns.ip("addr", "add", PARTNER + "/32", "dev", "lo")
        ns.ip("addr", "add", ROUTER + "/32", "dev", "lo")
        wire = Wire(ns)

        def bind_partner():
            p = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            p.bind((PARTNER, 7801))
            p.settimeout(3.0)
            return p
        partner = ns.in_ns(bind_partner)
        s.start()
        yield s, wire, partner
    finally:
        if partner:
            partner.close()
        if wire:
            wire.close()
        s.stop()
        s.close()


def start_command(c, line):
    # The bridge is initialised one second after the service started.
    return wait_for(lambda: (lambda r: None if r == b"FAIL,-250\r\n" else r)(reply_to(c, line)),
                    timeout=10, interval=0.1)


def test_start_bridge_learn_stop(bridged):
    s, wire, partner = bridged
    c = Client(s.ns.connect())
    assert c.read(len(BANNER)) == BANNER
    start = b"l2ovl3_start tap,%s,7801,%s,0,,1" % (PARTNER.encode(), ROUTER.encode())
    assert start_command(c, start) == b"OK\r\n"
    assert reply_to(c, b"l2ovl3_getmacs") == b"OK,\r\n"

    # Workstation -> partner: a PROFINET frame to the group address.
    out = frame(PN_GROUP, LOCAL, 0x8892, b"identify")
    wire.write(out)
    data, peer = partner.recvfrom(65536)
    assert data == out
    assert peer == (TAP_ADDR, 7801)

    # Partner -> workstation: injected unchanged, the sender learned.
    back = frame(LOCAL, X, 0x8892, b"response")
    partner.sendto(back, (TAP_ADDR, 7801))
    assert wire.read_matching(back) == back
    assert reply_to(c, b"l2ovl3_getmacs") == b"OK,%s\r\n" % mac_text(X).encode()

    # Now unicast to X goes out as well.
    to_x = frame(X, LOCAL, 0x88CC, b"lldp")
    wire.write(to_x)
    assert partner.recvfrom(65536)[0] == to_x

    # A second start stops the running bridge first and starts with an empty list.
    assert reply_to(c, start) == b"OK\r\n"
    assert reply_to(c, b"l2ovl3_getmacs") == b"OK,\r\n"

    assert reply_to(c, b"l2ovl3_stop") == b"OK\r\n"
    assert reply_to(c, b"l2ovl3_getmacs") == b"FAIL\r\n"
    c.close()

    data_log = "\r\n".join(s.log_lines("l2ovl3data.txt"))
    assert "Capture Started - Dvt TAP Adapter on 10.77.0.2 Direct-Broadcast = 10.77.0.255" in data_log
    assert data_log.rstrip().endswith("Capture Stopped")
    l2_log = s.log_lines("l2ovl3_l2.txt")
    assert "L3 < L2: %s > %s Proto = 8892 Len =46" % (mac_text(LOCAL), mac_text(PN_GROUP)) in l2_log
    assert "L3 > L2: %s < %s Proto = 8892 Len =44" % (mac_text(LOCAL), mac_text(X)) in l2_log
    service_log = s.log_lines()
    assert "[StartL2ovL3], Result: OK" in service_log


def test_start_without_tap_adapter_lists_what_there_is(bridged):
    s, wire, partner = bridged
    s.ns.ip("link", "set", TAP, "alias", "Not the one")
    c = Client(s.ns.connect())
    assert c.read(len(BANNER)) == BANNER
    r = start_command(c, b"l2ovl3_start tap,%s,7801,%s,0,,1" % (PARTNER.encode(), ROUTER.encode()))
    assert r == b"FAIL,-252\r\n"
    assert reply_to(c, b"l2ovl3_getmacs") == b"FAIL\r\n"
    c.close()
    assert any(l.startswith("Could not find TAP Adapter. Here is what we have: ") and '"Not the one"' in l
               for l in s.log_lines("l2ovl3data.txt"))


def test_stop_under_traffic_ends_every_log_with_its_closing_marker(bridged):
    """SIGTERM while frames flow both ways: the bridge stops before the logs close.

    The capture and UDP threads write traffic lines; they must be gone before
    ": Beendet", so the marker is each log's last line and the data log shows
    "Capture Stopped" just before it.
    """
    import threading
    s, wire, partner = bridged
    c = Client(s.ns.connect())
    assert c.read(len(BANNER)) == BANNER
    start = b"l2ovl3_start tap,%s,7801,%s,0,,1" % (PARTNER.encode(), ROUTER.encode())
    assert start_command(c, start) == b"OK\r\n"
    back = frame(LOCAL, X, 0x8892, b"response")
    partner.sendto(back, (TAP_ADDR, 7801))
    assert wire.read_matching(back) == back

    running = threading.Event()
    running.set()

    def traffic():
        out = frame(PN_GROUP, LOCAL, 0x8892, b"identify")
        while running.is_set():
            try:
                partner.sendto(back, (TAP_ADDR, 7801))
                wire.write(out)
            except OSError:
                pass  # the TAP's queue is full while nothing reads it
    t = threading.Thread(target=traffic)
    t.start()
    try:
        assert wait_for(lambda: len(s.log_lines("l2ovl3_l2.txt")) > 50, timeout=5)
        c.close()
        assert s.stop() == 0
    finally:
        running.clear()
        t.join()

    data = s.log_lines("l2ovl3data.txt")
    assert data[-1].endswith(": Beendet"), data[-3:]
    assert data[-2] == "Capture Stopped", data[-3:]
    l2 = s.log_lines("l2ovl3_l2.txt")
    assert l2[-1].endswith(": Beendet"), l2[-3:]
    assert sum(l.endswith(": Beendet") for l in l2) == 1
    assert s.log_lines()[-3:] == ["service stopping", "service stopped", "Beendet"]
