"""Layer-2 bridge partner on the remote device (UDP 7801 on the device's tunnel address).

The far end of the workstation's layer-2 bridge: every datagram is one whole
Ethernet frame. The partner records what it receives and, on request, sends
PROFINET (DCP) or LLDP frames, or any frame given in hex, to the workstation's
bridge end (by default the last address it heard from, port 7801).

Control: JSON lines on the Unix socket named in lab.json
simulators.bridge_partner.control (root only; reachable from any namespace):

    {"cmd": "status"}                       address, port, counts, last peer
    {"cmd": "received", "since": N}         {"frames": [...], "last": N}; each frame has
                                            seq, time, peer, length, dst, src, ethertype, hex
    {"cmd": "send", "kind": "profinet"|"lldp"|"raw", "to": ip, "port": 7801,
     "dst": "01-0E-CF-00-00-00", "src": mac, "tag": text, "hex": frame (raw), "count": n}
                                            {"sent": n, "frames": [hex, ...]}
    {"cmd": "clear"}                        forget what was received

PartnerControl(lab) is a small client for tests.
"""
from __future__ import annotations

import collections
import os
import selectors
import socket
import struct
import time

from sim.control_client import ControlClient
from sim.control_server import ControlSocket

NAMESPACE = "dev"
PORT = 7801
DEVICE_MAC = "02-00-0A-4D-00-01"
PROFINET_GROUP = "01-0E-CF-00-00-00"
LLDP_GROUP = "01-80-C2-00-00-0E"
MAX_FRAMES = 2000          # received frames kept
MAX_DATAGRAM = 65535
MAX_SEND = 100             # frames per send request


def control_path(lab: dict) -> str:
    return os.path.join(lab["run_dir"], "state", "bridge_partner.sock")


def describe(lab: dict) -> dict:
    return {"namespace": lab["namespaces"][NAMESPACE], "address": lab["addresses"]["device"],
            "udp_port": PORT, "mac": DEVICE_MAC, "control": control_path(lab)}


def mac_bytes(text: str) -> bytes:
    parts = text.replace(":", "-").split("-")
    if len(parts) != 6:
        raise ValueError(f"not a MAC address: {text!r}")
    return bytes(int(p, 16) for p in parts)


def mac_text(b: bytes) -> str:
    return "-".join("%02X" % x for x in b)


def _pad(frame: bytes) -> bytes:
    return frame.ljust(60, b"\0")


def profinet_frame(dst: bytes, src: bytes, tag: bytes, xid: int) -> bytes:
    # DCP Identify request to all (frame ID 0xFEFE), option/suboption 0xFF/0xFF.
    dcp = struct.pack(">HBBIHH", 0xFEFE, 5, 0, xid, 1, 4) + struct.pack(">BBH", 0xFF, 0xFF, 0)
    return _pad(dst + src + struct.pack(">H", 0x8892) + dcp + tag)


def lldp_frame(dst: bytes, src: bytes, tag: bytes) -> bytes:
    def tlv(t: int, value: bytes) -> bytes:
        return struct.pack(">H", (t << 9) | len(value)) + value
    name = b"Lab Router" + ((b" " + tag) if tag else b"")
    body = (tlv(1, b"\x04" + src) + tlv(2, b"\x07port-1") + tlv(3, struct.pack(">H", 120))
            + tlv(5, name[:255]) + tlv(0, b""))
    return _pad(dst + src + struct.pack(">H", 0x88CC) + body)


