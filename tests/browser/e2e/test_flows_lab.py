"""The connect flows end to end when something happens while they wait: a V2
logout while the client information is being retried, a V1 tunnel that
breaks (its message window must not stop the status display), and a connect
to a server that never answers (the connect panel, then "Cancel")."""
import re

import dvgui
import dvlabclient

PORTAL = "https://172.30.0.2/portal/index.php"
PORTAL_LOADED = r"BROWSER: \[LoadEnd\], Status = 200, URL = " + re.escape(PORTAL) + "$"
LOCAL_PAGE = r"BROWSER: \[LoadEnd\], Status = 200, URL = file://.*/localsites/index\.html"
DEVICES = re.escape("http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices")


def portal_form(run, fields: dict):
    """Fills the V2 portal's form "login" and submits it."""
    page = run.page()
    page.wait_js("!!document.login && location.href.indexOf('/portal/') >= 0", 60)
    sets = "".join(f"document.login.elements[{k!r}].value = {v!r};" for k, v in fields.items())
    page.js(sets + "document.login.requestSubmit(); true")


def tunnel_gone(run):
    return run.tunnel_addresses() == [] and run.openvpn_children() == []


def test_v2_logout_during_the_client_information_retries_takes_the_tunnel_down(run):
    acct = run.info["accounts"]["valid"]
    # The portal answers the client information too late (the client gives up
    # after 5 s) three times; the fourth call would succeed.
    slow = {"cmd": "setinfo", "delay_ms": 7000}
    run.lab.set_scenario("no-device", queue=[slow, slow, slow])
    run.start(run.server("2", trusted=True))
    run.wait_log(PORTAL_LOADED)
    portal_form(run, {"username": acct["user"], "passwd": acct["password"]})
    run.wait_log(r"CONNECT V2: \[ConnectedVPN\], Connection established, IP: 10\.0\.1\.\d+", 90)
    run.wait_log(r"CONNECT V2: \[SetInfoPortal RETRY\], Retries = 0", 30)
    assert run.tunnel_addresses() != []

    # Logout in the portal while the client is still retrying.
    run.page().js("document.forms['logout'].requestSubmit(); true")
    run.wait_log(r"DISCONNECT V2: \[LoadStartpage\], Account = labuser@labaccount", 30)
    run.lab.set_scenario("no-device")  # the next connect is answered at once
    dvgui.wait_for(lambda: tunnel_gone(run), 30, "the tunnel to go")
    run.log_after(r"DISCONNECT V2", r"CONNECT V2: \[Cancel\], SetInfoPortal", 10)
    run.log_after(r"DISCONNECT V2", r"STATUS: \[Panel0\], not connected", 30)
    assert not any("CONNECT V2: [SetInfoPortal], Retries" in l for l in run.client.log_lines())
    dvgui.time.sleep(6)  # longer than one more portal request: the tunnel stays down
    assert tunnel_gone(run)

    # The portal's start page again; the next login's VELNOR_CONNECT connects.
    run.log_after(r"DISCONNECT V2", PORTAL_LOADED, 30)
    portal_form(run, {"username": acct["user"], "passwd": acct["password"]})
    run.log_after(r"DISCONNECT V2", r"CONNECT V2: \[Start\], Account = labuser@labaccount", 30)
    ip = run.log_after(r"DISCONNECT V2", r"CONNECT V2: \[ConnectedVPN\], Connection established, IP: ", 90)
    run.log_after(r"DISCONNECT V2", r"CONNECT V2: \[SetInfoPortal\], Retries = 0", 30)
    assert any(a.startswith(ip.rsplit("IP: ", 1)[1] + "/") for a in run.tunnel_addresses())
    assert run.exit_program() == 0
    assert tunnel_gone(run)


def test_v1_interruption_message_leaves_the_status_running(run):
    acct = run.info["accounts"]["valid"]
    run.start(run.server("1"))  # port 443
    run.wait_log(LOCAL_PAGE)
    page = run.page()
    page.wait_js("document.login && document.login.username.value !== undefined")
    page.js(f"document.login.username.value = {acct['user']!r}; document.login.passwd.value = "
            f"{acct['password']!r}; document.querySelector('form[name=login] button').click(); true")
    run.wait_log(r"CONNECT: \[Login2\], Result = 0, Url = " + DEVICES, 90)
    run.wait_log(r"STATUS: \[TrayIcon\], picture = 3", 30)

    # The server goes away: OpenVPN reports the reset, the client says so.
    run.lab.set_port(443, "closed")
    message = r"MESSAGE: \[Error\], The connection to the .* server has been interrupted\."
    run.wait_log(message, 60)
    window = run.display.wait_window(dvlabclient.MESSAGE, 20)
    # Under the message the status display follows the engine: tray picture,
    # the page's vpn_state, and the tunnel taken down by the state machine.
    run.log_after(message, r"STATUS: \[TrayIcon\], picture = 0", 15)
    run.log_after(message, r"STATUS: \[VPN_Connect_State\], 0", 15)
    dvgui.wait_for(lambda: tunnel_gone(run), 30, "the tunnel to go")
    run.log_after(message, LOCAL_PAGE, 30)
    assert run.display.windows(dvlabclient.MESSAGE) != []
    dvgui.time.sleep(0.3)
    run.display.screenshot("v1-interrupted")
    run.display.key(window, "Return")
    run.display.wait_no_window(dvlabclient.MESSAGE, 20)
    assert run.exit_program() == 0


def test_connect_panel_while_connecting_and_cancel(run):
    acct = run.info["accounts"]["valid"]
    # The server accepts and never answers: the connect waits for it.
    run.lab.set_port(443, "silent")
    # Account and server from the command line; the password does not stay in
    # the process list.
    run.start(run.server("1", username=""), args=("c", "u:" + acct["user"], "p:" + acct["password"], "l:Lab"))
    run.wait_log(r"START: \[CommandLine\], starttype = 3, silent = 0, connect = 1")
    assert "START: [Cbx_ServerlistChange], server = Lab" in run.client.log_text()
    cmdline = open(f"/proc/{run.client.proc.pid}/cmdline", "rb").read().split(b"\0")
    assert ("u:" + acct["user"]).encode() in cmdline and ("p:" + "*" * len(acct["password"])).encode() in cmdline
    assert acct["password"].encode() not in b"".join(cmdline)
    run.wait_log(r"STATUS: \[Panel0\], Connecting, wait for Server", 60)
    panel = run.display.wait_window(r"^Connect panel$")
    x, y, w, h = run.display.geometry(panel)
    # 199 x 90 in the bottom right corner of the screen (no task bar under Xvfb).
    assert (w, h) == (199, 90)
    assert (x + w, y + h) == (1024, 768)
    run.display.screenshot("connect-panel")

    # "Cancel" in the progress window (Escape): the connect ends, the panel hides.
    run.display.key(run.display.wait_window(r"^Connecting$", 10), "Escape")
    run.wait_log(r"CONNECT: \[Cancel\]", 30)
    dvgui.wait_for(lambda: not run.display.windows(r"^Connect panel$"), 30, "the connect panel to hide")
    dvgui.wait_for(lambda: tunnel_gone(run), 30, "the tunnel to go")
    run.wait_log(r"STATUS: \[Panel0\], not connected")
    assert acct["password"] not in run.client.log_text()
    assert run.exit_program() == 0
