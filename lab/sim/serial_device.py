"""Serial channel service of the remote device (UDP 25400/25401, TCP 7001/7002).

Two serial channels, each served to one TCP client at a time. Over UDP the
device answers the channel control requests: "B" (is a TCP client holding the
channel: "1"/"0"), "C" 0x00/0x01 (release/claim), 0x44 0x01 (the requester's
address), 0x44 0xF0 (the holder's address), "T" 0x01 (driver parameter text).
Over TCP both sides send frames: 2-byte big-endian length N (0..8192), one
signal byte (device → client: bit 0 CTS, bit 1 DSR, bit 2 DCD; client →
device: bit 0 RTS, bit 1 DTR), N data bytes.

Control: JSON lines on the Unix socket named in lab.json
simulators.serial_device.control (root only):

    {"cmd": "status"}                        both channels: mode, holder, connected peer, counters
    {"cmd": "set", "channel": 1|2, ...}      any of: "mode" "free"|"held"|"silent", "holder": ip
                                             (held by another computer), "driver": text,
                                             "echo": bool, "lines": signal byte for replies
    {"cmd": "lines", "channel": n, "sequence": [byte, ...], "interval": s}
                                             send frames without data carrying these signal bytes
    {"cmd": "send", "channel": n, "hex": data, "signal": byte}   one data frame to the client
    {"cmd": "burst", "channel": n, "bytes": N}
                                             N bytes (i % 251) in frames of 8192 to the client
    {"cmd": "close", "channel": n}           close the channel's TCP connection
    {"cmd": "received", "since": N}          {"records": [...], "last": N}; each record has seq,
                                             time, channel, kind ("udp", "connect", "frame",
                                             "close", "bad"), peer and kind-specific fields
    {"cmd": "reset"}                         both channels free, echo off, records cleared

SerialControl(lab) is a small client for tests.
"""
from __future__ import annotations

import collections
import os
import selectors
import socket
import time

from sim.control_client import ControlClient
from sim.control_server import ControlSocket

NAMESPACE = "dev"
UDP_PORTS = {1: 25400, 2: 25401}
TCP_PORTS = {1: 7001, 2: 7002}
MAX_DATA = 8192
MAX_RECORDS = 5000
DEFAULT_DRIVER = "Name: LabSerial,LAB-SER-1,Lab,1.0\n A: 7 - 0 - 0,1,10,1,1,1,1\n B: 7 - 0 - 0,1,10,1,1,1,1\n"


def control_path(lab: dict) -> str:
    return os.path.join(lab["run_dir"], "state", "serial_device.sock")


def describe(lab: dict) -> dict:
    a = lab["addresses"]
    return {"namespace": lab["namespaces"][NAMESPACE], "address": a["device_lan"],
            "udp_ports": [UDP_PORTS[1], UDP_PORTS[2]], "tcp_ports": [TCP_PORTS[1], TCP_PORTS[2]],
            "control": control_path(lab)}


class Channel:
    def __init__(self, n: int):
        self.n = n
        self.reset()

    def reset(self) -> None:
        self.mode = "free"
        self.holder = ""
        self.driver = DEFAULT_DRIVER
        self.echo = False
        self.lines = 0
        self.claimed_by = ""
        self.conn: socket.socket | None = None
        self.peer = ""
        self.inbuf = b""
        self.bytes_in = 0
        self.frames_in = 0

    def held(self) -> bool:
        return self.mode == "held" or self.conn is not None


