"""The real OpenVPN client against the lab's servers, and the portal inside the tunnel."""
import http.client
import socket
import subprocess
import time

import pytest

import labctl

PORTS = [1194, 80, 443]


def account(lab, key):
    a = lab.lab["accounts"][key]
    return a["user"], a["password"] if key == "invalid" else a["vpn_password"]


def get(path: str, timeout: float = 5.0):
    """GET inside the tunnel; returns (status, content type, body bytes)."""
    conn = http.client.HTTPConnection("10.0.1.1", 80, timeout=timeout)
    try:
        conn.request("GET", path, headers={"Connection": "Keep-Alive"})
        r = conn.getresponse()
        return r.status, r.getheader("Content-Type"), r.read()
    finally:
        conn.close()


@pytest.mark.parametrize("port", PORTS)
def test_valid_account_brings_the_tunnel_up_on_every_port(lab, tunnel, port):
    since = lab.last_seq()
    vpn = tunnel(port=port)
    ip = vpn.connect(*account(lab, "valid"))
    # every server's pool lies in the one tunnel network of the portal
    assert ip.startswith("10.0.1.") and ip != "10.0.1.1"
    assert get("/portal/getinfo.php?user=labuser@labaccount&extrainfo=1")[2] == b"-3:no active device connection\r\n"
    rec = lab.wait_for("vpn_auth", since=since)
    assert (rec["user"], rec["ok"], rec["server_port"]) == ("labuser@labaccount", True, str(port))


def test_invalid_account_is_refused(lab, tunnel):
    since = lab.last_seq()
    vpn = tunnel()
    vpn.login(*account(lab, "invalid"))
    vpn.expect(r"^>PASSWORD:Verification Failed: 'Auth'")
    assert "EXITING,auth-failure" in vpn.expect(r"^>STATE:\d+,EXITING")
    assert not lab.wait_for("vpn_auth", since=since)["ok"]


def test_credentials_with_quotes_backslash_and_blanks_arrive_intact(lab, tunnel):
    since = lab.last_seq()
    user, password = account(lab, "special")
    tunnel().connect(user, password)
    rec = lab.wait_for("vpn_auth", since=since)
    assert (rec["user"], rec["password"], rec["ok"]) == (user, password, True)


@pytest.mark.parametrize("config, outcome", [
    ("ovpn_client_cert", "CONNECTED"),              # lab client certificate accepted
    ("ovpn_bad_ca", "RECONNECTING,tls-error"),        # server certificate not trusted by the client
    ("ovpn_rogue_client", "RECONNECTING,connection-reset"),  # client certificate refused by the server
])
def test_tls_outcomes_of_the_client_configuration_variants(lab, tunnel, config, outcome):
    vpn = tunnel(config=lab.lab["paths"][config])
    vpn.login(*account(lab, "valid"))
    line = vpn.expect(r"^>STATE:\d+,(CONNECTED|RECONNECTING|EXITING)")
    assert outcome in line


def test_routes_through_the_tunnel_reach_the_device_networks(lab, tunnel):
    a = lab.lab["addresses"]
    # Without a tunnel the lab's networks are unreachable from here (they never leak out).
    with pytest.raises(OSError):
        socket.create_connection((a["device_lan"], 7), timeout=2)
    vpn = tunnel()
    vpn.connect(*account(lab, "valid"))
    lab.set_scenario("connected")
    status, _, body = get("/portal/getinfo.php?user=labuser@labaccount&extrainfo=1")
    v = body.decode().rstrip("\r\n").split(":", 1)[1].split(",")
    net, mask, gw = v[2], v[3], v[5]
    ext_net, ext_mask, ext_gw = get("/portal/getinfo.php?user=u&info=device_lanroutes")[2] \
        .decode().strip().split(":", 1)[1].split("|")
    prefix = {"255.255.255.0": 24}
    for dest in (f"{v[1]}/32", f"{net}/{prefix[mask]}", f"{ext_net}/{prefix[ext_mask]}"):
        subprocess.run(["/usr/sbin/ip", "route", "add", dest, "via", gw, "dev", vpn.dev], check=True)
    for addr in (v[1], a["device_lan"], a["extended_host"]):
        with socket.create_connection((addr, 7), timeout=3) as s:
            s.sendall(b"ping " + addr.encode())
            assert s.recv(100) == b"ping " + addr.encode()
        ping = subprocess.run(["/usr/bin/ping", "-c", "1", "-W", "3", addr], capture_output=True, text=True)
        assert ping.returncode == 0, ping.stdout + ping.stderr


