"""V1 servers end to end: the local login page builds the tunnel, the client
reports itself to the portal inside the tunnel and logs the browser in there."""
import re

import dvgui
import dvlabclient

LOCAL_PAGE = r"BROWSER: \[LoadEnd\], Status = 200, URL = file://.*/localsites/index\.html"
DEVICES = "http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices"


def login(run, user, password):
    page = run.page()
    page.wait_js("document.login && document.login.username.value !== undefined")
    page.js(f"document.login.username.value = {user!r}; document.login.passwd.value = {password!r};"
            "document.querySelector('form[name=login] button').click(); true")


def test_v1_login_builds_the_tunnel_and_logs_into_the_portal(run):
    acct = run.info["accounts"]["valid"]
    run.start(run.server("1"))
    run.wait_log(LOCAL_PAGE)
    run.display.screenshot("v1-login-page")

    login(run, acct["user"], acct["password"])
    run.wait_log(r"CONNECT: \[Start\], Account = labuser@labaccount")
    run.display.wait_window(r"^Connecting$", 30)
    run.display.screenshot("v1-progress-window")
    ip_line = run.wait_log(r"CONNECT: \[ConnectedVPN\], Connection established, IP: 10\.0\.1\.\d+", 90)
    run.wait_log(r"CONNECT: \[SetInfoPortal\], Success")
    run.wait_log(r"CONNECT: \[Login2\], Result = 0, Url = " + DEVICES.replace("?", r"\?"), 60)

    # The portal saw the client information and the login inside the tunnel.
    setinfo = run.wait_record("setinfo")
    assert setinfo["user"] == acct["user"]
    assert setinfo["version"] == "V3.9 R0.10"
    assert setinfo["os"].startswith("Linux ")
    login_rec = run.wait_record("login", lambda r: r.get("stage") == "autologin")
    assert login_rec["ok"] and login_rec["user"] == acct["user"]
    tunnel_ip = ip_line.rsplit("IP: ", 1)[1]
    assert any(a.startswith(tunnel_ip + "/") for a in run.tunnel_addresses())
    assert run.page().url() == DEVICES

    # The progress window went away with the devices page; the status shows the tunnel.
    run.display.wait_no_window(r"^Connecting$", 20)
    run.wait_log(r"STATUS: \[Panel0\], Connection established")
    dvgui.time.sleep(0.3)
    run.display.screenshot("v1-connected")
    # Nothing secret in the log: the autologin address is cut before the password.
    log = run.client.log_text()
    assert acct["password"] not in log

    # Closing while connected to the portal (not to a device) ends everything.
    rc = run.exit_program()
    assert rc == 0
    assert run.openvpn_children() == []
    assert run.tunnel_addresses() == []
    lines = run.client.log_lines()
    assert any("CLOSE: [FormCloseQuery], VPN disconnected" in l for l in lines)
    assert lines[-1].endswith(": Beendet")


def test_v1_logout_in_the_portal_takes_the_tunnel_down(run):
    acct = run.info["accounts"]["valid"]
    run.start(run.server("1"))
    run.wait_log(LOCAL_PAGE)
    login(run, acct["user"], acct["password"])
    run.wait_log(r"CONNECT: \[Login2\], Result = 0, Url = " + DEVICES.replace("?", r"\?"), 90)
    # The status tick marks the client connected (a logout before it is an
    # ordinary portal request).
    run.wait_log(r"STATUS: \[Panel0\], Connection established")
    assert run.tunnel_addresses() != []

    # The portal's logout form inside the tunnel: the client keeps the request
    # for itself, ends the tunnel and shows its local start page again.
    before = len(run.client.log_lines())
    run.page().js("document.forms['logout'].requestSubmit(); true")
    dvgui.wait_for(lambda: run.tunnel_addresses() == [] and run.openvpn_children() == [], 30, "the tunnel to go")
    def after_logout(pattern):
        return lambda: any(re.search(pattern, l) for l in run.client.log_lines()[before:])
    dvgui.wait_for(after_logout(LOCAL_PAGE), 30, "the local start page again")
    dvgui.wait_for(after_logout(r"STATUS: \[Panel0\], not connected"), 30, "the status to say so")
    assert run.records("logout") == []
    assert acct["password"] not in run.client.log_text()
    assert run.exit_program() == 0


def test_v1_wrong_password_tells_and_shows_the_start_page_again(run):
    acct = run.info["accounts"]["invalid"]
    run.start(run.server("1"))
    run.wait_log(LOCAL_PAGE)
    login(run, acct["user"], acct["password"])
    # (the log cuts lines at the word "password")
    run.dismiss_message("The Authentification failed. Please make sure you have the right username and")
    run.log_after(r"MESSAGE: \[Error\], The Authentification failed", LOCAL_PAGE)
    refused = run.wait_record("vpn_auth")
    assert refused["user"] == acct["user"] and not refused["ok"]
    dvgui.wait_for(lambda: run.openvpn_children() == [], 20, "OpenVPN to end")
    assert run.tunnel_addresses() == []
    assert run.records("setinfo") == []
    assert run.exit_program() == 0


def test_automatic_connect_after_start(run):
    acct = run.info["accounts"]["valid"]
    run.start(run.server("1", username=""),
              args=("c", "u:" + acct["user"], "p:" + acct["password"], "l:Lab"))
    run.wait_log(r"START: \[CommandLine\], starttype = 3, silent = 0, connect = 1")
    run.wait_log(r"CONNECT: \[Start\], Account = labuser@labaccount")
    run.wait_log(r"CONNECT: \[Login2\], Result = 0, Url = " + DEVICES.replace("?", r"\?"), 90)
    assert run.wait_record("setinfo")["user"] == acct["user"]
    # The password given on the command line reached OpenVPN, not the log.
    auth = run.wait_record("vpn_auth")
    assert auth["ok"] and auth["password"] == acct["password"]
    assert acct["password"] not in run.client.log_text()
    assert run.exit_program() == 0
    assert run.openvpn_children() == []


def test_fourth_load_error_tells_and_resets(run, tmp_path):
    # A program folder whose local pages are missing: every load of the start
    # page fails, and each failure asks for a reload.
    prog = tmp_path / "prog"
    prog.mkdir()
    for item in ("Dravik", "application.inc"):
        dvgui.shutil.copy2(dvgui.bin_dir() / item, prog / item)
    dvgui.shutil.copytree(dvgui.bin_dir() / "images", prog / "images")
    run.start(run.server("1"), program=prog / "Dravik")
    run.dismiss_message("An error ocurred while loading data from 172.30.0.2. Please check your network connection.")
    # The fourth error's own line is written once the message has been
    # answered, after the reset; the reload it asks for may follow.
    message = r"MESSAGE: \[Error\], An error ocurred while loading data"
    run.log_after(message, r"START: \[SystemReset\]")
    run.log_after(r"START: \[SystemReset\]", r"BROWSER: \[LoadError\]", 20)
    lines = run.client.log_lines()
    shown = next(i for i, l in enumerate(lines) if re.search(message, l))
    reset = next(i for i in range(shown, len(lines)) if "START: [SystemReset]" in lines[i])
    fourth = next(i for i in range(reset, len(lines)) if "BROWSER: [LoadError]" in lines[i])
    errors = [l for l in lines[:fourth + 1] if "BROWSER: [LoadError]" in l]
    assert len(errors) == 4, errors
    assert all("/localsites/index.html" in l for l in errors)
    assert run.exit_program() == 0
