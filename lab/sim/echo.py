"""Echo service on the remote device (TCP and UDP port 7 on every device address).

The simplest device simulator, and the pattern for the others: it answers on
the device's tunnel address and on its LAN and extended networks, so a test can
check that routes through the tunnel reach the device and the networks behind it.
"""
from __future__ import annotations

import selectors
import socket

from sim.tcp_service import ConnectionThreads, listen_tcp

NAMESPACE = "dev"
PORT = 7
MAX_CONNECTIONS = 64


def describe(lab: dict) -> dict:
    a = lab["addresses"]
    return {"namespace": lab["namespaces"][NAMESPACE], "tcp_port": PORT, "udp_port": PORT,
            "addresses": [a["device"], a["device_lan"], a["extended_host"]]}


def _serve_tcp(conn: socket.socket, _peer, ctx) -> None:
    conn.settimeout(1.0)
    while not ctx.stopping.is_set():
        try:
            data = conn.recv(65536)
        except socket.timeout:
            continue
        if not data:
            break
        conn.sendall(data)


def run(lab: dict, ctx) -> None:
    tcp = listen_tcp("0.0.0.0", PORT, 16)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("0.0.0.0", PORT))
    sel = selectors.DefaultSelector()
    sel.register(tcp, selectors.EVENT_READ, "tcp")
    sel.register(udp, selectors.EVENT_READ, "udp")
    threads = ConnectionThreads(ctx, MAX_CONNECTIONS)
    ctx.ready()
    ctx.log(f"echo on tcp/udp {PORT}")
    while not ctx.stopping.is_set():
        for key, _ in sel.select(0.5):
            if key.data == "tcp":
                threads.accept(tcp, _serve_tcp, ctx)
                continue
            try:
                data, peer = udp.recvfrom(65535)
                udp.sendto(data, peer)
            except OSError:
                continue
    sel.close()
    tcp.close()
    udp.close()
