"""The V2 portal over HTTPS, reached through the OpenVPN servers' port sharing."""
import http.client
import re
import ssl
from html.parser import HTMLParser
from urllib.parse import urlencode

import pytest

PORTS = [1194, 80, 443]


class Forms(HTMLParser):
    """Forms of a page: name -> list of (field, value) in document order, as a browser submits them."""

    def __init__(self, page: str):
        super().__init__()
        self.forms, self._cur = {}, None
        self.feed(page)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self._cur = self.forms.setdefault(a.get("name"), [])
        elif tag == "input" and self._cur is not None and a.get("name"):
            self._cur.append((a["name"], a.get("value", "")))

    def handle_endtag(self, tag):
        if tag == "form":
            self._cur = None


def commands(page: str) -> list:
    return [c.encode().decode("unicode_escape") for c in re.findall(r'console\.log\("((?:[^"\\]|\\.)*)"\);', page)]


class Browser:
    """Just enough of a browser: one HTTPS connection per request, cookies, form posts."""

    def __init__(self, lab, port=443, cafile=None, cert_check=True):
        self.host, self.port = lab.lab["server"], port
        self.ctx = ssl.create_default_context(cafile=cafile or lab.lab["paths"]["ca"])
        if not cert_check:
            self.ctx.check_hostname, self.ctx.verify_mode = False, ssl.CERT_NONE
        self.cookie = None

    def request(self, method, path, body=None):
        conn = http.client.HTTPSConnection(self.host, self.port, context=self.ctx, timeout=10)
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
        if self.cookie:
            headers["Cookie"] = self.cookie
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        if r.getheader("Set-Cookie"):
            self.cookie = r.getheader("Set-Cookie").split(";")[0]
        return r, data.decode("utf-8", "replace")

    def submit(self, page, form, **values):
        """Post a form of the page the way a browser encodes it; returns (body sent, response page)."""
        fields = [(k, values.get(k, v)) for k, v in Forms(page).forms[form]]
        body = urlencode(fields)
        return body, self.request("POST", "/portal/index.php", body)[1]


@pytest.mark.parametrize("port", PORTS)
def test_portal_shares_each_openvpn_port_with_a_verified_certificate(lab, port):
    r, page = Browser(lab, port).request("GET", "/portal/index.php")
    assert r.status == 200
    assert "function SetEnvironment(name, value)" in page
    assert [k for k, _ in Forms(page).forms["login"]] == ["option", "task", "username", "passwd", "w2gDevice"]
    rec = lab.records("request")[-1]
    # the portal learns the original client through OpenVPN's port-share journal
    assert rec["peer"].startswith(lab.lab["addresses"]["client"] + ":")


@pytest.mark.parametrize("key, code, expected", [
    ("valid", None, ["CMD:VELNOR_P1:Lab-Pass.1", "CMD:VELNOR_CONNECT"]),
    ("sms", "481516", ["CMD:VELNOR_CONNECT"]),
    ("ga", "234234", ["CMD:VELNOR_CONNECT"]),
])
def test_login_writes_the_console_commands(lab, key, code, expected):
    acct = lab.lab["accounts"][key]
    b = Browser(lab)
    body, page = b.submit(b.request("GET", "/portal/index.php")[1], "login",
                          username=acct["user"], passwd=acct["password"])
    # the markers by which a client reads the credentials out of the body
    assert re.fullmatch(r"option=com_user&task=login&username=[^&]*%40[^&]*&passwd=[^&]*&w2gDevice=0", body)
    if code:
        field = "smscode" if key == "sms" else "gacode"
        assert commands(page) == [] and field in Forms(page).forms["login"][2]
        _, wrong = b.submit(page, "login", **{field: "000000"})
        assert "Wrong code" in wrong and commands(wrong) == []
        body, page = b.submit(wrong, "login", **{field: code})
        assert re.fullmatch(rf"option=com_user&task=login&{field}={code}&w2gDevice=0", body)
    assert commands(page) == expected
    assert 'name="connect"' in page
    assert [r["ok"] for r in lab.records("login")] == [True] + ([False, True] if code else [])
    assert lab.records("console")[-1]["commands"] == expected


def test_wrong_password_gets_the_login_form_again(lab):
    b = Browser(lab)
    _, page = b.submit(b.request("GET", "/portal/index.php")[1], "login",
                       username="labuser@labaccount", passwd="nope")
    assert "Invalid user name or password" in page and commands(page) == [] and "login" in Forms(page).forms
    rec = lab.records("login")[-1]
    assert (rec["user"], rec["password"], rec["ok"]) == ("labuser@labaccount", "nope", False)