class Partner:
    def __init__(self, lab: dict, ctx):
        self.lab = lab
        self.ctx = ctx
        self.address = lab["addresses"]["device"]
        self.frames: collections.deque = collections.deque(maxlen=MAX_FRAMES)
        self.seq = 0
        self.sent = 0
        self.last_peer: tuple[str, int] | None = None
        self.xid = 1

    # -- tunnel side -------------------------------------------------------
    def on_datagram(self, data: bytes, peer) -> None:
        self.seq += 1
        self.last_peer = (peer[0], peer[1])
        rec = {"seq": self.seq, "time": time.time(), "peer": f"{peer[0]}:{peer[1]}", "length": len(data),
               "dst": mac_text(data[0:6]) if len(data) >= 6 else "",
               "src": mac_text(data[6:12]) if len(data) >= 12 else "",
               "ethertype": "%04X" % struct.unpack(">H", data[12:14])[0] if len(data) >= 14 else "",
               "hex": data[:4096].hex()}
        self.frames.append(rec)

    # -- control side ------------------------------------------------------
    def handle(self, req, udp: socket.socket) -> dict:
        if not isinstance(req, dict):
            return {"error": "expected a JSON object"}
        cmd = req.get("cmd")
        if cmd == "status":
            return {"ok": True, "address": self.address, "port": PORT, "received": self.seq,
                    "kept": len(self.frames), "sent": self.sent,
                    "last_peer": f"{self.last_peer[0]}:{self.last_peer[1]}" if self.last_peer else None}
        if cmd == "received":
            since = int(req.get("since", 0))
            return {"frames": [f for f in self.frames if f["seq"] > since], "last": self.seq}
        if cmd == "clear":
            self.frames.clear()
            return {"ok": True, "last": self.seq}
        if cmd == "send":
            return self.send(req, udp)
        return {"error": f"unknown cmd {cmd!r}; known: status, received, send, clear"}

    def send(self, req: dict, udp: socket.socket) -> dict:
        kind = req.get("kind", "profinet")
        to = req.get("to") or (self.last_peer[0] if self.last_peer else None)
        if not to:
            return {"error": "no destination: give \"to\" (nothing received yet)"}
        socket.inet_aton(to)  # ValueError/OSError for anything but an IPv4 address
        port = int(req.get("port", PORT))
        if not 0 < port < 65536:
            return {"error": f"bad port {port}"}
        count = int(req.get("count", 1))
        if not 0 < count <= MAX_SEND:
            return {"error": f"count must be 1..{MAX_SEND}"}
        src = mac_bytes(req.get("src", DEVICE_MAC))
        tag = str(req.get("tag", "")).encode()[:64]
        frames = []
        for _ in range(count):
            if kind == "profinet":
                f = profinet_frame(mac_bytes(req.get("dst", PROFINET_GROUP)), src, tag, self.xid)
                self.xid += 1
            elif kind == "lldp":
                f = lldp_frame(mac_bytes(req.get("dst", LLDP_GROUP)), src, tag)
            elif kind == "raw":
                f = bytes.fromhex(str(req.get("hex", "")))
                if not 14 <= len(f) <= 4096:
                    return {"error": "raw frames are 14..4096 bytes"}
            else:
                return {"error": f"unknown kind {kind!r}; known: profinet, lldp, raw"}
            udp.sendto(f, (to, port))
            frames.append(f.hex())
        self.sent += len(frames)
        return {"sent": len(frames), "to": f"{to}:{port}", "frames": frames}


def run(lab: dict, ctx) -> None:
    partner = Partner(lab, ctx)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((partner.address, PORT))
    path = control_path(lab)
    sel = selectors.DefaultSelector()
    sel.register(udp, selectors.EVENT_READ, "udp")
    ctl = ControlSocket(path, sel, ctx, lambda req: partner.handle(req, udp))
    ctx.ready()
    ctx.log(f"bridge partner on udp {partner.address}:{PORT}, control {path}")

    while not ctx.stopping.is_set():
        for key, _ in sel.select(0.5):
            try:
                if key.data == "udp":
                    data, peer = udp.recvfrom(MAX_DATAGRAM)
                    partner.on_datagram(data, peer)
                elif key.data == "listen":
                    ctl.accept()
                else:
                    ctl.read(key.fileobj)
            except OSError as e:
                ctx.log(f"{key.data}: {e}")
                if key.data == "control":
                    ctl.drop(key.fileobj)
    ctl.close()
    sel.close()
    udp.close()


class PartnerControl(ControlClient):
    """Client of the partner's control socket."""

    simulator = "bridge_partner"

    def received(self, since: int = 0) -> list[dict]:
        return self.call(cmd="received", since=since)["frames"]
