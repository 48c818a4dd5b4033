"""The settings dialog and the support archive in the real Dravik under Xvfb,
along the user's path: the "Settings" button, CANCEL and OK; the menu entry
"Create Supportinformation", its file dialog and closing question."""
import zipfile

import dvgui

SETTINGS = r"^Settings$"


def started(client):
    client.wait_log(r"START: \[TimerStart\], started", 60)


def open_settings(client, display, a11y):
    """A click on the "Settings" button, found as assistive technology finds it:
    by its accessible name and its tooltip, wherever the layout puts it."""
    client.main_window()
    button = a11y.wait_control("Dravik", "push button", "Settings")
    assert button["description"] == "Settings", button  # the tooltip
    for _ in range(5):
        display.click(button["extents"])
        try:
            return display.wait_window(SETTINGS, 5)
        except TimeoutError:
            display.screenshot("settings-not-open")
    raise AssertionError("the settings dialog did not open")


def ini(client) -> str:
    return (client.folder / "Dravik.INI").read_text(errors="replace")


def test_settings_cancel_keeps_and_ok_writes(services, client, display, a11y):
    client.write_config([{"name": "Lab", "servername": "172.30.0.2", "checkip": "172.30.0.2",
                          "username": "labuser@labaccount", "version": "1"}],
                        {"extended_logging": "1", "lastSelectedServer": "Lab", "use_proxy": "auto"})
    services.start_velnorserv()
    services.start_launcher()
    client.start(env=a11y.env())
    started(client)
    selections = client.log_text().count("START: [Cbx_ServerlistChange], server = Lab")

    dialog = open_settings(client, display, a11y)
    display.screenshot("settings-dialog")
    display.key(dialog, "Escape")
    display.wait_no_window(SETTINGS)
    dvgui.time.sleep(0.5)
    assert client.log_text().count("START: [Cbx_ServerlistChange], server = Lab") == selections

    dialog = open_settings(client, display, a11y)
    # Alt+O would need a mnemonic: the OK button is the default button.
    display.key(dialog, "Return")
    display.wait_no_window(SETTINGS)
    # OK: saved ("auto" is written back as "none"), the server selected again.
    dvgui.wait_for(lambda: "use_proxy=none" in ini(client), 10, "use_proxy=none in the INI")
    client.wait_log(r"START: \[Cbx_ServerlistChange\], server = Lab")
    dvgui.wait_for(lambda: client.log_text().count("START: [Cbx_ServerlistChange], server = Lab") > selections,
                   10, "the server selected again")
    assert "MESSAGE: [Error]" not in client.log_text()
    client.stop()


def test_support_archive_holds_the_logs_and_nothing_else_changes(services, client, display):
    services.start_velnorserv()
    services.start_launcher()
    client.start()
    started(client)
    main = client.main_window()
    # Files of the logs' names beside the archive belong to the user.
    (client.home / "Dravik.log").write_text("the user's own file")
    chooser = None
    for _ in range(5):
        display.key(main, "alt+y")
        dvgui.time.sleep(0.5)
        display.xdotool("key", "Up")  # the last entry: "Create Supportinformation"
        display.xdotool("key", "Return")
        try:
            chooser = display.wait_window(r"^Create Supportinformation$", 5)
            break
        except TimeoutError:
            display.xdotool("key", "Escape")
    assert chooser, "the file dialog did not open"
    display.screenshot("support-file-dialog")
    # The proposed name in the home folder.
    display.key(chooser, "Return")
    question = display.wait_window(r"^Dravik$", 15)
    display.screenshot("support-question")
    display.key(question, "Escape")  # "No": the folder is not opened
    archive = client.home / "supportinformation_Dravik.zip"
    dvgui.wait_for(archive.exists, 10, "the archive")
    with zipfile.ZipFile(archive) as z:
        assert z.testzip() is None
        names = z.namelist()
        assert "Dravik.log" in names
        assert set(names) <= {"Dravik.log", "openvpn.log", "vpnservicelog.txt"}
        assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())
        assert b"START: [TimerStart], started" in z.read("Dravik.log")
    assert (client.home / "Dravik.log").read_text() == "the user's own file"
    assert sorted(p.name for p in client.home.iterdir() if not p.name.startswith(".")) == \
        ["Dravik.log", "supportinformation_Dravik.zip"]
    client.wait_log(r"SUPPORT: \[CreateSupportinformation1Click\], .*supportinformation_Dravik\.zip with ")
    client.stop()
