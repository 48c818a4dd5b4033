"""The OpenVPN probe, the port modes, the HTTP proxies, and peers that send rubbish."""
import base64
import http.client
import socket
import ssl
import time

import pytest

from conftest import probe

PORTS = [1194, 80, 443]


@pytest.mark.parametrize("port", PORTS)
def test_probe_gets_the_server_hard_reset(lab, port):
    reply = probe(lab.lab["server"], port)
    assert len(reply) >= 3 and reply[1] == 0x1A and reply[2] >> 3 == 8   # length 26, P_CONTROL_HARD_RESET_SERVER_V2


def test_port_modes(lab):
    server = lab.lab["server"]
    lab.set_port(80, "closed")
    with pytest.raises(ConnectionRefusedError):
        probe(server, 80)

    lab.set_port(80, "silent")
    t0 = time.monotonic()
    assert probe(server, 80, wait=1.5) == b""          # connected, never answered
    assert time.monotonic() - t0 >= 1.4
    assert lab.wait_for("port")["mode"] == "silent"

    lab.set_port(80, "not-openvpn")
    reply = probe(server, 80)
    assert reply.startswith(b"HTTP/1.1 400") and reply[1] != 0x1A

    lab.set_port(80, "slow", delay_ms=1000)
    t0 = time.monotonic()
    reply = probe(server, 80)
    assert reply[1] == 0x1A and time.monotonic() - t0 >= 1.0
    assert probe(server, 80, wait=0.5) == b""           # a client with a short time-out sees nothing

    lab.set_port(80, "normal")
    assert probe(server, 80)[1] == 0x1A
    assert probe(server, 443)[1] == 0x1A                  # the other ports were never touched
    assert lab.status()["healthy"]


def test_tunnel_through_a_slow_port_and_a_server_that_dies(lab, tunnel):
    lab.set_port(443, "slow", delay_ms=300)
    vpn = tunnel(port=443)
    a = lab.lab["accounts"]["valid"]
    vpn.connect(a["user"], a["vpn_password"])
    vpn.send("hold off")                                  # reconnect without waiting for a release
    lab.set_port(443, "closed")                           # the server process is killed
    assert "connection-reset" in vpn.expect(r"^>STATE:\d+,RECONNECTING", 10)
    lab.set_port(443, "normal")                           # and comes back: the client reconnects
    vpn.expect(r"^>STATE:\d+,CONNECTED", 30)