class Device:
    def __init__(self, lab: dict, ctx):
        self.ctx = ctx
        self.address = lab["addresses"]["device_lan"]
        self.channels = {1: Channel(1), 2: Channel(2)}
        self.records: collections.deque = collections.deque(maxlen=MAX_RECORDS)
        self.seq = 0

    def record(self, channel: int, kind: str, peer: str, **fields) -> None:
        self.seq += 1
        self.records.append(dict(seq=self.seq, time=time.time(), channel=channel, kind=kind, peer=peer,
                                 **fields))

    # ---- UDP control ----
    def on_datagram(self, ch: Channel, data: bytes, peer, udp: socket.socket) -> None:
        self.record(ch.n, "udp", peer[0], port=peer[1], hex=data[:64].hex(), length=len(data))
        if ch.mode == "silent" or not data:
            return
        answer: bytes | None = None
        if data[:1] == b"B":
            answer = b"1" if ch.held() else b"0"
        elif data[:1] == b"C":
            if data[1:2] == b"\x00":
                if ch.mode == "held":
                    ch.mode, ch.holder = "free", ""
                ch.claimed_by = ""
            elif data[1:2] == b"\x01":
                ch.claimed_by = peer[0]
            answer = b"OK"
        elif data[:2] == b"\x44\x01":
            answer = peer[0].encode()
        elif data[:2] == b"\x44\xf0":
            holder = ch.holder if ch.mode == "held" else ch.peer
            answer = holder.encode()
        elif data[:2] == b"T\x01":
            answer = ch.driver.encode()
        if answer is not None:
            udp.sendto(answer, peer)

    # ---- TCP data ----
    def frame(self, ch: Channel, signal: int, data: bytes = b"") -> None:
        if ch.conn is None:
            raise OSError(f"channel {ch.n} has no connection")
        if len(data) > MAX_DATA:
            raise ValueError("more than 8192 data bytes")
        ch.conn.setblocking(True)
        ch.conn.settimeout(5.0)
        try:
            ch.conn.sendall(len(data).to_bytes(2, "big") + bytes([signal & 0xFF]) + data)
        finally:
            ch.conn.setblocking(False)

    def on_tcp(self, ch: Channel, chunk: bytes) -> None:
        ch.inbuf += chunk
        while len(ch.inbuf) >= 3:
            n = int.from_bytes(ch.inbuf[:2], "big")
            if n > MAX_DATA:
                self.record(ch.n, "bad", ch.peer, declared=n)
                ch.inbuf = b""
                return
            if len(ch.inbuf) < 3 + n:
                return
            signal, data = ch.inbuf[2], ch.inbuf[3:3 + n]
            ch.inbuf = ch.inbuf[3 + n:]
            ch.frames_in += 1
            ch.bytes_in += n
            self.record(ch.n, "frame", ch.peer, length=n, signal=signal, dtr=bool(signal & 2),
                        rts=bool(signal & 1), hex=data[:256].hex())
            if ch.echo and n:
                self.frame(ch, ch.lines, data)

    def handle(self, req: dict, sel) -> dict:
        cmd = req.get("cmd")
        if cmd == "status":
            return {"address": self.address, "channels": {
                str(c.n): {"mode": c.mode, "holder": c.holder, "peer": c.peer, "claimed_by": c.claimed_by,
                           "echo": c.echo, "lines": c.lines, "frames_in": c.frames_in, "bytes_in": c.bytes_in}
                for c in self.channels.values()}, "last": self.seq}
        if cmd == "received":
            since = int(req.get("since", 0))
            return {"records": [r for r in self.records if r["seq"] > since], "last": self.seq}
        if cmd == "reset":
            for c in self.channels.values():
                self.drop(c, sel, "reset")
                c.reset()
            self.records.clear()
            return {"ok": True}
        ch = self.channels.get(int(req.get("channel", 0)))
        if ch is None:
            raise ValueError("channel must be 1 or 2")
        if cmd == "set":
            if "mode" in req:
                if req["mode"] not in ("free", "held", "silent"):
                    raise ValueError("mode must be free, held or silent")
                ch.mode = req["mode"]
            for key in ("holder", "driver"):
                if key in req:
                    setattr(ch, key, str(req[key]))
            if "echo" in req:
                ch.echo = bool(req["echo"])
            if "lines" in req:
                ch.lines = int(req["lines"]) & 0xFF
            return {"ok": True}
        if cmd == "lines":
            seq = [int(b) & 0xFF for b in req.get("sequence", [])][:100]
            for i, b in enumerate(seq):
                if i:
                    time.sleep(min(float(req.get("interval", 0.1)), 2.0))
                ch.lines = b
                self.frame(ch, b)
            return {"sent": len(seq)}
        if cmd == "send":
            self.frame(ch, int(req.get("signal", ch.lines)), bytes.fromhex(req.get("hex", "")))
            return {"sent": 1}
        if cmd == "burst":
            total = min(int(req.get("bytes", 0)), 64 * 1024 * 1024)
            pattern = bytes(i % 251 for i in range(251 * 34))  # any start 0..250 plus 8192
            sent = 0
            while sent < total:
                n = min(MAX_DATA, total - sent)
                start = sent % 251
                self.frame(ch, ch.lines, pattern[start:start + n])
                sent += n
            return {"sent": sent}
        if cmd == "close":
            had = ch.conn is not None
            self.drop(ch, sel, "device")
            return {"closed": had}
        raise ValueError(f"unknown command {cmd!r}")

    def drop(self, ch: Channel, sel, by: str) -> None:
        if ch.conn is None:
            return
        try:
            sel.unregister(ch.conn)
        except (KeyError, ValueError):
            pass
        ch.conn.close()
        self.record(ch.n, "close", ch.peer, by=by)
        ch.conn, ch.peer, ch.inbuf = None, "", b""