@pytest.fixture(scope="module")
def inside(session):
    """One tunnel for the portal tests inside it."""
    vpn = labctl.TunnelClient(session.lab, dev="dvlab-st99", mgmt_port=17509)
    vpn.start()
    a = session.lab["accounts"]["valid"]
    ip = vpn.connect(a["user"], a["vpn_password"])
    yield ip
    vpn.stop()


DEVICE = "10.0.2.2,10.77.0.0,255.255.255.0,10.77.0.0,10.0.1.1"


@pytest.mark.parametrize("scenario, query, expected", [
    ({"name": "no-device"}, "extrainfo=1", b"-3:no active device connection\r\n"),
    ({"name": "gone"}, "extrainfo=1", b"-3:device connection closed\r\n"),
    ({"name": "connected"}, "extrainfo=1", b"1:{ip}," + DEVICE.encode() + b",1,7801,0,,1\r\n"),
    ({"name": "connected"}, "info=device",
     b'1:10.77.0.1,"Lab Router",KX0001234,3.9.10,02:00:0a:4d:00:01,KX100,online,lab,1,0,2,1\r\n'),
    ({"name": "connected"}, "info=device_lanroutes", b"1:10.78.0.0|255.255.255.0|10.0.1.1\r\n"),
    ({"name": "connected"}, "info=device_usb", b"1:7575\r\n"),
    ({"name": "connected", "device": {"filter_text": "arp and ip 10.77.0.9", "bridge": "0",
                                      "extended_routes": [], "usb_ports": "7575,7576"}},
     "extrainfo=1", b"1:{ip}," + DEVICE.encode() + b",0,7801,0,arp and ip 10.77.0.9,0\r\n"),
    ({"name": "connected", "device": {"client_ip": "10.0.1.200"}}, "extrainfo=1",
     b"1:10.0.1.200," + DEVICE.encode() + b",1,7801,0,,1\r\n"),
    ({"name": "error", "code": 0}, "extrainfo=1", b"0:portal error\r\n"),
    ({"name": "error", "code": -1}, "info=device", b"-1:portal error\r\n"),
    ({"name": "error", "code": -2}, "extrainfo=1", b"-2:portal error\r\n"),
    ({"name": "garbage"}, "extrainfo=1", b"<html><body>Bad gateway</body></html>\r\n"),
    ({"name": "connected", "answers": {"device_usb": {"code": 1, "payload": "7580"}}}, "info=device_usb",
     b"1:7580\r\n"),
    ({"name": "connected", "answers": {"extrainfo": {"body": "1:a,b"}}}, "extrainfo=1", b"1:a,b"),
])
@pytest.mark.parametrize("prefix", ["/portal", ""])
def test_getinfo_answers_follow_the_scenario(lab, inside, scenario, query, expected, prefix):
    lab.call("POST", "/scenario", scenario)
    status, ctype, body = get(f"{prefix}/getinfo.php?user=labuser@labaccount&{query}")
    assert (status, ctype, body) == (200, "text/plain", expected.replace(b"{ip}", inside.encode()))
    rec = lab.records("getinfo")[-1]
    assert rec["user"] == "labuser@labaccount" and rec["answer"] == body.decode()




BRIDGE = ",1,7801,0,"  # bridge on, partner port, filter type, then the filter text