def _head_through_proxy(lab, port, auth=None, target=None):
    """HEAD https://server:443/ through the proxy; returns the HTTP status (of the proxy or the portal)."""
    proxy = lab.lab["proxy"]
    target = target or f"{lab.lab['server']}:443"
    conn = http.client.HTTPSConnection(proxy["address"], port, timeout=10,
                                       context=ssl.create_default_context(cafile=lab.lab["paths"]["ca"]))
    headers = {}
    if auth:
        headers["Proxy-Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
    host, tport = target.rsplit(":", 1)
    conn.set_tunnel(host, int(tport), headers=headers)
    try:
        conn.request("HEAD", "/", headers={"Connection": "Keep-Alive", "Accept-Language": "en, de"})
        return conn.getresponse().status
    except OSError as e:   # http.client reports a refused CONNECT as OSError("Tunnel connection failed: 407 ...")
        return int(str(e).split(":", 1)[1].split()[0])
    finally:
        conn.close()


@pytest.mark.parametrize("which, auth, status, recorded", [
    ("port", None, 200, "none"),
    ("auth_port", None, 407, "missing"),
    ("auth_port", "proxyuser:wrong", 407, "bad"),
    ("auth_port", "{user}:{password}", 200, "ok"),
])
def test_https_head_through_the_proxies(lab, which, auth, status, recorded):
    p = lab.lab["proxy"]
    auth = auth.format(**p) if auth else None
    assert _head_through_proxy(lab, p[which], auth) == status
    rec = lab.wait_for("proxy")
    assert (rec["method"], rec["target"], rec["auth"], rec["status"]) == \
           ("CONNECT", f"{lab.lab['server']}:443", recorded, status)


def test_proxy_refuses_targets_outside_the_lab(lab):
    assert _head_through_proxy(lab, lab.lab["proxy"]["port"], target="192.0.2.1:443") == 403


@pytest.mark.parametrize("source, seen", [
    ("file", [("ok", 200)]),                     # credentials sent with the first CONNECT
    ("auto", [("missing", 407), ("ok", 200)]),   # 407 first, then asked on the management console
])
def test_openvpn_through_the_authenticating_proxy(lab, tunnel, tmp_path, source, seen):
    p = lab.lab["proxy"]
    auth = ["auto"]
    if source == "file":
        (tmp_path / "proxy.auth").write_text(f"{p['user']}\n{p['password']}\n")
        auth = [str(tmp_path / "proxy.auth"), "basic"]
    vpn = tunnel(port=443, extra_args=["--http-proxy", p["address"], str(p["auth_port"]), *auth])
    a = lab.lab["accounts"]["valid"]
    vpn.login(a["user"], a["vpn_password"])
    if source == "auto":
        vpn.expect(r"^>PASSWORD:Need 'HTTP Proxy' username/password")
        vpn.send(f'username "HTTP Proxy" "{p["user"]}"')
        vpn.send(f'password "HTTP Proxy" "{p["password"]}"')
    assert ",CONNECTED,SUCCESS," in vpn.expect(r"^>STATE:\d+,(CONNECTED|EXITING)")
    recs = lab.records("proxy")
    assert [(r["method"], r["target"]) for r in recs] == [("CONNECT", f"{lab.lab['server']}:443")] * len(seen)
    assert [(r["auth"], r["status"]) for r in recs] == seen
    assert lab.records("vpn_auth")[-1]["remote"] == lab.lab["server"]   # the server saw the proxy


def _raw(addr, port, data: bytes, tls=False, lab=None) -> bytes:
    s = socket.create_connection((addr, port), timeout=5)
    if tls:
        s = ssl.create_default_context(cafile=lab.lab["paths"]["ca"]).wrap_socket(s, server_hostname=addr)
    with s:
        try:
            s.sendall(data)
            if not tls:
                s.shutdown(socket.SHUT_WR)
        except OSError:   # the peer may answer and close before it has read everything
            pass
        out = b""
        while True:
            try:
                chunk = s.recv(4096)
            except (socket.timeout, ConnectionResetError, ssl.SSLError):
                break
            if not chunk:
                break
            out += chunk
        return out


@pytest.mark.parametrize("target, data, answer", [
    ("proxy", b"\x16\x03\x01\x00\x05hello\r\n\r\n", b"HTTP/1.1 400"),
    ("proxy", b"CONNECT nohost HTTP/1.1\r\n\r\n", b"HTTP/1.1 400"),
    ("proxy", b"GET /relative HTTP/1.1\r\n\r\n", b"HTTP/1.1 400"),
    ("proxy", b"X" * 70000, b"HTTP/1.1 400"),
    ("control", b"POST /scenario HTTP/1.1\r\nContent-Length: 5\r\n\r\n{nope", b"HTTP/1.1 400"),
    ("control", b"POST /scenario HTTP/1.1\r\nContent-Length: 18\r\n\r\n{\"name\": \"bogus\"}", b"HTTP/1.1 400"),
    ("control", b"POST /ports/80 HTTP/1.1\r\nContent-Length: 17\r\n\r\n{\"mode\": \"odd\"}", b"HTTP/1.1 400"),
    ("control", b"POST /ports/22 HTTP/1.1\r\nContent-Length: 18\r\n\r\n{\"mode\": \"closed\"}", b"HTTP/1.1 400"),
    ("portal", b"POST /portal/index.php HTTP/1.1\r\nContent-Length: x\r\n\r\n", b"HTTP/1.1 400"),
    ("portal", b"POST /portal/index.php HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", b"HTTP/1.1 413"),
    ("portal", b"GET /portal/index.php?task=%zz&view=%%% HTTP/1.1\r\nCookie: ;;=\"\r\n\r\n", b"HTTP/1.1 200"),
], ids=lambda v: v.decode("latin-1")[:40] if isinstance(v, bytes) else v)
def test_rubbish_gets_a_clear_error_and_the_lab_survives(lab, target, data, answer):
    server = lab.lab["server"]
    port = {"proxy": lab.lab["proxy"]["port"], "control": lab.lab["ports"]["control"], "portal": 443}[target]
    assert _raw(server, port, data, tls=target == "portal", lab=lab).startswith(answer)
    assert lab.status()["healthy"] and probe(server, 443)[1] == 0x1A
