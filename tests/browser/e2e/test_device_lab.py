"""Device access end to end, for V1 and V2 servers: choosing the device in the
portal sets the device's routes through the tunnel, its networks answer, the
layer-2 bridge carries PROFINET frames to the partner on the device and the
page hears of "connected to a device" (vpn_state 4); every way of ending it
leaves the routing table as it was and the bridge stopped. Portal answers that
are errors or hostile add nothing and crash nothing."""
import re

import pytest

import devicelab as dl
import dvgui
import labctl

VERSIONS = pytest.mark.parametrize("version", ["1", "2"], ids=["v1", "v2"])
MESSAGE = r"^Message from Dravik$"


def env_record(run, name, value, since):
    return run.lab.wait_for("environment", lambda r: r.get("name") == name and r.get("value") == value,
                            since=since, timeout=30)


def choose_device(run):
    """The device's "Connect" in the portal; returns when its routes are set."""
    since = run.lab.last_seq()
    dl.submit(run, "connect")
    run.lab.wait_for("device", lambda r: r.get("action") == "connect", since=since, timeout=10)
    return dvgui.wait_for(lambda: (lambda r: r if dl.device_connected_routes(r) else None)(dl.device_routes()),
                          30, "the device routes")


def drop_device(run, before):
    """The device's "Disconnect" in the portal (getinfo answers -3 from then on)."""
    mark = len(dl.service_log_lines())
    dl.submit(run, "disconnect")
    dvgui.wait_for(lambda: dl.route_deletes_sent(mark), 30, "the device routes' deletes")
    dvgui.wait_for(lambda: dl.device_routes() == before, 30, "the routing table of before the device")
    dl.bridge_stopped()
    # (The status tick reports the state from the routes a moment later.)
    dvgui.wait_for(lambda: vpn_state(run) == "3", 10, "state 3")


def exit_refused_while_connected(run, routes):
    # (The status tick reports state 4 from the routes a moment after they are set.)
    dvgui.wait_for(lambda: vpn_state(run) == "4", 10, "state 4")
    run.display.key(run.client.main_window(), "alt+x")
    window = run.display.wait_window(MESSAGE, 30)
    run.wait_log(r"MESSAGE: \[Warning\], You are still connected to a device\. Please disconnect from the "
                 r"device before you can close the program\.")
    assert "CLOSE: [FormCloseQuery], refused: connected to a device" in run.client.log_text()
    run.display.screenshot("close-refused")
    run.display.key(window, "Return")
    run.display.wait_no_window(MESSAGE, 20)
    # Nothing of the shutdown happened: the program, the routes and the bridge are there.
    assert run.client.proc.alive()
    assert "shutdown started" not in run.client.log_text()
    assert dl.device_routes() == routes
    assert dl.service_bridge_macs().startswith("OK,")


def vpn_state(run):
    """The last state the client reported (None before the first)."""
    states = [l.rsplit(", ", 1)[1] for l in run.client.log_lines() if "STATUS: [VPN_Connect_State], " in l]
    return states[-1] if states else None


@VERSIONS
@pytest.mark.parametrize("teardown", ["logout", "server-killed", "exit"])
def test_device_access_and_its_teardown(run, version, teardown):
    dl.login(run, version)
    before = dl.device_routes()
    assert not dl.device_connected_routes(before)
    since = run.lab.last_seq()

    routes = choose_device(run)
    # The device, its LAN host and the host behind the extended route answer through the tunnel.
    for host in ("10.0.2.2", "10.77.0.1", "10.78.0.1"):
        assert dl.echo(host) == f"dvt {host}".encode()
    # Layer 2: a PROFINET frame on the adapter reaches the partner through the bridge.
    got = dl.frames_reach_partner(run, f"dvt-{version}-{teardown}")
    assert (got["dst"], got["ethertype"]) == ("01-0E-CF-00-00-00", "8892")
    assert dl.service_bridge_macs().startswith("OK,")
    run.wait_log(r"CommunicateVelnor: Brixlane Info=10\.0\.2\.2,7801,0, Log = ")
    # The device list read at its positions: serial service, services connect, USB mode.
    run.wait_log(r"CommunicateVelnor: Service-Connect=1, VCOM=1 LAN-IP=10\.77\.0\.1$")
    run.wait_log(r"CommunicateVelnor: USB Mode=2, VUSBoverIPConnected = 0$")
    # The status: "connected to a device", on the page too.
    run.wait_log(r"STATUS: \[VPN_Connect_State\], 4")
    run.wait_log(r"STATUS: \[TrayIcon\], picture = 4")
    env_record(run, "vpn_state", "4", since)
    run.display.screenshot(f"device-connected-v{version}")

    # The device is disconnected in the portal: its routes and the bridge go,
    # the tunnel stays. Choosing it again sets everything again.
    drop_device(run, before)
    assert run.tunnel_addresses() != []
    assert dl.device_routes() == before
    assert choose_device(run) == routes
    dl.frames_reach_partner(run, f"dvt-{version}-{teardown}-again")

    mark = len(dl.service_log_lines())
    if teardown == "logout":
        # (A V1 client keeps the logout request for itself; V2 lets the portal see it.)
        dl.submit(run, "logout")
        dvgui.wait_for(lambda: run.openvpn_children() == [], 30, "the tunnel to go")
    elif teardown == "server-killed":
        run.lab.set_port(443, "closed")
    else:
        exit_refused_while_connected(run, routes)
        drop_device(run, before)
        assert run.exit_program() == 0
        assert run.openvpn_children() == []
    dvgui.wait_for(lambda: dl.device_routes() == before, 30, "the routing table of before the device")
    dvgui.wait_for(lambda: dl.route_deletes_sent(mark), 30, "the device routes' deletes")
    dl.bridge_stopped()
    if teardown != "exit":
        dvgui.wait_for(lambda: vpn_state(run) not in ("4", None), 30, "the state to leave 4")
        assert run.client.proc.alive()
    assert run.services.velnorserv.alive()


