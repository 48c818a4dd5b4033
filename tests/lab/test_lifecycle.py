"""lab/up, lab/down and lab/ctl status: idempotence, crash reports, nothing left behind."""
import os
import signal
import subprocess
import time
from pathlib import Path

import labctl
from conftest import LAB_DIR
from dvlab.util import alive

ROUTES = ["10.0.1.0/24", "10.0.2.0/24", "10.77.0.0/24", "10.78.0.0/24"]


def run(*cmd):
    return subprocess.run([str(LAB_DIR / cmd[0]), *cmd[1:]], capture_output=True, text=True, timeout=120)


def leftovers() -> list:
    ns = subprocess.run(["/usr/sbin/ip", "netns", "list"], capture_output=True, text=True).stdout
    links = subprocess.run(["/usr/sbin/ip", "-o", "link"], capture_output=True, text=True).stdout
    routes = subprocess.run(["/usr/sbin/ip", "route", "show", "type", "unreachable"],
                            capture_output=True, text=True).stdout
    return ([n for n in ns.split() if n.startswith("dvlab-")] +
            [w.rstrip(":").split("@")[0] for w in links.split() if w.startswith("dvlab-")] +
            [r for r in ROUTES if r in routes])


def test_up_on_a_running_lab_keeps_it(lab):
    pid = lab.status()["processes"]["labd"]["pid"]
    p = run("up")
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines()[0] == lab.lab["server"]          # first line: the server address
    assert lab.status()["processes"]["labd"]["pid"] == pid
    assert labctl.load_lab()["startup_seconds"] < 60


def test_a_crashed_simulator_is_reported_and_up_repairs_the_lab(lab):
    pid = lab.status()["processes"]["sim-echo"]["pid"]
    os.kill(pid, signal.SIGKILL)
    while alive(pid):
        time.sleep(0.02)
    st = lab.status()
    assert not st["healthy"] and st["problems"] == [f"sim-echo is not running (pid {pid} gone)"]
    p = run("ctl", "status")
    assert p.returncode == 1 and "sim-echo is not running" in p.stdout
    assert run("up").returncode == 0
    lab.check_healthy()


def test_down_leaves_nothing_behind_and_may_run_twice(session):
    pids = [v["pid"] for v in session.status()["processes"].values()]
    p = run("down")
    assert p.returncode == 0, p.stderr
    assert leftovers() == []
    assert [pid for pid in pids if alive(pid)] == []
    assert not (LAB_DIR / "run" / "lab.json").exists()
    p = run("down")
    assert p.returncode == 0 and "nothing was running" in p.stderr
    p = run("ctl", "status")
    assert p.returncode == 1
    assert run("up").returncode == 0
    session.check_healthy()