@pytest.mark.parametrize("name, extrainfo, lanroutes, device_lan", [
    ("bad-address", "10.0.2.2; reboot,10.77.0.0 && reboot,255.255.255.0,10.77.0.0 && reboot,10.0.1.1" + BRIDGE,
     "10.78.0.0;reboot|255.255.255.0|10.0.1.1", '"10.77.0.1; reboot"'),
    ("bad-gateway", "10.0.2.2,10.77.0.0,255.255.255.0,10.77.0.0,300.1.1.1" + BRIDGE,
     "10.78.0.0|255.255.255.0|10.0.1.256",
     "10.77.0.1"),
    ("bad-mask", "10.0.2.2,10.77.0.0,255.0.255.0,10.77.0.0,10.0.1.1" + BRIDGE, "10.78.0.0|255.255.0.255|10.0.1.1",
     "10.77.0.1"),
    ("bad-filter", DEVICE + BRIDGE + "lab\r\nroute add 10.99.0.0 mask 255.255.255.0 10.0.1.1\r\nversion",
     "10.78.0.0|255.255.255.0|10.0.1.1", "10.77.0.1"),
])
def test_hostile_device_values(lab, inside, name, extrainfo, lanroutes, device_lan):
    lab.set_scenario(name)
    ex = get("/portal/getinfo.php?user=u&extrainfo=1")
    assert ex == (200, "text/plain", f"1:{inside},{extrainfo},1\r\n".encode())
    assert get("/portal/getinfo.php?user=u&info=device_lanroutes")[2] == f"1:{lanroutes}\r\n".encode()
    assert get("/portal/getinfo.php?user=u&info=device")[2].startswith(f'1:{device_lan},"Lab Router",'.encode())


@pytest.mark.parametrize("name, expected_length", [("empty", 0), ("huge", 2 + 10**6 + 2),
                                                   ("oversize", 2 + 2 * 1024 * 1024 + 2)])
def test_empty_and_huge_getinfo_bodies(lab, inside, name, expected_length):
    lab.set_scenario(name)
    for query in ("extrainfo=1", "info=device", "info=device_lanroutes", "info=device_usb"):
        status, ctype, body = get(f"/portal/getinfo.php?user=u&{query}", timeout=10)
        assert (status, ctype, len(body)) == (200, "text/plain", expected_length)
    if name == "huge":
        payload = body.decode().split(":", 1)[1].rstrip("\r\n")
        assert len(payload.split(",")) == 1000 and set(payload) == {"x", ","}
    # The setinfo answer is unaffected; the records keep the start of a huge answer.
    assert get("/portal/setinfo.php?user=u&version=v&os=o")[2] == b"1:OK\r\n"
    rec = lab.records("getinfo")[-1]
    assert rec["answer_length"] == expected_length and len(rec["answer"]) <= 4096


def test_v1_device_page_connects_and_disconnects_the_device(lab, inside):
    """The device page inside the tunnel (V1): its connect and disconnect forms
    fire the update console command and switch what getinfo answers."""
    conn = http.client.HTTPConnection("10.0.1.1", 80, timeout=5)
    conn.request("GET", "/portal/index.php?option=com_kelboj&view=autologin&user=labuser%40labaccount"
                        "&password=Lab-Pass.1")
    r = conn.getresponse()
    r.read()
    cookie = r.getheader("Set-Cookie").split(";")[0]
    assert get("/portal/getinfo.php?user=u&extrainfo=1")[2] == b"-3:no active device connection\r\n"
    for task, answer in (("connect", f"1:{inside},{DEVICE},1,7801,0,,1\r\n"),
                         ("disconnect", "-3:device connection closed\r\n")):
        conn.request("POST", "/portal/index.php", body=f"option=com_kelboj&task={task}&id=1",
                     headers={"Cookie": cookie, "Content-Type": "application/x-www-form-urlencoded"})
        r = conn.getresponse()
        page = r.read().decode()
        assert r.status == 200 and 'console.log("CMD:VELNOR_UPDATE");' in page
        assert get("/portal/getinfo.php?user=u&extrainfo=1")[2] == answer.encode()
        rec = lab.records("device")[-1]
        assert (rec["flow"], rec["action"], rec["id"]) == ("v1", task, "1")
    conn.close()


