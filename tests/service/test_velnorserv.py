"""Velnorserv as a program: run as root in network namespaces the tests create."""

import os
import re
import signal
import socket
import subprocess

import pytest

from velnorserv_harness import BANNER, Client, Service, reply_to, wait_for

BINARY = os.environ.get("VELNORSERV", "")

HELP = (b"Commands are:\r\n  exit\r\n  who\r\n  time\r\n  version\r\n  system\r\n"
        b"  l2ovl3_start \r\n  l2ovl3_stop \r\n  l2ovl3_getmacs \r\n  route [add, delete]\r\n")

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="needs root for namespaces and mounts"),
    pytest.mark.skipif(not os.path.isfile(BINARY), reason="VELNORSERV does not name the built program"),
]


@pytest.fixture
def make_service():
    made = []

    def make(**kw):
        s = Service(BINARY, **kw)
        made.append(s)
        return s

    yield make
    for s in made:
        s.close()


@pytest.fixture(scope="module")
def running():
    """One running service with a veth pair (10.0.1.2/24 on v0) in its namespace."""
    s = Service(BINARY)
    try:
        s.ns.ip("link", "add", "v0", "type", "veth", "peer", "name", "v1")
        s.ns.ip("addr", "add", "10.0.1.2/24", "dev", "v0")
        s.ns.ip("link", "set", "v0", "up")
        s.ns.ip("link", "set", "v1", "up")
        s.start()
        yield s
    finally:
        s.close()


def connect(service):
    c = Client(service.ns.connect())
    assert c.read(len(BANNER)) == BANNER
    return c


# --- the protocol ---------------------------------------------------------

def test_scripted_session_byte_for_byte(running):
    c = connect(running)
    script = [
        (b"help", HELP),
        (b"HELP", HELP),
        (b"VERSION", b"2.1.0\r\n"),
        (b"version", b"2.1.0\r\n"),
        (b"", b"Unknown command: ''\r\n"),
        (b"hello", b"Unknown command: 'hello'\r\n"),
        (b"Route add 10.1.0.0 mask 255.255.0.0 10.0.1.1",
         b"Unknown command: 'Route add 10.1.0.0 mask 255.255.0.0 10.0.1.1'\r\n"),
        (b"routes", b"FAIL\r\n"),
        (b"l2ovl3_start tap,1.2.3.4", b"FAIL,-255\r\n"),
        (b"l2ovl3_start tun,1.2.3.4,7801,1.2.3.1", b"FAIL,0\r\n"),
        (b"l2ovl3_getmacs", b"FAIL\r\n"),
        (b"wh\x08\x08who\x08\x08\x08help", HELP),             # line editing
        (b"x\tx", b"Unknown command: 'x       x'\r\n"),          # tab to column 8
        (b"\xff\xfe", b"Unknown command: '\xef\xbf\xbd\xef\xbf\xbd'\r\n"),
    ]
    for line, reply in script:
        assert c.command(line, len(reply)) == reply, line
    c.send(b"system\r\n")
    system = c.read_line()
    assert system.startswith(b"Linux ") and system.endswith(b"\r\n")
    c.send(b"time\r\n")
    assert re.match(rb"^.+ \d{1,2}:\d{2}:\d{2}\r\n$", c.read_line())
    c.send(b"Exit\r\nversion\r\n")
    assert c.read_until_closed() == b""
    c.close()


def test_who_lists_newest_first(make_service):
    s = make_service().start()
    first = connect(s)
    second = connect(s)
    second.send(b"who\r\n")
    lines = [second.read_line() for _ in range(3)]
    assert lines[0] == b"There are 2 connected users:\r\n"
    assert lines[1].startswith(b"127.0.0.1:%d " % second.sock.getsockname()[1])
    assert lines[2].startswith(b"127.0.0.1:%d " % first.sock.getsockname()[1])
    first.close()
    second.close()


def test_overlong_line_closes_without_reply(running):
    c = connect(running)
    c.send(b"a" * 3000)
    assert c.read_until_closed() == b""
    c.close()
    assert "[telnet], line longer than 2048 bytes" in running.log_bytes().decode()


def test_http_request_closes_and_nothing_behind_it_runs(running):
    before = running.ns.routes()
    c = connect(running)
    c.send(b"POST / HTTP/1.1\r\nHost: 127.0.0.1:7800\r\nContent-Type: text/plain\r\n\r\n"
           b"route add 10.7.0.0 mask 255.255.0.0 10.0.1.1\r\n")
    assert c.read_until_closed() == b""
    c.close()
    assert running.ns.routes() == before
    log = running.log_bytes().decode()
    assert "[telnet], rejected HTTP request from 127.0.0.1:" in log
    assert "10.7.0.0" not in log


