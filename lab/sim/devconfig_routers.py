"""Routers on the workstation's local network, as the device configuration tool sees them.

Several simulated routers share one UDP socket on port 25353 of the LAN
interface. They answer the configuration protocol (2-byte big-endian length,
command, sub-command, payload; a serial number in a payload ends with 0x00):
the scan 0x01/0xF0 (one record per router), reads 0x02/0x03 serial, 0x04 LAN
address, 0x05 firmware, the shell command 0x21/0x02 ("cat /etc/version" and
the two activation commands), reboot 0x21/0x01 (silent for reboot_seconds, or
for good with conftool_off), and the file upload 0x31/0x01, 0x03, 0x02. Every
datagram received is recorded; uploaded files are kept with their chunk sizes.
Replies go unicast to the sender's address and port.

A router: {"type", "name", "serial", "ip", "mask", "mac", "firmware" (the text
of /etc/version, e.g. "Version 3.2.1 --"), "reboot_seconds", "conftool_off",
"malformed" (its scan reply is cut and a 3-byte datagram follows),
"command_delay" (seconds before a shell command answers)}.

Control: JSON lines on a Unix socket (root only):
    {"cmd": "status"}                     interface, routers, counts
    {"cmd": "routers", "routers": [...]}  replace the routers (state cleared)
    {"cmd": "received", "since": N}       {"datagrams": [...], "last": N}; each has seq, time,
                                          peer, cmd, sub, length, serial, hex (first 64 bytes)
    {"cmd": "uploads"}                    {serial: {name: {"hex", "sha256", "chunks", "complete"}}}
    {"cmd": "events"}                     activations and reboots, in order
    {"cmd": "clear"}                      forget datagrams, uploads and events

Stand-alone (tests in namespaces of their own):
    python3 devconfig_routers.py --iface lan0 --control /path.sock [--routers file.json]
"""
from __future__ import annotations

import argparse
import hashlib
import json
import os
import selectors
import shlex
import signal
import socket
import struct
import threading
import time

NAMESPACE = "lan"
PORT = 25353
MAX_DATAGRAMS = 5000
MAX_UPLOAD = 4 * 1024 * 1024
MAX_LINE = 1024 * 1024
LAN_IF = "lan0"
LAN_ADDR = "172.31.77.2"      # the routers' side, /24
ROOT_VETH = "dvlab-lan0"      # the workstation's side in the root namespace
ROOT_ADDR = "172.31.77.1"
LAN_PREFIX = 24

# The first is the portal's device (lab/dvlab/config.py DEFAULT_DEVICE).
DEFAULT_ROUTERS = [
    {"type": "KX100", "name": "LabRouter", "serial": "KX0001234", "ip": "192.168.0.10", "mask": "255.255.255.0",
     "mac": "00:1A:2B:3C:4D:5E", "firmware": "Router OS\nVersion 3.9.10 --", "reboot_seconds": 3},
    {"type": "KX300", "name": "Mixer", "serial": "234567", "ip": "192.168.0.11", "mask": "255.255.255.0",
     "mac": "00:1A:2B:3C:4D:5F", "firmware": "Version 3.2.0 --", "reboot_seconds": 3},
    {"type": "TQX7-A", "name": "Press", "serial": "345678", "ip": "192.168.0.20", "mask": "255.255.255.0",
     "mac": "00:1A:2B:3C:4D:60", "firmware": "Version 1.1.1 --", "reboot_seconds": 3, "conftool_off": True},
    {"type": "KX300", "name": "Twin", "serial": "456789", "ip": "192.168.0.21", "mask": "255.255.255.0",
     "mac": "00:1A:2B:3C:4D:61", "firmware": "Version 3.3.0 --", "reboot_seconds": 3},
    {"type": "KX300", "name": "Broken", "serial": "567890", "ip": "192.168.0.30", "mask": "255.255.255.0",
     "mac": "00:1A:2B:3C:4D:62", "firmware": "Version 3.3.0 --", "malformed": True},
]


