"""lab/up and lab/down."""
from __future__ import annotations

import argparse
import fcntl
import json
import os
import shutil
import sys
import time
import urllib.request

from . import config as c
from . import netsetup, ovpn, pki
from .lablock import LabLock
from .health import process_status
from .util import (LabError, alive, cmdline, ip, is_lab_process, log, read_pid, spawn, tail,
                   terminate, wait_until)

RUN_SUBDIRS = (c.CONF_DIR, c.LOG_DIR, c.PID_DIR, c.STATE_DIR, c.PORTSHARE_DIR)
LABD_TIMEOUT = 45.0
SIM_TIMEOUT = 15.0


def _sims():
    import sim
    return {name: sim.load(name) for name in sim.SIMULATORS}


def _env() -> dict:
    return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1",
            "PYTHONUNBUFFERED": "1"}


def _control(path: str, timeout: float = 2.0) -> dict | None:
    if not os.path.exists(f"/sys/class/net/{c.ROOT_VETH}"):
        return None   # no lab link: the address would be routed off this machine
    try:
        with urllib.request.urlopen(f"http://{c.SERVER_ADDR}:{c.CONTROL_PORT}{path}", timeout=timeout) as r:
            return json.loads(r.read())
    except (OSError, ValueError):
        return None


def _write_json(path, obj) -> None:
    tmp = path.with_suffix(".tmp")
    tmp.write_text(json.dumps(obj, indent=2) + "\n")
    os.replace(tmp, path)


def running_lab() -> dict | None:
    """lab.json of a complete, healthy running lab, else None."""
    try:
        lab = json.loads(c.LAB_JSON.read_text())
    except (OSError, ValueError):
        return None
    if lab.get("lab_dir") != str(c.LAB_DIR) or set(netsetup.lab_namespaces()) < set(c.NAMESPACES.values()):
        return None
    st = _control("/status")
    return lab if st and st.get("healthy") and st.get("ready") else None


def summary(lab: dict) -> str:
    p = lab["paths"]
    return "\n".join([
        lab["server"],
        f"server      {lab['server']}  (OpenVPN and HTTPS portal on TCP {', '.join(map(str, lab['ports']['openvpn']))})",
        f"portal      {lab['urls']['portal_v2']}   inside the tunnel: {lab['urls']['portal_v1']}",
        f"control     {lab['urls']['control']}   (lab/ctl)",
        f"proxies     {lab['proxy']['address']}:{lab['proxy']['port']} open, "
        f":{lab['proxy']['auth_port']} user {lab['proxy']['user']} password {lab['proxy']['password']}",
        f"account     {lab['accounts']['valid']['user']} / {lab['accounts']['valid']['password']}",
        f"client      {p['ovpn']}   CA {p['ca']}",
        f"description {p['lab_json']}",
    ])


def up(fresh: bool = False) -> dict:
    if os.geteuid() != 0:
        raise LabError("lab/up needs root (namespaces, tap devices)")
    for tool in (c.OPENVPN, c.OPENSSL, c.IP, c.PYTHON):
        if not os.access(tool, os.X_OK):
            raise LabError(f"{tool} is missing; run scripts/install-deps.sh")
    if not fresh:
        lab = running_lab()
        if lab:
            log("already up and healthy")
            return lab
    t0 = time.monotonic()
    down(report=False)
    for d in RUN_SUBDIRS:
        d.mkdir(parents=True, exist_ok=True)
    c.VPN_AUTH_LOG.write_text("")
    pki.ensure()
    sims = _sims()
    try:
        netsetup.up()
        for port in c.OPENVPN_PORTS:
            ovpn.write_server_conf(port)
        ovpn.write_client_confs()
        draft = c.lab_description({}, {})
        lab = c.lab_description({}, {name: m.describe(draft) for name, m in sims.items()})
        _write_json(c.LAB_JSON, lab)
        for m in sims.values():
            if hasattr(m, "prepare"):
                m.prepare(lab)

        labd = spawn("labd", [c.PYTHON, "-m", "dvlab.labd", "--lab", str(c.LAB_JSON)], ns=c.NS_SRV,
                     cwd=c.LAB_DIR, env=_env())
        ok = wait_until(lambda: not alive(labd) or (_control("/health", 1.0) or {}).get("ready"),
                        LABD_TIMEOUT, 0.05)
        if not ok or not alive(labd):
            raise LabError(f"the lab daemon did not come up:\n{tail(c.LOG_DIR / 'labd.log')}")

        for name, m in sims.items():
            ns = lab["namespaces"][m.NAMESPACE]
            pid = spawn(f"sim-{name}", [c.PYTHON, "-m", "sim", name, "--lab", str(c.LAB_JSON)], ns=ns,
                        cwd=c.LAB_DIR, env=_env())
            ready = c.STATE_DIR / f"sim-{name}.ready"
            if not wait_until(lambda: ready.exists() or not alive(pid), SIM_TIMEOUT) or not alive(pid):
                raise LabError(f"simulator {name} did not come up:\n{tail(c.LOG_DIR / f'sim-{name}.log')}")

        st = process_status()
        if not st["healthy"]:
            raise LabError("; ".join(st["problems"]))
        lab["processes"] = {name: {**v, "pidfile": str(c.pidfile(name)),
                                   "namespace": c.NS_SRV if not name.startswith("sim-")
                                   else lab["simulators"][name[4:]]["namespace"]}
                            for name, v in st["processes"].items()}
        lab["started"] = time.strftime("%Y-%m-%dT%H:%M:%S%z")
        lab["startup_seconds"] = round(time.monotonic() - t0, 2)
        _write_json(c.LAB_JSON, lab)
        log(f"up in {lab['startup_seconds']} s")
        return lab
    except BaseException:
        down(report=False)
        raise