def test_bridge_commands_before_and_after_init(running):
    c = connect(running)
    # The bridge is initialised one second after the start; until then a start is refused.
    def answer():
        r = reply_to(c, b"l2ovl3_start tap,10.0.0.5,7801,10.0.0.1,0,,1")
        return r if r != b"FAIL,-250\r\n" else None
    r = wait_for(answer, timeout=10, interval=0.1)
    # No capture library (-251) or, with it, no TAP adapter in this namespace (-252).
    assert r in (b"FAIL,-251\r\n", b"FAIL,-252\r\n")
    assert reply_to(c, b"l2ovl3_getmacs") == b"FAIL\r\n"
    assert reply_to(c, b"l2ovl3_stop") == b"OK\r\n"
    c.close()


# --- routes ---------------------------------------------------------------

def test_route_add_and_delete_change_the_namespaces_table(running):
    c = connect(running)
    assert reply_to(c, b"route add 10.1.0.0 mask 255.255.0.0 10.0.1.1") == b"OK, \r\n\r\n"
    assert "10.1.0.0/16 via 10.0.1.1 dev v0" in running.ns.routes()
    assert (reply_to(c, b"route add 10.1.0.0 mask 255.255.0.0 10.0.1.1")
            == b"OK, \r\nRTNETLINK answers: File exists\r\n\r\n")
    assert reply_to(c, b"route delete 10.1.0.0 mask 255.255.0.0 10.0.1.1") == b"OK, \r\n\r\n"
    assert "10.1.0.0" not in running.ns.routes()
    c.close()
    log = running.log_lines()
    assert "[StartRouteCMD], route add 10.1.0.0 mask 255.255.0.0 10.0.1.1" in log
    assert "[StartRouteCMD], Systempath :/usr/sbin" in log
    assert "[StartRouteCMD], WindowsPath :/" in log
    assert "[StartRouteCMD], Handle :1" in log


def test_route_program_errors_come_back_after_ok(running):
    c = connect(running)
    assert (reply_to(c, b"route add 10.2.0.0 mask 255.255.0.0 192.168.77.1")
            == b"OK, \r\nError: Nexthop has invalid gateway.\r\n\r\n")
    # No range limit in the dotted-form test: the route program judges 300.
    assert (reply_to(c, b"route add 300.1.1.1 mask 255.255.255.255 10.0.1.1")
            == b'OK, \r\nError: any valid prefix is expected rather than "300.1.1.1/32".\r\n\r\n')
    assert "10.2.0.0" not in running.ns.routes()
    c.close()


def test_rejected_route_lines_run_nothing(running):
    marker = running.path("injected")
    before = running.ns.routes()
    lines = [
        b"route add  10.3.0.0 mask 255.255.0.0 10.0.1.1",
        b"route add 10.3.0.0 mask 255.255.0.0 10.0.1.1 ",
        b"route change 10.3.0.0 mask 255.255.0.0 10.0.1.1",
        b"route add 1.2.3 mask 255.255.0.0 10.0.1.1",
        b"route add 1.2.3.4.5 mask 255.255.0.0 10.0.1.1",
        b"route add 10.3.0.0 mask 255.0.255.0 10.0.1.1",
        b"route add 10.3.0.0;touch " + marker.encode() + b" mask 255.255.0.0 10.0.1.1",
        b"route add $(touch " + marker.encode() + b") mask 255.255.0.0 10.0.1.1",
        b"route add 10.3.0.0 mask 255.255.0.0 `touch " + marker.encode() + b"`",
        b"route add \"10.3.0.0\" mask 255.255.0.0 '10.0.1.1'",
        b"route add 10.3.0.0 mask 255.255.0.0 10.0.1.1\nroute add 10.4.0.0 mask 255.255.0.0 10.0.1.1",
        b"route add 10.3.0.0 mask 255.255.0.0 10.0.1.1\rtouch " + marker.encode(),
        b"route add 10.3.0.0 mask 255.255.0.0 10.0.1.1|touch",
    ]
    c = connect(running)
    for line in lines:
        assert reply_to(c, line) == b"FAIL\r\n", line
    c.close()
    assert not os.path.exists(marker)
    assert running.ns.routes() == before
    log = running.log_lines()
    assert "[StartRouteCMD], invalid route action cmd (change)" in log
    assert "[StartRouteCMD], invalid netmask, not a prefix (255.0.255.0)" in log
    assert not any("10.3.0.0" in l and l.startswith("[StartRouteCMD], Result:") for l in log)


