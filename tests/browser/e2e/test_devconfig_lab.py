"""The local device configuration tool end to end: the portal delivers a
router configuration, the wizard opens, scans the lab's LAN (a veth into the
namespace of the simulated routers), selects the portal's router and runs the
transfer to "Finished" (the router holds a byte-identical file, activated and
rebooted); a too-old firmware, a missing file, a router that stays silent and
CANCEL each end as designed (the protocol's debug window opens from the
wizard). Every datagram of the tool leaves the
workstation through the lab LAN's veth and nothing else."""
import re
import socket
import struct
import threading
from pathlib import Path

import pytest

import devicelab as dl
import dvgui
from sim.devconfig_routers import DEFAULT_ROUTERS, RouterControl

WIZARD = r"^Unit on network\.\.\.\.$"
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


class Capture:
    """Outgoing UDP datagrams to port 25353 on every interface of the root
    namespace, with the interface they left through."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.settimeout(0.2)
        self.seen: list[str] = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            try:
                frame, addr = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            if addr[2] != PACKET_OUTGOING or len(frame) < 42 or frame[12:14] != b"\x08\x00":
                continue
            ihl = (frame[14] & 0x0F) * 4
            if frame[23] == 17 and struct.unpack(">H", frame[14 + ihl + 2:14 + ihl + 4])[0] == 25353:
                self.seen.append(addr[0])

    def stop(self) -> list[str]:
        self.stopping.set()
        self.thread.join()
        self.sock.close()
        return self.seen


@pytest.fixture
def routers(run):
    info = run.info["simulators"]["devconfig_routers"]
    ctl = RouterControl(info["control"])
    ctl.set_routers([{**r, "reboot_seconds": 2} for r in DEFAULT_ROUTERS])
    yield ctl, info
    ctl.set_routers(DEFAULT_ROUTERS)


def open_wizard(run, info, general=None):
    """Logs in, takes the portal's configuration download and waits for the
    wizard's first scan; returns the wizard window and the downloaded file."""
    settings = {"ConfigBindIP": info["client_address"], "ConfigRebootPause": "1000", **(general or {})}
    dl.login(run, "1", settings)
    run.page().js("document.getElementById('lab-tounit').click(); true")
    run.wait_log(r"CONFIG: \[ConfigureDevice\], Lab Router, KX0001234, conftooloff = 0, type = KX100", 60)
    window = run.display.wait_window(WIZARD, 30)
    run.wait_log(r"CONFIG: \[TimeOutScan\], 4 Devices found", 30)
    files = list(Path(run.client.folder).glob("KX100.KX0001234.*.klbx"))
    assert len(files) == 1
    return window, files[0]


def start_transfer(run, window):
    run.display.key(window, "Return")   # go >>
    run.display.key(window, "Return")   # start configuration transfer
    run.wait_log(r"CONFIG: \[TransferConfiguration\], device KX0001234", 20)


def test_portal_configuration_reaches_the_router(run, routers):
    ctl, info = routers
    capture = Capture()
    try:
        window, file = open_wizard(run, info)
        start_transfer(run, window)
        run.wait_log(r"CONFIG: \[TransferConfiguration\], Finished", 90)
        run.display.screenshot("devconfig-finished")
        run.display.key(window, "Return")   # "Finished" closes the wizard
        run.display.wait_no_window(WIZARD, 20)
    finally:
        seen = capture.stop()
    upload = ctl.uploads()["KX0001234"][file.name]
    assert bytes.fromhex(upload["hex"]) == file.read_bytes()
    events = ctl.events()
    assert [e["event"] for e in events] == ["activate", "reboot"]
    assert events[0]["kind"] == "config_man" and events[0]["ok"]
    # The scan, the commands and the keep-alives all left through the LAN's veth.
    assert seen and set(seen) == {info["client_interface"]}
    assert any(d["cmd"] == 0x02 and d["sub"] == 0x03 for d in ctl.received())  # polled after the reboot


@pytest.mark.parametrize("case", ["old-firmware", "missing-file", "silent", "cancel"])
def test_transfer_ends_early(run, routers, case):
    ctl, info = routers
    routers_now = [{**r, "reboot_seconds": 2} for r in DEFAULT_ROUTERS]
    if case == "old-firmware":
        routers_now[0]["firmware"] = "Version 3.2.0 --"
    if case == "silent":
        routers_now[0]["conftool_off"] = True
    ctl.set_routers(routers_now)
    window, file = open_wizard(run, info, {"ConfigWaitPolls": "2"})
    if case == "cancel":
        # The protocol's debug window first: Ctrl+Shift+Alt+D in the wizard.
        run.display.key(window, "ctrl+shift+alt+d")
        run.display.wait_window(r"^Pivotra - Debug$", 20)
        run.display.key(window, "Escape")
        run.display.wait_no_window(WIZARD, 20)
        assert ctl.uploads() == {}
        return
    if case == "missing-file":
        file.unlink()
    start_transfer(run, window)
    expected = {
        "old-firmware": "The device has an older firmware version. (Version 3.2.0 --)",
        "missing-file": "The config does not exists here.",
        "silent": "An error occured while waiting for the device to come up.",
    }[case]
    run.dismiss_message(expected, 60)
    assert re.search(r"CONFIG: \[TransferConfiguration\], failed: " + re.escape(expected), run.client.log_text())
    uploaded = ctl.uploads()
    assert (uploaded == {}) == (case != "silent")
    run.display.key(window, "Escape")
    run.display.wait_no_window(WIZARD, 20)
