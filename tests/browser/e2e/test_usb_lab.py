"""USB over IP end to end: the portal's console commands attach the USB
devices that the lab device shares over USB/IP to the workstation and detach
them again. This kernel has no vhci_hcd, so Velnorserv hands the imported
socket to a stand-in of vhci's sysfs folder (dvgui.PrivateSystem); the test
checks the line written to "attach" and that the socket named there is the one
the device's server sent the import reply on. Without vhci_hcd the client says
so at start-up and shows the USB panel red."""
import os
import re
from pathlib import Path

import pytest

import devicelab as dl
import dvgui
import labctl
from sim.usbip_server import UsbipControl

SERIAL_PORT, HID_PORT, ABSENT_PORT = 7575, 7576, 7577
SERVICE_MISSING = ("The USB-over-IP Service is not running or not installed. Please Reboot your computer or "
                   "Install this Program again!")


@pytest.fixture
def usbip():
    control = UsbipControl(labctl.load_lab())
    control.set_busy([])
    yield control
    control.set_busy([])


@pytest.fixture
def vhci(system):
    """The stand-in vhci folder, fresh, named to Velnorserv before it starts."""
    dvgui.make_vhci_standin(system.vhci)
    dvgui.set_vhci_root(system.vhci)
    yield system.vhci
    dvgui.set_vhci_root(system.vhci)


def env_record(run, name, value, since):
    return run.lab.wait_for("environment", lambda r: r.get("name") == name and r.get("value") == value,
                            since=since, timeout=30)


def socket_inode(pid: int, fd: int) -> str:
    return re.fullmatch(r"socket:\[(\d+)\]", os.readlink(f"/proc/{pid}/fd/{fd}")).group(1)


def tcp_inode(local_port: int, remote: str, remote_port: int) -> str | None:
    """The inode of the TCP socket from local_port to remote:remote_port (/proc/net/tcp)."""
    want = "%08X:%04X" % (int.from_bytes(bytes(map(int, remote.split("."))), "little"), remote_port)
    for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
        f = line.split()
        if int(f[1].split(":")[1], 16) == local_port and f[2] == want:
            return f[9]
    return None


def test_console_commands_attach_the_shared_device_and_detach_it(run, vhci, usbip):
    # The portal names two ports: one server shares a serial adapter, the other port has none.
    run.lab.set_scenario("no-device", device={"usb_ports": f"{SERIAL_PORT},{ABSENT_PORT}", "services_connect": "0"})
    dl.login(run, "2")
    run.wait_log(r"USBoverIP: \[CheckUsbService\], running")
    dl.submit(run, "connect")
    run.wait_log(r"CommunicateVelnor: USB Mode=2, VUSBoverIPConnected = 0$")
    since = run.lab.last_seq()
    seq = usbip.last_seq()

    dl.submit(run, "usb_connect")
    run.wait_log(r"BROWSER: \[ConsoleMessage\], USB_CONNECT, 10\.0\.2\.2:7575,7577$")
    run.wait_log(r"USBoverIP: \[StartUSBoverIP\], IP = 10\.0\.2\.2, Ports=7575,7577$")
    run.wait_log(r"USBoverIP: \[StartUSBoverIP\] >> OK$", 30)
    imports = [r for r in usbip.records(seq) if r["op"] == "import"]
    assert [(r["port"], r["busid"], r["status"]) for r in imports] == [(SERIAL_PORT, "1-1", 0)]
    assert any(r["op"] == "devlist" and r["port"] == SERIAL_PORT for r in usbip.records(seq))

    # "<vhci port> <sockfd> <devid> <speed>": port 0 of the high-speed hub, bus 1
    # device 2, full speed; the socket is the imported connection, still open.
    port, sockfd, devid, speed = (vhci / "attach").read_text().split()
    assert (port, devid, speed) == ("0", str((1 << 16) | 2), "2")
    peer_port = imports[0]["peer"][1]
    assert socket_inode(run.services.velnorserv.pid, int(sockfd)) == tcp_inode(peer_port, "10.0.2.2", SERIAL_PORT)
    assert any(f'[UsbAttach], attach "{port} {sockfd} 65538 2", socket from local port {peer_port}' in l
               for l in dl.service_log_lines())

    # The page hears the state of every listed device; the panel shows the connection.
    env_record(run, f"usb_state:{SERIAL_PORT}", "2", since)
    run.wait_log(r"STATUS: \[Panel2\], USB$")
    run.display.screenshot("usb-attached")

    since = run.lab.last_seq()
    dl.submit(run, "usb_disconnect")
    run.wait_log(r"USBoverIP: \[StopSingleUSBoverIP\], Port=7575$")
    run.wait_log(r"USBoverIP: \[StopSingleUSBoverIP\] >> OK$", 30)
    assert (vhci / "detach").read_text() == "0"
    dvgui.wait_for(lambda: any(r["op"] == "released" for r in usbip.records(seq)), 10,
                   "the device's server to see the socket closed")
    env_record(run, f"usb_state:{SERIAL_PORT}", "0", since)
    run.wait_log(r"STATUS: \[Panel2\], usb$")
    assert run.client.proc.alive() and run.services.velnorserv.alive()