def prepare(lab: dict) -> None:
    """The LAN namespace and its veth to the root namespace (the workstation's adapter)."""
    from dvlab.util import ip, ns_ip
    ns = lab["namespaces"][NAMESPACE]
    # A left-over of an earlier run goes first.
    ip("link", "del", ROOT_VETH, check=False, quiet=True)
    ip("netns", "del", ns, check=False, quiet=True)
    ip("netns", "add", ns)
    ns_ip(ns, "link", "set", "lo", "up")
    ip("link", "add", ROOT_VETH, "type", "veth", "peer", "name", LAN_IF, "netns", ns)
    ip("addr", "add", f"{ROOT_ADDR}/{LAN_PREFIX}", "dev", ROOT_VETH)
    ip("link", "set", ROOT_VETH, "up")
    ns_ip(ns, "addr", "add", f"{LAN_ADDR}/{LAN_PREFIX}", "dev", LAN_IF)
    ns_ip(ns, "link", "set", LAN_IF, "up")


def cleanup(lab: dict) -> None:
    from dvlab.util import ip
    ip("link", "del", ROOT_VETH, check=False, quiet=True)


class RouterControl:
    """A small client of the control socket for tests."""

    def __init__(self, path: str):
        self.path = path

    def call(self, request: dict) -> dict:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.path)
            s.sendall(json.dumps(request).encode() + b"\n")
            buf = b""
            while not buf.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                buf += chunk
        return json.loads(buf)

    def set_routers(self, routers: list[dict]) -> None:
        self.call({"cmd": "routers", "routers": routers})

    def received(self, since: int = 0) -> list[dict]:
        return self.call({"cmd": "received", "since": since})["datagrams"]

    def uploads(self) -> dict:
        return self.call({"cmd": "uploads"})["uploads"]

    def events(self) -> list[dict]:
        return self.call({"cmd": "events"})["events"]


def control_path(lab: dict) -> str:
    return os.path.join(lab["run_dir"], "state", "devconfig_routers.sock")


def describe(lab: dict) -> dict:
    return {"namespace": lab["namespaces"][NAMESPACE], "interface": LAN_IF, "address": LAN_ADDR,
            "client_interface": ROOT_VETH, "client_address": ROOT_ADDR, "udp_port": PORT,
            "control": control_path(lab)}


def telegram(cmd: int, sub: int, payload: bytes = b"") -> bytes:
    return struct.pack(">HBB", len(payload) + 2, cmd, sub) + payload


def _field(b: bytes) -> bytes:
    return struct.pack(">H", len(b)) + b


def _octets(text: str) -> bytes:
    return bytes(int(p) for p in text.split("."))


def scan_record(r: dict) -> bytes:
    addr = _octets(r["ip"]) + _octets(r["mask"]) + bytes(int(p, 16) for p in r["mac"].split(":"))
    payload = (_field(r["type"].encode("latin-1")) + _field(r["name"].encode("latin-1"))
               + _field(r["serial"].encode("latin-1")) + _field(addr) + _field(b"") + _field(b""))
    return telegram(0x01, 0xF0, payload)


class Routers:
    def __init__(self, routers: list[dict]):
        self.lock = threading.Lock()
        self.set_routers(routers)

    def set_routers(self, routers: list[dict]) -> None:
        """Replaces the routers; the caller holds the lock (or owns the object alone)."""
        self.routers = [dict(r) for r in routers]
        self.silent_until = {r["serial"]: 0.0 for r in self.routers}
        self.clear()

    def clear(self) -> None:
        self.datagrams: list[dict] = []
        self.seq = 0
        self.uploads: dict = {}
        self.pending: dict = {}
        self.events: list[dict] = []

    def by_serial(self, serial: str):
        for r in self.routers:
            if r["serial"] == serial and time.monotonic() >= self.silent_until[r["serial"]]:
                return r
        return None

    def record(self, data: bytes, peer, serial: str | None) -> None:
        self.seq += 1
        self.datagrams.append({"seq": self.seq, "time": time.time(), "peer": f"{peer[0]}:{peer[1]}",
                               "cmd": data[2] if len(data) > 2 else None,
                               "sub": data[3] if len(data) > 3 else None, "length": len(data),
                               "serial": serial, "hex": data[:64].hex()})
        del self.datagrams[:-MAX_DATAGRAMS]