@pytest.fixture
def logged_in(lab):
    b = Browser(lab)
    acct = lab.lab["accounts"]["valid"]
    _, page = b.submit(b.request("GET", "/portal/index.php")[1], "login",
                       username=acct["user"], passwd=acct["password"])
    return b, page


@pytest.mark.parametrize("form, expected, scenario", [
    ("connect", ["CMD:VELNOR_UPDATE"], "connected"),
    ("disconnect", ["CMD:VELNOR_UPDATE"], "gone"),
    ("service_connect", ["CMD:SERVICE_CONNECT"], "no-device"),
    ("service_disconnect", ["CMD:SERVICE_DISCONNECT"], "no-device"),
    ("usb_connect", ["CMD:USB_CONNECT:10.0.2.2:7575"], "no-device"),
    ("usb_disconnect", ["CMD:USB_DISCONNECT:10.0.2.2:7575"], "no-device"),
])
def test_device_forms(lab, logged_in, form, expected, scenario):
    b, page = logged_in
    body, after = b.submit(page, form)
    assert f"task={form}" in body
    assert commands(after) == expected
    assert lab.scenario()["name"] == scenario
    assert lab.records("device")[-1]["action"] == form


@pytest.mark.parametrize("method, path, body, dummy", [
    ("GET", "/portal/index.php?option=com_user&task=logout", None, False),
    ("GET", "/portal/index.php?option=com_user&task=logout&dummy=dummy", None, True),
    ("POST", "/portal/index.php", "option=com_user&task=logout", False),
])
def test_logout_ends_the_session(lab, logged_in, method, path, body, dummy):
    b, _ = logged_in
    _, page = b.request(method, path, body)
    assert "login" in Forms(page).forms
    rec = lab.records("logout")[-1]
    assert (rec["user"], rec["dummy"]) == ("labuser@labaccount", dummy)
    assert "login" in Forms(b.request("GET", "/portal/index.php")[1]).forms


def test_configuration_download_and_environment_record(lab, logged_in):
    b, page = logged_in
    link = re.search(r'id="lab-tounit" href="([^"]+)"', page).group(1).replace("&amp;", "&")
    assert re.fullmatch(r"index\.php\?option=com_kelboj&action=tounit&serial=KX0001234"
                        r"&unitname=Lab%20Router&devicetype=KX100&id=1", link)
    r, data = b.request("GET", "/portal/" + link + "&conftooloff=1")
    assert r.status == 200 and r.getheader("Content-Disposition") == 'attachment; filename="unitconfig.klbx"'
    assert "serial=KX0001234" in data
    rec = lab.records("download")[-1]
    assert (rec["serial"], rec["unitname"], rec["conftooloff"]) == ("KX0001234", "Lab Router", "1")
    lab.set_portal(download={"filename": "x.klb", "content": "CFG"})
    r, data = b.request("GET", "/portal/" + link)
    assert (r.getheader("Content-Disposition"), data) == ('attachment; filename="x.klb"', "CFG")

    r, _ = b.request("GET", "/portal/record.php?name=usb_state%3A7575&value=2")
    assert r.status == 204
    rec = lab.records("environment")[-1]
    assert (rec["name"], rec["value"]) == ("usb_state:7575", "2")


def test_queued_console_commands_go_to_the_next_page_only(lab):
    lab.queue_console("cmd:velnor_update", "CMD:VELNOR_UPDATE ")
    b = Browser(lab)
    assert commands(b.request("GET", "/portal/index.php")[1]) == ["cmd:velnor_update", "CMD:VELNOR_UPDATE "]
    assert commands(b.request("GET", "/portal/index.php")[1]) == []


@pytest.mark.parametrize("mode, failure", [
    ("rogue-ca", "certificate verify failed"),
    ("wrong-name", "IP address mismatch"),
])
def test_untrusted_portal_certificates(lab, mode, failure):
    lab.set_portal(cert=mode)
    with pytest.raises(ssl.SSLCertVerificationError, match=failure):
        Browser(lab).request("GET", "/portal/index.php")
    assert lab.wait_for("tls", timeout=5)["cert"] == mode
    # without verification the page is served (a user who trusts the certificate)
    r, _ = Browser(lab, cert_check=False).request("GET", "/portal/index.php")
    assert r.status == 200