def run(lab: dict, ctx) -> None:
    dev = Device(lab, ctx)
    sel = selectors.DefaultSelector()
    socks = []
    for n in (1, 2):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("0.0.0.0", UDP_PORTS[n]))
        sel.register(udp, selectors.EVENT_READ, ("udp", n))
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        tcp.bind(("0.0.0.0", TCP_PORTS[n]))
        tcp.listen(4)
        sel.register(tcp, selectors.EVENT_READ, ("listen", n))
        socks += [udp, tcp]
    path = control_path(lab)
    ctl = ControlSocket(path, sel, ctx, lambda req: dev.handle(req, sel), listen_data=("ctl-listen", 0),
                        conn_data=("ctl", 0))
    ctx.ready()
    ctx.log(f"serial device on udp {UDP_PORTS}, tcp {TCP_PORTS}, control {path}")

    while not ctx.stopping.is_set():
        for key, _ in sel.select(0.5):
            kind, n = key.data
            try:
                if kind == "udp":
                    data, peer = key.fileobj.recvfrom(65535)
                    dev.on_datagram(dev.channels[n], data, peer, key.fileobj)
                elif kind == "listen":
                    conn, peer = key.fileobj.accept()
                    ch = dev.channels[n]
                    dev.drop(ch, sel, "replaced")
                    conn.setblocking(False)
                    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    ch.conn, ch.peer = conn, peer[0]
                    sel.register(conn, selectors.EVENT_READ, ("tcp", n))
                    dev.record(n, "connect", peer[0], port=peer[1])
                elif kind == "tcp":
                    ch = dev.channels[n]
                    chunk = key.fileobj.recv(65536)
                    if not chunk:
                        dev.drop(ch, sel, "client")
                    else:
                        dev.on_tcp(ch, chunk)
                elif kind == "ctl-listen":
                    ctl.accept()
                else:
                    ctl.read(key.fileobj)
            except OSError as e:
                ctx.log(f"{kind} {n}: {e}")
                if kind == "tcp":
                    dev.drop(dev.channels[n], sel, "error")
                elif kind == "ctl":
                    ctl.drop(key.fileobj)
    ctl.close()
    for c in dev.channels.values():
        dev.drop(c, sel, "stop")
    sel.close()
    for s in socks:
        s.close()


class SerialControl(ControlClient):
    """Client of the serial device's control socket."""

    simulator = "serial_device"
    raise_errors = True

    def __init__(self, lab: dict, timeout: float = 10.0):
        super().__init__(lab, timeout)

    def received(self, since: int = 0) -> list[dict]:
        return self.call(cmd="received", since=since)["records"]