@pytest.mark.parametrize("scenario, status, ctype", [
    ({"name": "json"}, 200, "application/json"),
    ({"name": "http-error"}, 500, "text/plain"),
    ({"name": "connected", "content_type": "text/html"}, 200, "text/html"),
])
def test_getinfo_transport_variants(lab, inside, scenario, status, ctype):
    lab.call("POST", "/scenario", scenario)
    st, ct, body = get("/portal/getinfo.php?user=u&extrainfo=1")
    assert (st, ct) == (status, ctype)
    assert body.startswith(b"1:" + inside.encode() + b",")


def test_slow_answer_outlasts_the_client_time_out_and_dropped_answer_closes(lab, inside):
    lab.set_scenario("slow")
    t0 = time.monotonic()
    with pytest.raises(socket.timeout):
        get("/portal/getinfo.php?user=u&extrainfo=1", timeout=2.0)
    assert time.monotonic() - t0 >= 1.9
    assert lab.records("getinfo")[-1]["delay_ms"] > 5000
    lab.set_scenario("connected", delay_ms=800)
    t0 = time.monotonic()
    assert get("/portal/getinfo.php?user=u&extrainfo=1")[2].startswith(b"1:")
    assert time.monotonic() - t0 >= 0.8
    lab.set_scenario("drop")
    with pytest.raises((http.client.RemoteDisconnected, ConnectionResetError)):
        get("/portal/getinfo.php?user=u&extrainfo=1")


def test_setinfo_is_recorded_and_queued_answers_come_first(lab, inside):
    lab.set_scenario("no-device", queue=[{"cmd": "setinfo", "http_status": 500, "body": "down"},
                                         {"cmd": "setinfo", "code": -1, "payload": "busy"}])
    q = "/portal/setinfo.php?user=labuser@labaccount&version=V3.9%20R0.10&os=Linux%20(6.1),%20x86+64"
    assert [get(q)[::2] for _ in range(3)] == [(500, b"down"), (200, b"-1:busy\r\n"), (200, b"1:OK\r\n")]
    rec = lab.records("setinfo")[-1]
    assert (rec["user"], rec["version"], rec["os"]) == ("labuser@labaccount", "V3.9 R0.10", "Linux (6.1), x86+64")
    assert rec["query"] == q.split("?", 1)[1]


@pytest.mark.parametrize("prefix", ["/portal", ""])
def test_v1_autologin(lab, inside, prefix):
    conn = http.client.HTTPConnection("10.0.1.1", 80, timeout=5)
    conn.request("GET", f"{prefix}/index.php?option=com_kelboj&view=autologin"
                        f"&user=labuser%40labaccount&password=Lab-Pass.1")
    r = conn.getresponse()
    r.read()
    assert r.status == 302
    assert r.getheader("Location") == f"http://10.0.1.1{prefix}/index.php?option=com_kelboj&view=devices"
    cookie = r.getheader("Set-Cookie").split(";")[0]
    conn.request("GET", f"{prefix}/index.php?option=com_kelboj&view=devices", headers={"Cookie": cookie})
    r = conn.getresponse()
    page = r.read().decode()
    assert r.status == 200 and 'name="connect"' in page and "labuser@labaccount" in page
    conn.request("GET", f"{prefix}/index.php?option=com_kelboj&view=autologin&user=labuser%40labaccount&password=x")
    r = conn.getresponse()
    assert r.status == 200 and "Login failed" in r.read().decode()
    conn.close()
    logins = [(x["user"], x["password"], x["ok"]) for x in lab.records("login")]
    assert logins == [("labuser@labaccount", "Lab-Pass.1", True), ("labuser@labaccount", "x", False)]