def _split_serial(payload: bytes) -> tuple[str | None, bytes]:
    end = payload.find(b"\0")
    if end < 0:
        return None, b""
    return payload[:end].decode("latin-1"), payload[end + 1:]


def _shell(r: dict, state: Routers, command: str) -> bytes | None:
    if command == "cat /etc/version":
        return r.get("firmware", "").encode("latin-1")
    for prefix, kind in (("/bin/config_man.sh /var/tmp/", "config_man"),
                         ("/etc/rc.d/init.d/cfg cp_cfg /var/tmp/", "cp_cfg")):
        if command.startswith(prefix):
            try:
                words = shlex.split(command[len(prefix):])
            except ValueError:
                return None
            name = words[0] if len(words) == 1 else ""
            up = state.uploads.get(r["serial"], {}).get(name)
            state.events.append({"event": "activate", "serial": r["serial"], "kind": kind, "file": name,
                                 "ok": bool(up and up["complete"]), "time": time.time()})
            return b"OK" if up and up["complete"] else None
    if command.startswith("sleep "):
        return b"slept"
    return b"sh: command not found"


def handle(state: Routers, data: bytes, peer, send) -> None:
    """One datagram from the workstation; send(reply_bytes) answers it."""
    if len(data) < 4:
        state.record(data, peer, None)
        return
    cmd, sub, payload = data[2], data[3], data[4:]
    serial, rest = _split_serial(payload) if cmd in (0x02, 0x21, 0x31) else (None, b"")
    state.record(data, peer, serial)
    if cmd == 0x01 and sub == 0xF0:
        for r in state.routers:
            if time.monotonic() < state.silent_until[r["serial"]]:
                continue
            rec = scan_record(r)
            if r.get("malformed"):
                send(rec[:-5])
                send(b"\x00\x02\x01")
                send(telegram(0x01, 0xF0, _field(b"T") + struct.pack(">H", 500) + b"xx"))
            else:
                send(rec)
        return
    r = state.by_serial(serial) if serial is not None else None
    if r is None:
        return
    if cmd == 0x02 and sub == 0x03:
        send(telegram(0x02, 0x03, r["serial"].encode("latin-1")))
    elif cmd == 0x02 and sub == 0x04:
        send(telegram(0x02, 0x04, _octets(r["ip"]) + _octets(r["mask"])))
    elif cmd == 0x02 and sub == 0x05:
        send(telegram(0x02, 0x05, r.get("firmware", "").encode("latin-1")))
    elif cmd == 0x21 and sub == 0x01:
        send(telegram(0x21, 0x01))
        state.events.append({"event": "reboot", "serial": r["serial"], "time": time.time()})
        silent = float("inf") if r.get("conftool_off") else float(r.get("reboot_seconds", 5))
        state.silent_until[r["serial"]] = time.monotonic() + silent
    elif cmd == 0x21 and sub == 0x02:
        answer = _shell(r, state, rest.decode("latin-1"))
        if answer is not None:
            delay = float(r.get("command_delay", 0))
            if delay > 0:
                threading.Timer(delay, send, [telegram(0x21, 0x02, answer)]).start()
            else:
                send(telegram(0x21, 0x02, answer))
    elif cmd == 0x31 and sub == 0x01:
        name = rest.split(b"\0", 1)[0].decode("latin-1")
        state.pending[r["serial"]] = {"name": name, "data": bytearray(), "chunks": []}
        send(telegram(0x31, 0x01))
    elif cmd == 0x31 and sub == 0x03:
        p = state.pending.get(r["serial"])
        if p is not None and len(p["data"]) + len(rest) <= MAX_UPLOAD:
            p["data"] += rest
            p["chunks"].append(len(rest))
            send(telegram(0x31, 0x03))
    elif cmd == 0x31 and sub == 0x02:
        p = state.pending.pop(r["serial"], None)
        if p is not None:
            data_b = bytes(p["data"])
            state.uploads.setdefault(r["serial"], {})[p["name"]] = {
                "hex": data_b.hex(), "sha256": hashlib.sha256(data_b).hexdigest(), "chunks": p["chunks"],
                "complete": True}
        send(telegram(0x31, 0x02))