# --- lifecycle ------------------------------------------------------------

def test_key_absent_runs_without_port_and_sigterm_stops_cleanly(make_service):
    s = make_service(key=False).start(wait_listening=False)
    assert wait_for(lambda: s.log_lines() and s.log_lines()[-1].startswith("FAIL: [GetRegistryInfo]"))
    assert s.log_lines()[-1] == "FAIL: [GetRegistryInfo], Could not open the Registry HKEY_LOCAL_MACHINE"
    assert wait_for(lambda: os.path.exists(s.pidfile()))
    assert s.proc.poll() is None
    with pytest.raises(ConnectionRefusedError):
        s.ns.connect()
    assert s.stop() == 0
    assert not os.path.exists(s.pidfile())
    assert s.log_lines()[-3:] == ["service stopping", "service stopped", "Beendet"]
    for name in ("l2ovl3data.txt", "l2ovl3_l2.txt"):
        lines = s.log_lines(name)
        assert lines[0].endswith(": Geöffnet") and lines[-1].endswith(": Beendet"), name


def test_start_order_and_sigterm(make_service):
    s = make_service(prog_dir="prog dir", app_ini="[GENERAL]\r\nRegPath=\\SOFTWARE\\Quenlar\\Dravik\r\n")
    # The registration names the program in quotes, as for a folder with a blank.
    with open(s.path("units", "Velnorserv.service"), "w") as f:
        f.write('[Service]\nExecStart="%s"\n' % s.exe)
    s.start()
    # The pidfile follows once the command interface listens.
    assert wait_for(lambda: os.path.exists(s.pidfile()))
    with open(s.pidfile()) as f:
        assert int(f.read()) == s.proc.pid
    log = s.log_lines()
    assert log == [
        "Geöffnet",
        "[GetServiceProgrammPath], " + s.prog,
        "[GetServiceRegistryPath], application.ini exists",
        "[GetServiceRegistryPath], Read from application.ini: \\SOFTWARE\\Quenlar\\Dravik",
        "open commando interface",
        "goto listen mode",
        "service started (%s)" % s.prog,
    ][: len(log)] and len(log) >= 7
    assert s.stop(signal.SIGTERM) == 0
    assert not os.path.exists(s.pidfile())
    assert s.log_lines()[-3:] == ["service stopping", "service stopped", "Beendet"]
    assert s.log_lines("l2ovl3data.txt")[-1].endswith(": Beendet")
    assert s.log_lines("l2ovl3_l2.txt")[-1].endswith(": Beendet")


def test_sigint_runs_the_same_stop(make_service):
    s = make_service().start()
    assert wait_for(lambda: os.path.exists(s.pidfile()))
    assert s.stop(signal.SIGINT) == 0
    assert s.log_lines()[-3:] == ["service stopping", "service stopped", "Beendet"]
    assert not os.path.exists(s.pidfile())


def test_port_taken_is_an_error(make_service):
    s = make_service()
    blocker = s.ns.in_ns(lambda: socket.create_server(("127.0.0.1", 7800)))
    try:
        s.start(wait_listening=False)
        assert s.proc.wait(15) != 0
    finally:
        blocker.close()
    assert any(l.startswith("FAIL: [ServiceStart], could not listen on 127.0.0.1:7800") for l in s.log_lines())
    assert "could not listen on 127.0.0.1:7800" in s.stderr_text()
    assert not os.path.exists(s.pidfile())


# --- registration ---------------------------------------------------------

def test_install_and_uninstall_write_and_remove_the_unit(make_service):
    s = make_service(prog_dir="with blank", registered=False)
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/dvt-service-bus")
    r = s.run_in_mounts(s.exe, "/install", "/silent", env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""
    with open(s.path("units", "Velnorserv.service")) as f:
        unit = f.read()
    assert 'ExecStart="%s"\n' % s.exe in unit
    for line in ("Type=simple", "Restart=on-failure", "User=root", "WantedBy=multi-user.target"):
        assert line + "\n" in unit
    link = s.path("units", "multi-user.target.wants", "Velnorserv.service")
    assert os.readlink(link) == "/etc/systemd/system/Velnorserv.service"

    r = s.run_in_mounts(s.exe, "--uninstall", env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "removed" in r.stdout
    assert not os.path.exists(s.path("units", "Velnorserv.service"))
    assert not os.path.lexists(link)

    r = s.run_in_mounts(s.exe, "--uninstall", env=env, capture_output=True, text=True)
    assert r.returncode != 0
    r = s.run_in_mounts(s.exe, "--bogus", env=env, capture_output=True, text=True)
    assert r.returncode == 2 and "usage" in r.stderr
