"""USB/IP servers on the remote device (TCP 7575 and 7576 on the device's tunnel address).

The device shares two USB devices, one USB/IP server per TCP port as the client
expects: a serial adapter on 7575 and a HID mouse on 7576. Each server answers
OP_REQ_DEVLIST with its device (the record and its interfaces, as a real
server reads them from the device's descriptors) and OP_REQ_IMPORT with the
device record, then keeps the connection as the device's URB channel until
the importer closes it. A device can be marked as used by another host: it is
still listed, and an import is refused with status 2 (device busy).

Control and records are files in the lab's state folder (root only):

    usbip-busy.json      ["1-2", ...]  bus ids currently used by another host
    usbip-records.jsonl  one JSON object per request: seq, time, op ("devlist" or
                         "import"), port, busid, peer [address, port], status

UsbipControl(lab) is a small client for tests.
"""
from __future__ import annotations

import json
import os
import selectors
import socket
import struct
import threading
import time

from sim.tcp_service import ConnectionThreads, listen_tcp

NAMESPACE = "dev"
VERSION = 0x0111
OP_REQ_DEVLIST, OP_REP_DEVLIST = 0x8005, 0x0005
OP_REQ_IMPORT, OP_REP_IMPORT = 0x8003, 0x0003
ST_OK, ST_NA, ST_DEV_BUSY = 0, 1, 2
MAX_CONNECTIONS = 16

# What the device's descriptors say, in the fields USB/IP carries.
DEVICES = {
    7575: {"busid": "1-1", "path": "/sys/devices/platform/ehci-platform/usb1/1-1", "busnum": 1, "devnum": 2,
           "speed": 2, "vendor": 0x0403, "product": 0x6001, "bcd": 0x0600, "class": (0, 0, 0),
           "config": 1, "configs": 1, "interfaces": [(0xFF, 0xFF, 0xFF)], "name": "FT232R USB UART"},
    7576: {"busid": "1-2", "path": "/sys/devices/platform/ehci-platform/usb1/1-2", "busnum": 1, "devnum": 3,
           "speed": 1, "vendor": 0x046D, "product": 0xC077, "bcd": 0x7200, "class": (0, 0, 0),
           "config": 1, "configs": 1, "interfaces": [(0x03, 0x01, 0x02)], "name": "USB Optical Mouse"},
}


def state_dir(lab: dict) -> str:
    return os.path.join(lab["run_dir"], "state")


def busy_path(lab: dict) -> str:
    return os.path.join(state_dir(lab), "usbip-busy.json")


def records_path(lab: dict) -> str:
    return os.path.join(state_dir(lab), "usbip-records.jsonl")


def describe(lab: dict) -> dict:
    return {"namespace": lab["namespaces"][NAMESPACE], "address": lab["addresses"]["device"],
            "devices": {str(p): {"busid": d["busid"], "name": d["name"], "vendor": "%04x" % d["vendor"],
                                 "product": "%04x" % d["product"]} for p, d in DEVICES.items()},
            "busy": busy_path(lab), "records": records_path(lab)}


def device_record(d: dict) -> bytes:
    return (d["path"].encode().ljust(256, b"\0") + d["busid"].encode().ljust(32, b"\0")
            + struct.pack(">III", d["busnum"], d["devnum"], d["speed"])
            + struct.pack(">HHH", d["vendor"], d["product"], d["bcd"])
            + bytes([*d["class"], d["config"], d["configs"], len(d["interfaces"])]))


def devlist_reply(d: dict) -> bytes:
    out = struct.pack(">HHII", VERSION, OP_REP_DEVLIST, ST_OK, 1) + device_record(d)
    for itf in d["interfaces"]:
        out += bytes([*itf, 0])
    return out


def import_reply(d: dict | None, status: int) -> bytes:
    out = struct.pack(">HHI", VERSION, OP_REP_IMPORT, status)
    return out + device_record(d) if status == ST_OK and d else out


class Records:
    def __init__(self, lab: dict):
        self.path = records_path(lab)
        self.lock = threading.Lock()
        self.seq = 0
        open(self.path, "w").close()

    def add(self, **fields) -> None:
        with self.lock:
            self.seq += 1
            with open(self.path, "a") as f:
                f.write(json.dumps({"seq": self.seq, "time": time.time(), **fields}) + "\n")


def busy_ids(lab: dict) -> set:
    try:
        with open(busy_path(lab)) as f:
            return set(json.load(f))
    except (OSError, ValueError):
        return set()


def recv_exact(conn: socket.socket, n: int) -> bytes | None:
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(conn: socket.socket, peer, port: int, lab: dict, ctx, records: Records) -> None:
    d = DEVICES[port]
    conn.settimeout(5.0)
    head = recv_exact(conn, 8)
    if head is None:
        return
    version, code, _ = struct.unpack(">HHI", head)
    if code == OP_REQ_DEVLIST:
        conn.sendall(devlist_reply(d))
        records.add(op="devlist", port=port, busid=None, peer=list(peer), status=ST_OK)
        return
    if code != OP_REQ_IMPORT:
        records.add(op="unknown", port=port, busid=None, peer=list(peer), status=ST_NA, code=code)
        return
    raw = recv_exact(conn, 32)
    if raw is None:
        return
    busid = raw.split(b"\0", 1)[0].decode(errors="replace")
    status = ST_OK if busid == d["busid"] else ST_NA
    if status == ST_OK and busid in busy_ids(lab):
        status = ST_DEV_BUSY
    conn.sendall(import_reply(d, status))
    records.add(op="import", port=port, busid=busid, peer=list(peer), status=status)
    if status != ST_OK:
        return
    # The URB channel: held until the importer lets go (or the lab stops).
    conn.settimeout(0.5)
    while not ctx.stopping.is_set():
        try:
            if not conn.recv(65536):
                break
        except socket.timeout:
            continue
    records.add(op="released", port=port, busid=busid, peer=list(peer), status=ST_OK)


def run(lab: dict, ctx) -> None:
    records = Records(lab)
    address = lab["addresses"]["device"]
    sel = selectors.DefaultSelector()
    listeners = []
    for port in DEVICES:
        s = listen_tcp(address, port, 8)
        sel.register(s, selectors.EVENT_READ, port)
        listeners.append(s)
    threads = ConnectionThreads(ctx, MAX_CONNECTIONS)
    ctx.ready()
    ctx.log(f"USB/IP on {address} ports {', '.join(str(p) for p in DEVICES)}")
    while not ctx.stopping.is_set():
        for key, _ in sel.select(0.5):
            threads.accept(key.fileobj, serve, key.data, lab, ctx, records)
    sel.close()
    for s in listeners:
        s.close()


class UsbipControl:
    """What a test sets and reads of the USB/IP servers."""

    def __init__(self, lab: dict):
        self.info = lab["simulators"]["usbip_server"]

    def set_busy(self, busids: list[str]) -> None:
        tmp = self.info["busy"] + ".tmp"
        with open(tmp, "w") as f:
            json.dump(list(busids), f)
        os.replace(tmp, self.info["busy"])

    def records(self, since: int = 0) -> list[dict]:
        try:
            with open(self.info["records"]) as f:
                rows = [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []
        return [r for r in rows if r["seq"] > since]

    def last_seq(self) -> int:
        rows = self.records()
        return rows[-1]["seq"] if rows else 0