def _control(state: Routers, iface: str, req: dict) -> dict:
    cmd = req.get("cmd")
    with state.lock:
        if cmd == "status":
            return {"interface": iface, "routers": state.routers, "received": state.seq}
        if cmd == "routers":
            routers = req.get("routers")
            if not isinstance(routers, list):
                return {"error": "routers must be a list"}
            state.set_routers(routers)
            return {"ok": True}
        if cmd == "received":
            since = int(req.get("since", 0))
            return {"datagrams": [d for d in state.datagrams if d["seq"] > since], "last": state.seq}
        if cmd == "uploads":
            return {"uploads": state.uploads}
        if cmd == "events":
            return {"events": state.events}
        if cmd == "clear":
            state.clear()
            return {"ok": True}
    return {"error": f"unknown command {cmd!r}"}


def serve(iface: str, control: str, routers: list[dict], stopping: threading.Event, ready=lambda: None,
          log=print) -> None:
    state = Routers(routers)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
    udp.bind(("0.0.0.0", PORT))
    try:
        os.unlink(control)
    except FileNotFoundError:
        pass
    ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    ctl.bind(control)
    os.chmod(control, 0o600)
    ctl.listen(4)
    sel = selectors.DefaultSelector()
    sel.register(udp, selectors.EVENT_READ, "udp")
    sel.register(ctl, selectors.EVENT_READ, "ctl")
    ready()
    log(f"routers on {iface} udp {PORT}, control {control}")
    while not stopping.is_set():
        for key, _ in sel.select(0.3):
            if key.data == "udp":
                data, peer = udp.recvfrom(65535)
                with state.lock:
                    handle(state, data, peer, lambda b, p=peer: udp.sendto(b, p))
            elif key.data == "ctl":
                conn, _ = ctl.accept()
                conn.settimeout(2.0)
                sel.register(conn, selectors.EVENT_READ, ["conn", b""])
            else:
                conn, buf = key.fileobj, key.data
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    chunk = b""
                if not chunk or len(buf[1]) > MAX_LINE:
                    sel.unregister(conn)
                    conn.close()
                    continue
                buf[1] += chunk
                while b"\n" in buf[1]:
                    line, buf[1] = buf[1].split(b"\n", 1)
                    try:
                        answer = _control(state, iface, json.loads(line))
                    except (ValueError, TypeError, KeyError) as e:
                        answer = {"error": str(e)}
                    try:
                        conn.sendall(json.dumps(answer).encode() + b"\n")
                    except OSError:
                        pass
    ctl.close()
    udp.close()
    try:
        os.unlink(control)
    except FileNotFoundError:
        pass


def run(lab: dict, ctx) -> None:
    serve(LAN_IF, control_path(lab), DEFAULT_ROUTERS, ctx.stopping, ctx.ready, ctx.log)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--iface", required=True)
    ap.add_argument("--control", required=True)
    ap.add_argument("--routers")
    args = ap.parse_args()
    routers = DEFAULT_ROUTERS
    if args.routers:
        with open(args.routers) as f:
            routers = json.load(f)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    serve(args.iface, args.control, routers, stopping, log=lambda m: print(m, flush=True))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