def down(purge: bool = False, report: bool = True) -> list[str]:
    done = []
    lab = None
    try:
        lab = json.loads(c.LAB_JSON.read_text())
    except (OSError, ValueError):
        pass
    # 1. every process with a pidfile, by PID (checked to be ours: PIDs get reused)
    if c.PID_DIR.exists():
        for pf in sorted(c.PID_DIR.glob("*.pid")):
            pid = read_pid(pf)
            if pid and is_lab_process(pid):
                ok = terminate(pid)
                done.append(f"stopped {pf.stem} (pid {pid})" + ("" if ok else " - DID NOT EXIT"))
            pf.unlink(missing_ok=True)
    # 2. anything else still inside the lab's namespaces would keep them alive
    for ns in netsetup.lab_namespaces():
        pids = ip("netns", "pids", ns, check=False, quiet=True).stdout.split()
        for pid in map(int, pids):
            log(f"stray process {pid} in {ns}: {cmdline(pid)[:120]}")
            terminate(pid)
            done.append(f"stopped stray pid {pid} in {ns}")
    # 3. simulators' own clean-up outside the namespaces
    try:
        for name, m in _sims().items():
            if hasattr(m, "cleanup"):
                m.cleanup(lab or c.lab_description({}, {}))
    except Exception as e:
        log(f"simulator clean-up failed: {e}")
    # 4. namespaces, links, routes
    done += netsetup.down()
    # 5. run-time files (the PKI and the logs stay unless purged)
    for path in (c.LAB_JSON, c.ACCOUNTS_JSON):
        path.unlink(missing_ok=True)
    for d in (c.PID_DIR, c.PORTSHARE_DIR, c.STATE_DIR, c.CONF_DIR):
        shutil.rmtree(d, ignore_errors=True)
    if purge:
        shutil.rmtree(c.RUN_DIR, ignore_errors=True)
        done.append(f"removed {c.RUN_DIR}")
    left = netsetup.lab_namespaces() + [n for n in netsetup.root_links() if n.startswith(c.PREFIX)]
    if left:
        raise LabError(f"could not remove: {', '.join(left)}")
    if report:
        for line in done:
            log(line)
        log("down" if done else "down (nothing was running)")
    return done


class _Lock:
    """One lab/up or lab/down of this checkout at a time, also among processes that share the
    machine-wide lab lock (lablock.py) through a common ancestor."""

    def __enter__(self):
        c.RUN_DIR.mkdir(parents=True, exist_ok=True)
        self.f = open(c.RUN_DIR / ".lock", "w")
        deadline = time.monotonic() + 180
        while True:
            try:
                fcntl.flock(self.f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise LabError("another lab/up or lab/down has held the lab lock for 3 minutes")
                time.sleep(0.1)

    def __exit__(self, *exc):
        self.f.close()


def main_up(argv) -> int:
    ap = argparse.ArgumentParser(prog="lab/up", description="Bring the network lab up (idempotent).")
    ap.add_argument("--fresh", action="store_true", help="restart even when a healthy lab is running")
    args = ap.parse_args(argv)
    _ensure_path()
    try:
        with LabLock(), _Lock():
            lab = up(fresh=args.fresh)
    except LabError as e:
        log(f"up failed: {e}")
        return 1
    print(summary(lab), flush=True)
    return 0


def main_down(argv) -> int:
    ap = argparse.ArgumentParser(prog="lab/down", description="Stop everything the lab started.")
    ap.add_argument("--purge", action="store_true", help="also remove lab/run (PKI, logs)")
    args = ap.parse_args(argv)
    _ensure_path()
    if os.geteuid() != 0:
        log("lab/down needs root")
        return 1
    try:
        with LabLock(), _Lock():
            down(purge=args.purge)
    except LabError as e:
        log(f"down incomplete: {e}")
        return 1
    return 0


def _ensure_path() -> None:
    if str(c.LAB_DIR) not in sys.path:
        sys.path.insert(0, str(c.LAB_DIR))
