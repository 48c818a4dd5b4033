"""Which lab processes should run, and whether they do (by pidfile)."""
from __future__ import annotations

from . import config
from .util import is_lab_process, read_pid


def expected_processes(openvpn_ports=None) -> list[str]:
    from sim import SIMULATORS  # lab/ is on sys.path for every lab program
    ports = config.OPENVPN_PORTS if openvpn_ports is None else openvpn_ports
    return ["labd", *(f"openvpn-{p}" for p in ports), *(f"sim-{n}" for n in SIMULATORS)]


def process_status(openvpn_ports=None) -> dict:
    """{"healthy": bool, "processes": {name: {"pid", "alive"}}, "problems": [text]}."""
    procs, problems = {}, []
    for name in expected_processes(openvpn_ports):
        pid = read_pid(config.pidfile(name))
        ok = bool(pid and is_lab_process(pid))
        procs[name] = {"pid": pid, "alive": ok}
        if not ok:
            problems.append(f"{name} is not running" + (f" (pid {pid} gone)" if pid else " (no pidfile)"))
    return {"healthy": not problems, "processes": procs, "problems": problems}
