"""V2 servers end to end: the remote portal in the browser asks for the tunnel
with console commands; logout, second factor, an untrusted portal certificate,
proxy authentication, and closing while logged in."""
import re

import dvgui
import dvlabclient

# The browser writes addresses without the default port.
PORTAL = "https://172.30.0.2/portal/index.php"
PORTAL_LOADED = r"BROWSER: \[LoadEnd\], Status = 200, URL = " + re.escape(PORTAL) + "$"
UNTRUSTED = r"^Connect to Server$"


def portal_form(run, fields: dict):
    """Fills the portal's form "login" and submits it (as the user's click does)."""
    page = run.page()
    page.wait_js("!!document.login && location.href.indexOf('/portal/') >= 0", 60)
    sets = "".join(f"document.login.elements[{k!r}].value = {v!r};" for k, v in fields.items())
    page.js(sets + "document.login.requestSubmit(); true")


def connected_v2(run):
    run.wait_log(r"BROWSER: \[ConsoleMessage\], VELNOR_CONNECT")
    run.wait_log(r"CONNECT V2: \[Start\], Account = ")
    ip = run.wait_log(r"CONNECT V2: \[ConnectedVPN\], Connection established, IP: 10\.0\.1\.\d+", 90)
    run.wait_log(r"CONNECT V2: \[SetInfoPortal\], Retries = 0")
    return ip.rsplit("IP: ", 1)[1]


def test_v2_login_connects_and_logout_disconnects(run):
    acct = run.info["accounts"]["valid"]
    run.start(run.server("2", trusted=True))
    run.wait_log(PORTAL_LOADED)
    assert "accepted = 1" in run.wait_log(r"BROWSER: \[CertificateError\], Error = -202, host = 172\.30\.0\.2")
    portal_form(run, {"username": acct["user"], "passwd": acct["password"]})
    run.wait_log(r"BROWSER: \[ConsoleMessage\], VELNOR_P1 $")
    run.wait_log(r"BROWSER: \[ConsoleMessage\], VELNOR_P1, successful transfered")
    ip = connected_v2(run)
    assert any(a.startswith(ip + "/") for a in run.tunnel_addresses())
    setinfo = run.wait_record("setinfo")
    assert setinfo["user"] == acct["user"] and setinfo["version"] == "V3.9 R0.10"
    assert run.wait_record("vpn_auth")["ok"]
    run.wait_log(r"STATUS: \[Panel0\], Connection established")
    # The page hears of the tunnel from the client.
    run.page().wait_js("document.body.innerText.indexOf('vpn_state = 3') >= 0", 20)
    dvgui.time.sleep(0.3)
    run.display.screenshot("v2-connected")

    # Logout in the portal: the page loads, then the tunnel goes.
    run.page().js("document.forms['logout'].requestSubmit(); true")
    run.log_after(r"BROWSER: \[BeforeBrowse\], Method = POST, URL = .*/portal/index\.php",
                  r"DISCONNECT V2: \[LoadStartpage\], Account = labuser@labaccount")
    run.wait_record("logout")
    dvgui.wait_for(lambda: run.tunnel_addresses() == [] and run.openvpn_children() == [], 30, "the tunnel to go")
    run.log_after(r"DISCONNECT V2", PORTAL_LOADED)
    run.log_after(r"DISCONNECT V2", r"STATUS: \[Panel0\], not connected")
    assert acct["password"] not in run.client.log_text()
    assert run.exit_program() == 0


def test_v2_second_factor_appends_the_code_and_closing_logs_out(run):
    acct = run.info["accounts"]["sms"]
    run.start(run.server("2", trusted=True, username=acct["user"]))
    run.wait_log(PORTAL_LOADED)
    portal_form(run, {"username": acct["user"], "passwd": acct["password"]})
    run.wait_record("login", lambda r: r.get("stage") == "password")
    run.page().wait_js("!!document.login && !!document.login.elements['smscode']", 60)
    portal_form(run, {"smscode": acct["code"]})
    connected_v2(run)
    auth = run.wait_record("vpn_auth")
    assert auth["ok"] and auth["password"] == acct["password"] + ":" + acct["code"]

    # Closing while connected to the portal (not to a device): the portal's
    # logout page, the tunnel down, the program ended.
    since = run.lab.last_seq()
    assert run.exit_program() == 0
    assert run.lab.wait_for("logout", since=since, timeout=10)
    assert run.openvpn_children() == []
    assert run.tunnel_addresses() == []


