"""The main window as assistive technology reads it (AT-SPI over D-Bus under
Xvfb): the status bar panels carry their texts and colour meanings, the tool
buttons their hints."""
import dvgui

# The commands of the top bar by their hints: (accessible name, tooltip).
HINTS = ["Exit program", "Settings", "Systeminformation", "Show USB-over-IP", "Show VCOM-LAN status",
         "Configure/Scan devices"]


def nodes(tree):
    yield tree
    for c in tree["children"]:
        yield from nodes(c)


def status_bar(tree):
    return next((n for n in nodes(tree) if n["name"] == "Status bar"), None)


def panels(tree):
    bar = status_bar(tree)
    return [(c["name"], c["description"]) for c in bar["children"]] if bar else []


def test_status_panels_and_hints_are_read_from_the_accessibility_tree(services, client, display, a11y):
    services.start_velnorserv()
    services.start_launcher()
    client.start(env=a11y.env())
    client.wait_log(r"START: \[TimerStart\], started", 60)
    client.wait_log(r"STATUS: \[Panel1\], Velnor Service running")
    client.wait_log(r"STATUS: \[Panel0\], not connected")

    def ready():
        tree = a11y.tree("Dravik")
        if tree is None:
            return None
        texts = [name for name, _ in panels(tree)]
        return tree if "not connected" in texts and "Velnor Service running" in texts else None
    tree = dvgui.wait_for(ready, 60, "the status bar's texts in the accessibility tree", step=0.5)

    # Seven panels, left to right, as the bar shows them. The USB panel has no
    # colour: the USB-over-IP service runs (on the stand-in vhci folder) and no
    # device offers USB yet.
    shown = panels(tree)
    assert len(shown) == 7, shown
    assert shown[0] == ("not connected", "")
    assert shown[1] == ("Velnor Service running", "")
    assert shown[2] == ("usb", "")
    assert shown[4] == ("Brixlane", "")
    # The lab configuration has both virtual COM channels.
    assert shown[5][0].startswith("COM1 >> V") and shown[6][0].startswith("COM2 >> V"), shown

    buttons = {n["name"]: n for n in nodes(tree) if n["role"] == "push button"}
    for hint in HINTS:
        assert hint in buttons, sorted(buttons)
        # Qt gives a widget's tooltip as its accessible description.
        assert buttons[hint]["description"] == hint, buttons[hint]
    # The server list is named by the selected server and described by its hint.
    combo = [n for n in nodes(tree) if n["role"] == "combo box"]
    assert [(n["name"], n["description"]) for n in combo] == [("Lab", "Select server")], combo
    client.stop()
