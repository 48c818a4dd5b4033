"""The network viewer end to end, as support staff use it on a connected
workstation: the user logs in to the lab server, opens "Networkinformation"
from the main window's "Systeminformation" menu and looks at the views; what
the window shows is read through the accessibility tree. The connections
view shows OpenVPN's TCP connection to the lab server with its owner, the
route table the tunnel's network on the TAP adapter, the NIC table the
adapter; "Save" adds the connections view to the file last saved."""
import json
import re
import time
from pathlib import Path

import devicelab as dl
import dvgui

CONNECTIONS_PATTERN = "%-8s %-58s %-80s %-12s %-80s"


def format_line(pattern: str, cells: list[str]) -> str:
    """A save file line: "%-Ns" pads on the right, "%Ns" on the left, nothing is cut."""
    texts = iter(cells)

    def item(m):
        text, width = next(texts, ""), int(m.group(2))
        return text.ljust(width) if m.group(1) else text.rjust(width)
    return re.sub(r"%(-?)(\d+)s", item, pattern)


def nodes(tree):
    yield tree
    for c in tree["children"]:
        yield from nodes(c)


def table(tree) -> tuple[str, list[str], list[list[str]]]:
    """The list of the window: its name, column captions and rows of cell texts."""
    t = next(n for n in nodes(tree) if n["role"] == "table")
    # (The hidden row numbers still come as "table row header" children.)
    headers = [c["name"] for c in t["children"] if c["role"] == "table column header"]
    cells = [c["name"] for c in t["children"] if c["role"] == "table cell"]
    width = max(len(headers), 1)
    return t["name"], headers, [cells[i:i + width] for i in range(0, len(cells), width)]


class Viewer:
    """The "Networkinfo" window of the running client, driven by keys."""

    def __init__(self, run, a11y, title_regex):
        self.run, self.a11y, self.title = run, a11y, title_regex
        self.window = run.display.wait_window(title_regex, 30)

    def show(self, key: str, view: str, rows_ok, what: str) -> list[list[str]]:
        """Switches to a view (its Alt+digit) and refreshes (F5) until rows_ok
        accepts its rows; returns them."""
        self.run.display.key(self.window, key)
        state = {"tries": 0, "tree": None}

        def shown():
            tree = self.a11y.tree("Dravik", self.title)
            if tree is None:
                return None
            state["tree"] = tree
            name, headers, rows = table(tree)
            if name == view and rows_ok(rows):
                return headers, rows
            state["tries"] += 1
            if state["tries"] % 4 == 0:
                self.run.display.key(self.window, "F5")
            return None
        try:
            headers, rows = dvgui.wait_for(shown, 30, what, step=0.3)
        except TimeoutError:
            # What the window showed last, for the one who reads the failure.
            self.run.display.screenshot("netinfo-" + view.replace(" ", "-").lower())
            (dvgui.artifacts_dir() / "netinfo-tree.json").write_text(json.dumps(state["tree"], indent=1))
            raise
        assert headers, headers
        return rows


def test_network_viewer_shows_the_tunnel(run, a11y):
    info = run.info
    save_file = run.workdir / "netinfo.txt"
    save_file.write_bytes(b"earlier block\r\n")
    # The viewer's stored settings: the file of an earlier "Save As...", with
    # "AppendStatistics" set.
    conf = run.workdir / "home" / ".config" / "RuzEzazo"
    conf.mkdir(parents=True)
    (conf / "Dravik.conf").write_text(f"[General]\nLastFile={save_file}\nAppendStatistics=true\n")

    ip = dl.login(run, "1", env=a11y.env())
    openvpn = run.openvpn_children()
    assert len(openvpn) == 1, openvpn
    tap_mac = Path(f"/sys/class/net/{dl.TAP}/address").read_text().strip().replace(":", "-")

    # "Systeminformation" (Alt+Y) opens its menu; "Networkinformation" is its
    # second item. The window's caption names the save file.
    viewer_title = r"^Dravik - .*/netinfo\.txt$"
    run.display.key(run.client.main_window(), "alt+y")
    time.sleep(1)
    run.display.xdotool("key", "Down", "Down", "Return")
    viewer = Viewer(run, a11y, viewer_title)

    # OpenVPN's connection to the lab server, with its owner.
    server, ports = info["server"], info["ports"]["openvpn"]

    def tunnel_connection(row):
        return (len(row) == 5 and row[0] == "TCPv4" and row[1].startswith(info["addresses"]["client"] + ":")
                and any(row[2] == f"{server}:{p}" for p in ports) and row[3] == "ESTABLISHED"
                and re.fullmatch(r"(.*/)?openvpn:" + str(openvpn[0]), row[4]) is not None)
    rows = viewer.show("alt+4", "Connections Table", lambda rs: any(tunnel_connection(r) for r in rs),
                       "OpenVPN's connection in the connections view")
    connection = next(r for r in rows if tunnel_connection(r))
    run.display.screenshot("netinfo-connections")

    # "Save" (Ctrl+S) appends the view to the file.
    run.display.key(viewer.window, "ctrl+s")
    saved = dvgui.wait_for(lambda: (lambda t: t if len(t) > len(b"earlier block\r\n") and t.endswith(b"\r\n")
                                    else None)(save_file.read_bytes()), 20, "the save file")
    text = saved.decode()
    assert text.startswith("earlier block\r\n"), text
    lines = text.split("\r\n")
    assert lines[1] == "", lines
    assert re.fullmatch(r"\*\*\* Connections Table \(.+ .+\) \*\*\*", lines[2]), lines[2]
    assert lines[3] == "", lines
    assert lines[4] == format_line(CONNECTIONS_PATTERN,
                                   ["Protocol", "Local Address", "Remote Address", "State", "Process"])
    assert lines[5] == "=" * 242
    assert format_line(CONNECTIONS_PATTERN, connection) in lines[6:], lines

    # The tunnel's network on the TAP adapter, reached without a gateway.
    network = info["addresses"]["tunnel_network"].split("/")[0]
    rows = viewer.show("alt+3", "Route Table",
                       lambda rs: any(r[:5] == ["IPv4", network, "255.255.255.0", "On-link", ip] for r in rs),
                       f"the route of {network} on {ip}")
    assert [r for r in rows if r[4] == ip and r[1] == network][0][5].isdigit()

    # The TAP adapter in the NIC table.
    rows = viewer.show("alt+0", "NIC Table", lambda rs: any(r[0] == dl.TAP for r in rs),
                       f"{dl.TAP} in the NIC table")
    tap = next(r for r in rows if r[0] == dl.TAP)
    assert tap[1] == tap_mac, tap
    assert tap[3].replace(",", "").isdigit(), tap
    run.display.screenshot("netinfo-nic")
    assert run.client.proc.alive()

