"""Modes of the three OpenVPN ports, for the reachability and time-out tests.

normal       the real OpenVPN server listens on the port (and shares it with the portal)
closed       nothing listens: a connect is refused
silent       a listener accepts and never sends a byte
slow         the real server behind a relay that holds every answer delay_ms back
not-openvpn  a listener that answers every connection with an HTTP 400 and closes

Switching kills or starts the port's OpenVPN process (by its pidfile); clients
of a stopped server see their connection reset, as with a server that died.
"""
from __future__ import annotations

import socket
import threading
from concurrent.futures import ThreadPoolExecutor

from . import config, ovpn
from .relay import pipe
from .util import alive, listening_tcp, wait_until

MODES = ("normal", "closed", "silent", "slow", "not-openvpn")
DEFAULT_SLOW_MS = 2000
NOT_OPENVPN_REPLY = b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


class _Listener:
    """A Python listener standing in for the OpenVPN server on a port."""

    def __init__(self, port: int, mode: str, delay_ms: int, records):
        self.port, self.mode, self.delay = port, mode, delay_ms / 1000.0
        self.records = records
        self.closed = False
        self.conns: set[socket.socket] = set()
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((config.SERVER_ADDR, port))
        self.sock.listen(64)
        self.sock.settimeout(0.5)
        threading.Thread(target=self._accept, name=f"port-{port}-{mode}", daemon=True).start()

    def _accept(self):
        while not self.closed:
            try:
                conn, peer = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            with self.lock:
                if self.closed:
                    conn.close()
                    return
                self.conns.add(conn)
            self.records.add("port", port=self.port, mode=self.mode, client=f"{peer[0]}:{peer[1]}")
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn: socket.socket):
        try:
            if self.mode == "silent":
                conn.settimeout(1.0)
                while not self.closed:
                    try:
                        if not conn.recv(65536):
                            break
                    except socket.timeout:
                        continue
            elif self.mode == "not-openvpn":
                conn.settimeout(1.0)
                try:
                    conn.recv(65536)
                except socket.timeout:
                    pass
                conn.sendall(NOT_OPENVPN_REPLY)
            elif self.mode == "slow":
                upstream = socket.create_connection(("127.0.0.1", self.port + config.SLOW_INTERNAL_OFFSET),
                                                    timeout=5)
                try:
                    pipe(conn, upstream, delay_to_client=self.delay, stop=lambda: self.closed)
                finally:
                    upstream.close()
        except OSError:
            pass
        finally:
            with self.lock:
                self.conns.discard(conn)
            conn.close()

    def close(self):
        with self.lock:
            self.closed = True
            conns = list(self.conns)
        try:
            self.sock.shutdown(socket.SHUT_RDWR)   # wakes a blocked accept and frees the port now
        except OSError:
            pass
        self.sock.close()
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()


class PortManager:
    def __init__(self, records):
        self.records = records
        self.lock = threading.Lock()
        self.modes = {p: {"mode": "normal", "delay_ms": 0} for p in config.OPENVPN_PORTS}
        self.listeners: dict[int, _Listener] = {}

    def start_all(self) -> None:
        with ThreadPoolExecutor(len(config.OPENVPN_PORTS)) as ex:
            for f in [ex.submit(ovpn.start_server, p) for p in config.OPENVPN_PORTS]:
                f.result()

    def needs_openvpn(self, port: int) -> bool:
        return self.modes[port]["mode"] in ("normal", "slow")

    def set(self, port: int, mode: str, delay_ms: int | None = None) -> dict:
        if port not in self.modes:
            raise ValueError(f"port {port} is not a lab OpenVPN port ({', '.join(map(str, self.modes))})")
        if mode not in MODES:
            raise ValueError(f"unknown port mode {mode!r}; modes: {', '.join(MODES)}")
        if delay_ms is not None and (not isinstance(delay_ms, int) or isinstance(delay_ms, bool)
                                     or not 0 <= delay_ms <= 120000):
            raise ValueError("delay_ms must be an integer 0..120000")
        with self.lock:
            self._stop(port)
            delay = delay_ms if delay_ms is not None else (DEFAULT_SLOW_MS if mode == "slow" else 0)
            self.modes[port] = {"mode": mode, "delay_ms": delay}
            if mode == "normal":
                ovpn.start_server(port)
            elif mode == "slow":
                ovpn.start_server(port, bind=("127.0.0.1", port + config.SLOW_INTERNAL_OFFSET))
                self.listeners[port] = _Listener(port, mode, delay, self.records)
            elif mode in ("silent", "not-openvpn"):
                self.listeners[port] = _Listener(port, mode, delay, self.records)
            return self._status(port)

    def _stop(self, port: int) -> None:
        lst = self.listeners.pop(port, None)
        if lst:
            lst.close()
        ovpn.stop_server(port)
        wait_until(lambda: not listening_tcp(config.SERVER_ADDR, port), 3.0)

    def reset(self) -> None:
        for port in config.OPENVPN_PORTS:
            st = self.status()[port]
            if st["mode"] != "normal" or not st["openvpn_alive"]:
                self.set(port, "normal")

    def _status(self, port: int) -> dict:
        pid = ovpn.server_pid(port)
        return {**self.modes[port], "openvpn_pid": pid, "openvpn_alive": bool(pid and alive(pid))}

    def status(self) -> dict:
        return {p: self._status(p) for p in self.modes}

    def close(self) -> None:
        with self.lock:
            for lst in self.listeners.values():
                lst.close()
            self.listeners.clear()