def test_device_in_use_elsewhere_is_not_attached(run, vhci, usbip):
    usbip.set_busy(["1-2"])
    run.lab.set_scenario("no-device", device={"usb_ports": str(HID_PORT), "services_connect": "0"})
    dl.login(run, "2")
    dl.submit(run, "connect")
    run.wait_log(r"CommunicateVelnor: USB Mode=2, VUSBoverIPConnected = 0$")
    since = run.lab.last_seq()
    seq = usbip.last_seq()
    dl.submit(run, "usb_connect")
    run.wait_log(r"USBoverIP: \[StartUSBoverIP\] >> FAILED$", 30)
    assert [(r["port"], r["status"]) for r in usbip.records(seq) if r["op"] == "import"] == [(HID_PORT, 2)]
    assert (vhci / "attach").read_text() == ""
    env_record(run, f"usb_state:{HID_PORT}", "3", since)


def test_without_vhci_the_service_message_and_the_red_panel(run, system, usbip):
    dvgui.set_vhci_root(system.root / "no-vhci")
    try:
        run.start(run.server("2", trusted=True), {"DisablePolling": "1"}, wait_started=False)
        # Told once, at start-up; the panel turns red from the same flag (its
        # colour rule is a unit test of the status display).
        run.dismiss_message(SERVICE_MISSING)
        run.wait_log(r"USBoverIP: \[CheckUsbService\], not running")
        run.wait_log(r"START: \[TimerStart\], started")
        run.wait_log(r"STATUS: \[Panel2\], usb$")
        assert len([l for l in run.client.log_lines() if SERVICE_MISSING in l and "MESSAGE" in l]) == 1
        assert run.client.proc.alive() and run.services.velnorserv.alive()
        assert usbip.records(usbip.last_seq()) == []
    finally:
        dvgui.set_vhci_root(system.vhci)


def test_choosing_the_device_attaches_its_ports_and_dropping_it_detaches_them(run, vhci, usbip):
    # "Services connect" on: the portal information cycle attaches every USB port
    # the portal names when the device is chosen, and takes them down with it.
    run.lab.set_scenario("no-device", device={"usb_ports": f"{SERIAL_PORT},{HID_PORT}"})
    dl.login(run, "2")
    seq = usbip.last_seq()
    since = run.lab.last_seq()
    dl.submit(run, "connect")
    run.wait_log(r"USBoverIP: \[StartUSBoverIP\] >> OK", 30)
    imports = [r for r in usbip.records(seq) if r["op"] == "import"]
    assert sorted((r["port"], r["busid"], r["status"]) for r in imports) == [(SERIAL_PORT, "1-1", 0),
                                                                           (HID_PORT, "1-2", 0)]
    # The second device, a low-speed mouse (bus 1, device 3), went to the next free port.
    port, _, devid, speed = (vhci / "attach").read_text().split()
    assert (port, devid, speed) == ("1", str((1 << 16) | 3), "1")
    env_record(run, f"usb_state:{SERIAL_PORT}", "2", since)
    env_record(run, f"usb_state:{HID_PORT}", "2", since)
    run.wait_log(r"STATUS: \[Panel2\], USB$")

    dl.submit(run, "disconnect")
    run.wait_log(r"USBoverIP: \[StopUSBoverIP\] >> OK$", 30)
    dvgui.wait_for(lambda: len([r for r in usbip.records(seq) if r["op"] == "released"]) == 2, 10,
                   "both devices' servers to see their sockets closed")
    run.wait_log(r"STATUS: \[Panel2\], usb$")
    assert run.client.proc.alive() and run.services.velnorserv.alive()


def test_a_device_the_kernel_let_go_shows_as_released(run, vhci, usbip):
    # The device's server goes away after the attach: the kernel frees the
    # port (here the test rewrites the stand-in's status as the kernel would)
    # and the client, looking again every few seconds, shows the device gone.
    run.lab.set_scenario("no-device", device={"usb_ports": str(SERIAL_PORT), "services_connect": "0"})
    dl.login(run, "2")
    dl.submit(run, "connect")
    run.wait_log(r"CommunicateVelnor: USB Mode=2, VUSBoverIPConnected = 0$")
    since = run.lab.last_seq()
    dl.submit(run, "usb_connect")
    run.wait_log(r"USBoverIP: \[StartUSBoverIP\] >> OK$", 30)
    env_record(run, f"usb_state:{SERIAL_PORT}", "2", since)
    run.wait_log(r"STATUS: \[Panel2\], USB$")

    free = "hs  0000 004 000 00000000 000000 0-0\n"
    status = vhci / "status"
    standin = status.read_text()
    # The port in use, and seen so by the service (its next status look).
    status.write_text(standin.replace(free, "hs  0000 006 002 00010002 000005 1-1\n"))
    looks = len([l for l in dl.service_log_lines() if "usb_status" in l])
    dvgui.wait_for(lambda: len([l for l in dl.service_log_lines() if "usb_status" in l]) > looks, 20,
                   "the client to ask for the USB status again")
    since = run.lab.last_seq()
    forgotten = len([l for l in dl.service_log_lines() if "released by the kernel, attachment forgotten" in l])
    status.write_text(standin)
    run.wait_log(rf"USBoverIP: \[CheckConnections\], Port={SERIAL_PORT} released$", 20)
    env_record(run, f"usb_state:{SERIAL_PORT}", "0", since)
    dvgui.wait_for(lambda: [l for l in run.client.log_lines() if "STATUS: [Panel2]" in l][-1].endswith(", usb"),
                   10, "the USB panel to show no connection")
    assert len([l for l in dl.service_log_lines()
                if "released by the kernel, attachment forgotten" in l]) == forgotten + 1
    assert (vhci / "detach").read_text() == ""
    assert run.client.proc.alive() and run.services.velnorserv.alive()