def extrainfo_since(run, since):
    return [r for r in run.lab.records("getinfo", since) if r["cmd"] == "extrainfo"]


def no_more_getinfo(run):
    """No getinfo request for more than two polling intervals."""
    with pytest.raises(labctl.LabError):
        run.lab.wait_for("getinfo", since=run.lab.last_seq(), timeout=4.5)


@VERSIONS
def test_portal_errors_are_told_once_and_stop_the_polling(run, version):
    dl.login(run, version)
    before = dl.device_routes()
    message = r"MESSAGE: \[Error\], " + re.escape(dl.MACHINE_ERROR)

    # Answers without a usable body: only the fifth in a row is told.
    since = run.lab.last_seq()
    run.lab.set_scenario("garbage")
    if version == "2":
        dl.submit(run, "update")   # V2 polls only after the portal's update command
    run.dismiss_message(dl.MACHINE_ERROR, 60)
    assert len(extrainfo_since(run, since)) == 5
    assert sum(1 for l in run.client.log_lines() if re.search(message, l)) == 1
    # The polling stopped with the message.
    no_more_getinfo(run)

    # The portal reports an error: told at once, and no polling after it.
    since = run.lab.last_seq()
    run.lab.set_scenario("error", code=-1)
    dl.submit(run, "update")
    run.dismiss_message(dl.MACHINE_ERROR, 30)
    assert len(extrainfo_since(run, since)) == 1
    assert sum(1 for l in run.client.log_lines() if re.search(message, l)) == 2
    no_more_getinfo(run)
    assert dl.device_routes() == before
    assert run.client.proc.alive() and run.services.velnorserv.alive()


# Hostile answers: preset, texts the client's log must name as skipped (the
# main routes' and the extended route's offending value). Answers without a
# usable body (empty, non-text, too large) count as no answer.
HOSTILE = [
    ("bad-address", ["10.77.0.0 && reboot", "10.78.0.0;reboot"]),
    ("bad-gateway", ["300.1.1.1", "10.0.1.256"]),
    ("bad-mask", ["255.0.255.0", "255.255.0.255"]),
    ("bad-filter", []),
    ("empty", []),
    ("json", []),
    ("huge", ["x" * 60]),
    ("oversize", []),
]


@VERSIONS
def test_hostile_portal_answers_add_no_route(run, version):
    dl.login(run, version)
    before = dl.device_routes()
    for name, skipped in HOSTILE:
        mark = len(run.client.log_lines())
        since = run.lab.last_seq()
        run.lab.set_scenario(name)
        # An exchange with the hostile answers has ended when the next one
        # begins: V1 polls on its own, V2 after the portal's update command.
        if version == "2":
            dl.submit(run, "update")
        run.lab.wait_for("getinfo", lambda r: r["cmd"] == "extrainfo", since=since, timeout=30)
        if version == "2":
            dl.submit(run, "update")
        dvgui.wait_for(lambda: len(extrainfo_since(run, since)) >= 2, 30, f"two exchanges with {name}")
        routes = dl.device_routes()
        if name == "bad-filter":
            # The routes are valid; the filter text's lines never reach the service as commands.
            assert dl.device_connected_routes(routes), name
            assert not [r for r in routes if r[1].startswith("10.99.")], name
        else:
            assert routes == before, name
        log = run.client.log_lines()[mark:]
        for text in skipped:
            assert any("skipped" in l and text in l for l in log), f"{name}: {text!r} not logged as skipped"
        assert run.client.proc.alive() and run.services.velnorserv.alive(), name
        assert run.page().js("1 + 1") == 2, name
        # The device is gone (-3): what was set goes, and the failure count
        # starts again (answers without a body must not add up across variants).
        since = run.lab.last_seq()
        run.lab.set_scenario("no-device")
        if version == "2":
            dl.submit(run, "update")
        run.lab.wait_for("getinfo", lambda r: r["cmd"] == "extrainfo" and r["answer"].startswith("-3:"),
                         since=since, timeout=30)
        dvgui.wait_for(lambda: dl.device_routes() == before, 30, "the routes of before")
    assert "MESSAGE:" not in run.client.log_text()
    assert run.exit_program() == 0