def test_untrusted_portal_certificate_is_asked_then_trusted(run):
    run.start(run.server("2"))
    dialog = run.display.wait_window(UNTRUSTED, 60)
    dvgui.time.sleep(0.3)
    run.display.screenshot("certificate-dialog")
    # Tab order: "View Certificate", "Do Not Connect", "Connect Insecurely".
    run.display.key(dialog, "Tab", "Tab", "space")
    run.display.wait_no_window(UNTRUSTED, 20)
    run.wait_log(r"BROWSER: \[CertificateError\], Error = -202, host = 172\.30\.0\.2, accepted = 1")
    run.wait_log(PORTAL_LOADED)
    ini = (run.client.folder / "Dravik.INI").read_text()
    assert re.search(r"^Cert=\d{300,}\r?$", ini, re.M), ini
    assert re.search(r"^CA=\d{300,}\r?$", ini, re.M), ini
    assert (run.client.folder / "server.crt").read_text().startswith("-----BEGIN CERTIFICATE-----")
    assert run.exit_program() == 0

    # After a restart the stored trust is used without asking.
    before = len(run.client.log_lines())
    run.start(run.server("2"))
    dvgui.wait_for(lambda: any(re.search(PORTAL_LOADED, l) for l in run.client.log_lines()[before:]), 60,
                   "the portal after the restart")
    later = run.client.log_lines()[before:]
    assert any("BROWSER: [CertificateError], Error = -202, host = 172.30.0.2, accepted = 1" in l for l in later)
    assert run.display.windows(UNTRUSTED) == []
    assert run.exit_program() == 0


def test_refused_certificate_shows_the_certificate_error_page(run):
    run.start(run.server("2"))
    dialog = run.display.wait_window(UNTRUSTED, 60)
    run.display.key(dialog, "Tab", "space")  # "Do Not Connect"
    run.wait_log(r"BROWSER: \[CertificateError\], Error = -202, host = 172\.30\.0\.2, accepted = 0")
    run.wait_log(r"BROWSER: \[LoadV2CertErrorpage\], \\localsites\\error_cert_v2\.html")
    run.wait_log(r"BROWSER: \[LoadEnd\], Status = 200, URL = file://.*/localsites/error_cert_v2\.html")
    assert not re.search(r"^Cert=\d", (run.client.folder / "Dravik.INI").read_text(), re.M)
    assert run.exit_program() == 0


def test_proxy_authentication_through_the_lab_proxy(run):
    proxy = run.info["proxy"]
    acct = run.info["accounts"]["valid"]
    general = {"use_proxy": "static", "proxy_name": proxy["address"], "proxy_port": str(proxy["auth_port"]),
               "proxy_username": proxy["user"], "proxy_password": proxy["password"]}
    run.start(run.server("2", trusted=True), general)
    run.wait_log(r"BROWSER: \[GetAuthCredentials\], host = 172\.30\.0\.2, Proxy = 1, " + re.escape(proxy["realm"]))
    # (The answered load itself may end, or give way to the reload below when
    # the state machine tick comes first.)
    rec = run.wait_record("proxy", lambda r: r.get("auth") == "ok" and r.get("method") == "CONNECT")
    assert rec["target"] == "172.30.0.2:443" and rec["user"] == proxy["user"]
    # Answering the proxy reloads the portal (its logout page) on the next tick.
    # A tick that comes while the answered load is about to end makes the two
    # loads race, and WebEngine lets either give way to the other (seen both
    # ways): after the reload the portal shows, through one page or the other.
    reload = r"BROWSER: \[LoadStartPage\], host = " + re.escape(
        "https://172.30.0.2:443/portal/index.php?option=com_user&task=logout")
    run.wait_log(reload)
    run.log_after(reload, r"BROWSER: \[LoadEnd\], Status = 200, URL = " + re.escape(PORTAL) +
                  r"(\?option=com_user&task=logout)?$")
    # The whole V2 connect through the proxy.
    portal_form(run, {"username": acct["user"], "passwd": acct["password"]})
    connected_v2(run)
    assert run.exit_program() == 0
    assert run.openvpn_children() == []
