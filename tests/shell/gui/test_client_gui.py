"""The real Dravik under Xvfb against the real Velnorserv and ovpn-launcher:
start-up, the missing-service messages, the single-instance rule and the
orderly shutdown. What needs a server (the connect panel, the close that is
refused while a device is connected) is tested against the network lab in
tests/browser/e2e/."""
import re

import dvgui

MAIN = r"^Dravik V3\.9 R0\.10$"
MESSAGE = r"^Message from Dravik$"
NOT_RUNNING = "service ist not running. Please restart that service or reboot your computer!"


def started(client):
    client.wait_log(r"START: \[TimerStart\], started", 60)


def exit_program(client, display):
    """The "Exit program" button (Alt+X on the main window)."""
    display.key(client.main_window(), "alt+x")


def assert_ended_in_order(client, rc):
    assert rc == 0, client.log_text()
    lines = client.log_lines()
    assert any("CLOSE: [FormCloseQuery], shutdown started" in l for l in lines)
    assert any("CLOSE: [FormCloseQuery], VPN disconnected" in l for l in lines)
    assert lines[-1].endswith(": Beendet")
    # Nothing of the client is left: no browser process, no OpenVPN.
    assert dvgui.children_of(client.proc.pid) == []
    assert dvgui.openvpn_pids_here() == []


def test_start_with_both_services_and_exit(services, client, display):
    services.start_velnorserv()
    services.start_launcher()
    client.start()
    started(client)
    log = client.log_text()
    assert "START: [FormShow], VPN network adapter = velnor-tap0 (Velnor TAP Adapter)" in log
    assert "START: [SystemStartup], Velnorserv running, channel connected = 1" in log
    assert "START: [SystemStartup], OpenVPNServiceInteractive$Velnor running" in log
    assert "START: [Cbx_ServerlistChange], server = Lab, version = 1" in log
    client.wait_log(r"BROWSER: \[LoadEnd\], Status = 200, URL = file://.*/localsites/index\.html")
    client.wait_log(r"STATUS: \[Panel1\], Velnor Service running")
    client.wait_log(r"STATUS: \[Panel0\], not connected")
    assert "MESSAGE:" not in client.log_text()
    main = client.main_window()
    assert display.geometry(main)[2:] == (1016, 720)
    display.screenshot("main-window")

    # Alt+D: the VPN engine's diagnostic window (it stays open; it is no dialog).
    display.key(main, "alt+d")
    display.wait_window(r"^OpenVPN Connector$")
    display.screenshot("diagnostic-window")
    # "Systeminformation" -> "Info": the about window. The menu opens on Alt+Y;
    # on a busy machine it may open late, so the keys are given again.
    info = None
    for _ in range(5):
        display.key(main, "alt+y")
        dvgui.time.sleep(0.5)
        display.xdotool("key", "i")
        try:
            info = display.wait_window(r"^Info$", 5)
            break
        except TimeoutError:
            display.xdotool("key", "Escape")
    assert info, "the about window did not open"
    display.screenshot("about-window")
    display.key(info, "Return")
    display.wait_no_window(r"^Info$")

    exit_program(client, display)
    rc = client.proc.wait(30)
    assert_ended_in_order(client, rc)


def test_missing_service_is_told_and_the_client_closes(services, client, display):
    # Velnorserv missing: the launcher (and its TAP adapter) runs.
    services.start_launcher()
    client.start()
    client.wait_log(r"START: \[SystemStartup\], Velnorserv not running")
    window = display.wait_window(MESSAGE)
    client.wait_log(r"MESSAGE: \[Error\], The Velnor " + re.escape(NOT_RUNNING))
    assert "OpenVPNServiceInteractive$Velnor not running" not in client.log_text()
    display.screenshot("message-window")
    # The message waits for the user; then the window closes and the start-up
    # ends: no server is selected, no start page loaded.
    assert "shutdown started" not in client.log_text()
    display.key(window, "Return")
    client.wait_log(r"CLOSE: \[FormCloseQuery\], shutdown started")
    rc = client.proc.wait(30)
    assert_ended_in_order(client, rc)
    assert "Cbx_ServerlistChange" not in client.log_text()


def test_missing_openvpn_service_is_told_and_the_client_closes(services, client, display):
    # No launcher, and no TAP adapter (it is the launcher that creates it).
    dvgui.subprocess.run([dvgui.IP, "link", "del", "velnor-tap0"], capture_output=True)
    services.start_velnorserv()
    client.start()
    window = display.wait_window(MESSAGE)
    client.wait_log(r"MESSAGE: \[Error\], No VPN Network Adapter was found on your computer\. Typically there "
                    r"should be a Network Adapter called \"TAP-Windows Adapter V9\" showing in your "
                    r"Networksettings\. Please reinstall this software\!")
    # The start-up runs while that message shows; the service's message replaces
    # its text in the same window.
    client.wait_log(r"MESSAGE: \[Error\], The OpenVPNServiceInteractive\$Velnor " + re.escape(NOT_RUNNING))
    assert len(display.windows(MESSAGE)) == 1
    display.screenshot("message-replaced")
    assert "START: [SystemStartup], Velnorserv running, channel connected = 1" in client.log_text()
    display.key(window, "Return")
    client.wait_log(r"CLOSE: \[FormCloseQuery\], shutdown started")
    rc = client.proc.wait(30)
    assert_ended_in_order(client, rc)


def test_a_second_copy_is_refused(services, client, display):
    services.start_velnorserv()
    services.start_launcher()
    client.start()
    started(client)
    second = client.start(name="second")
    box = display.wait_window(r"^Dravik$")
    display.screenshot("single-instance-box")
    display.key(box, "Return")
    assert second.wait(30) == 0
    # The first copy is untouched: still running, one run in its log.
    assert client.proc.alive()
    assert client.log_text().count("START: [FormCreate]") == 1
    client.stop()
    assert_ended_in_order(client, client.proc.wait(5))
