"""Fixtures of the lab self-tests: one lab for the whole session, reset before each test."""
import itertools
import os
import socket
import sys
from pathlib import Path

import pytest

LAB_DIR = Path(__file__).resolve().parents[2] / "lab"
sys.path.insert(0, str(LAB_DIR))
sys.dont_write_bytecode = True

import labctl  # noqa: E402

PROBE = bytes.fromhex("000e38c96b92e084986cb60000000000")
_tunnel_ids = itertools.count()


@pytest.fixture(scope="session")
def session():
    if os.geteuid() != 0:
        pytest.skip("the network lab needs root")
    with labctl.LabSession() as s:
        yield s
        # A process of the lab that died during the tests is a failure of the session.
        s.check_healthy()


@pytest.fixture
def lab(session):
    session.reset()
    return session


@pytest.fixture
def tunnel(session):
    """Factory of real OpenVPN clients; each gets its own tap name and console port."""
    clients = []

    def make(**kw):
        n = next(_tunnel_ids)
        c = labctl.TunnelClient(session.lab, dev=f"dvlab-st{n % 100}", mgmt_port=17510 + n % 100, **kw)
        c.start()
        clients.append(c)
        return c

    yield make
    for c in clients:
        c.stop()


def probe(addr: str, port: int, wait: float = 3.0) -> bytes:
    """Send the 16-byte OpenVPN probe and return what arrived within wait seconds."""
    with socket.create_connection((addr, port), timeout=3) as s:
        s.sendall(PROBE)
        s.settimeout(wait)
        data = b""
        try:
            while len(data) < 3:
                chunk = s.recv(1024)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        return data
