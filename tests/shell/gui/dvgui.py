"""Drives the real Dravik under Xvfb against the real Velnorserv and ovpn-launcher.

Everything runs inside private mount and network namespaces that the test
process entered (see run_gui_tests.sh): /etc gets a copy-on-write overlay and
/run a tmpfs, so service registrations, the client's installation key,
pidfiles and the launcher's socket exist only for the test; Velnorserv's
127.0.0.1:7800 and the launcher's TAP interface live in the test's own network
namespace. Nothing of it touches the machine.

The client is observed through what a user or an administrator sees: its log
(extended_logging=1), its windows (xdotool) and screenshots (ImageMagick).
"""
from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

IP = "/usr/sbin/ip" if Path("/usr/sbin/ip").exists() else "/sbin/ip"
XDOTOOL = "/usr/bin/xdotool"
IMPORT = "/usr/bin/import"


def bin_dir() -> Path:
    return Path(os.environ["DV_BIN_DIR"])


def artifacts_dir() -> Path:
    d = Path(os.environ.get("DV_ARTIFACTS_DIR", str(bin_dir().parent / "artifacts" / "gui")))
    d.mkdir(parents=True, exist_ok=True)
    return d


TAP = "velnor-tap0"


def tap_exists() -> bool:
    return subprocess.run([IP, "link", "show", TAP], capture_output=True).returncode == 0


def stop_process(proc: subprocess.Popen, grace: float = 5) -> None:
    """SIGTERM, then SIGKILL when the process has not ended within grace seconds."""
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_for(pred, timeout: float, what: str, step: float = 0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(step)


# ---------------------------------------------------------------------------
# The private system: overlay on /etc, tmpfs on /run, loopback up.

VHCI_STATUS = ("hub port sta spd dev      sockfd local_busid\n"
               "hs  0000 004 000 00000000 000000 0-0\n"
               "hs  0001 004 000 00000000 000000 0-0\n"
               "ss  0002 004 000 00000000 000000 0-0\n")


def make_vhci_standin(folder: Path) -> None:
    """A folder shaped like vhci_hcd's in sysfs: status with free ports, empty
    attach and detach files that keep the last line written to them."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "status").write_text(VHCI_STATUS)
    for name in ("attach", "detach"):
        (folder / name).write_text("")


def set_vhci_root(folder: Path | str) -> None:
    """The machine value Velnorserv reads when it starts (a missing folder: no vhci_hcd)."""
    Path("/etc/quenlar/dravik/registry.ini").write_text(f"[values]\nVhciRoot={folder}\n")


class PrivateSystem:
    def __init__(self, own_network: bool = True):
        """own_network: the tests run in a network namespace of their own (the
        GUI tests); the lab tests keep the machine's, where the lab is."""
        self.root = Path(tempfile.mkdtemp(prefix="dvt-gui-"))
        self.own_network = own_network
        self.mounts: list[str] = []
        # The launcher creates a persistent velnor-tap0; in the machine's own
        # network namespace the tests remove it again unless it was there before.
        self.tap_existed = own_network or tap_exists()

    def enter(self) -> None:
        if os.environ.get("DV_GUI_NAMESPACES") != "1":
            raise RuntimeError("run the GUI tests through run_gui_tests.sh (private namespaces)")
        ov = self.root / "overlay"
        ov.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(ov)], check=True)
        self.mounts.append(str(ov))
        (ov / "upper").mkdir()
        (ov / "work").mkdir()
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir=/etc,upperdir={ov}/upper,workdir={ov}/work", "/etc"], check=True)
        self.mounts.append("/etc")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run"], check=True)
        if self.own_network:
            # sysfs as this network namespace sees it (interface aliases, TAP flags).
            subprocess.run(["mount", "-t", "sysfs", "sysfs", "/sys"], check=True)
            subprocess.run([IP, "link", "set", "lo", "up"], check=True)
        # The client's installation key (HKLM\SOFTWARE\Quenlar\Dravik) without an
        # installed_mode: per-user data folder.
        Path("/etc/quenlar/dravik").mkdir(parents=True, exist_ok=True)
        Path("/etc/systemd/system").mkdir(parents=True, exist_ok=True)
        # This kernel has no vhci_hcd: Velnorserv attaches USB devices to a
        # stand-in of its sysfs folder, named by the machine value VhciRoot.
        self.vhci = self.root / "vhci"
        make_vhci_standin(self.vhci)
        set_vhci_root(self.vhci)

    def register_services(self) -> None:
        """Unit files as an installation writes them (the pidfile fallback reads ExecStart)."""
        subprocess.run([str(bin_dir() / "Velnorserv"), "--install"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        Path("/etc/systemd/system/OpenVPNServiceInteractive@.service").write_text(
            "[Unit]\nDescription=OpenVPN launcher for %i\n\n[Service]\nType=simple\n"
            f"ExecStart={bin_dir() / 'ovpn-launcher'} %i\n\n[Install]\nWantedBy=multi-user.target\n")

    def cleanup(self) -> None:
        """Removes what enter() and the tests created outside the namespaces:
        the overlay's folder in /tmp (its tmpfs is unmounted first, else the
        mount point stays behind) and a TAP interface the launcher created."""
        for m in reversed(self.mounts):
            subprocess.run(["umount", m], capture_output=True)
        self.mounts.clear()
        shutil.rmtree(self.root, ignore_errors=True)
        if not self.tap_existed and tap_exists():
            subprocess.run([IP, "link", "del", TAP], capture_output=True)


# ---------------------------------------------------------------------------
# Xvfb at 1024x768.

class Display:
    def __init__(self, width=1024, height=768):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(w)
        data = b""
        deadline = time.monotonic() + 20
        while not data.endswith(b"\n"):
            if time.monotonic() > deadline:
                self.proc.kill()
                raise RuntimeError("Xvfb did not start")
            chunk = os.read(r, 64)
            if not chunk:
                break
            data += chunk
        os.close(r)
        self.name = ":" + data.decode().strip()

    def env(self) -> dict:
        return {"DISPLAY": self.name}

    def xdotool(self, *args, check=False) -> subprocess.CompletedProcess:
        return subprocess.run([XDOTOOL, *args], env={**os.environ, **self.env()}, capture_output=True,
                              text=True, check=check)

    def windows(self, name_regex: str, visible_only: bool = True) -> list[str]:
        args = ["search"]
        if visible_only:
            args.append("--onlyvisible")
        args += ["--name", name_regex]
        r = self.xdotool(*args)
        return [w for w in r.stdout.split() if w]

    def wait_window(self, name_regex: str, timeout: float = 30) -> str:
        return wait_for(lambda: (self.windows(name_regex) or [None])[0], timeout, f"window {name_regex!r}")

    def wait_no_window(self, name_regex: str, timeout: float = 30) -> None:
        wait_for(lambda: not self.windows(name_regex), timeout, f"window {name_regex!r} to go")

    def key(self, window: str, *keys: str) -> None:
        """Keys typed into a window: it gets the input focus first (there is no
        window manager), then the keys go through the XTEST extension as real
        key presses."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def click(self, extents) -> None:
        """A left click in the middle of [x, y, width, height] on the screen."""
        x, y, w, h = extents
        self.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")

    def geometry(self, window: str) -> tuple[int, int, int, int]:
        out = self.xdotool("getwindowgeometry", "--shell", window).stdout
        v = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    def screenshot(self, name: str) -> Path:
        path = artifacts_dir() / f"{name}.png"
        subprocess.run([IMPORT, "-display", self.name, "-window", "root", str(path)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def stop(self) -> None:
        if self.proc.poll() is None:
            stop_process(self.proc)


# ---------------------------------------------------------------------------
# Services and the client.

class Process:
    """A child process in its own session, stopped by PID."""

    def __init__(self, argv, env=None, log: Path | None = None, cwd=None):
        self.log = log
        out = open(log, "ab") if log else subprocess.DEVNULL
        self.proc = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT, cwd=cwd,
                                     start_new_session=True)
        if log:
            out.close()

    @property
    def pid(self) -> int:
        return self.proc.pid

    def alive(self) -> bool:
        return self.proc.poll() is None

    def wait(self, timeout: float) -> int:
        return self.proc.wait(timeout)

    def stop(self, sig=signal.SIGTERM, timeout: float = 15) -> None:
        if self.proc.poll() is not None:
            return
        try:
            os.kill(self.proc.pid, sig)
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        except ProcessLookupError:
            pass


class Services:
    def __init__(self, workdir: Path, application_name: str = "Velnor"):
        self.workdir = workdir
        self.name = application_name
        self.velnorserv: Process | None = None
        self.launcher: Process | None = None

    def start_velnorserv(self) -> None:
        self.velnorserv = Process([str(bin_dir() / "Velnorserv")], log=self.workdir / "velnorserv.out")
        wait_for(lambda: Path("/run/Velnorserv.service.pid").exists() or not self.velnorserv.alive(), 20,
                 "Velnorserv's pidfile")
        assert self.velnorserv.alive(), (self.workdir / "velnorserv.out").read_text(errors="replace")

    def start_launcher(self, data_root: Path | None = None) -> None:
        """data_root: the requesting user's data folder when it is not the default one."""
        extra = ["--data-root", str(data_root)] if data_root else []
        self.launcher = Process([str(bin_dir() / "ovpn-launcher"), *extra, self.name],
                                log=self.workdir / "launcher.out")
        pidfile = Path(f"/run/OpenVPNServiceInteractive@{self.name}.service.pid")
        wait_for(lambda: pidfile.exists() or not self.launcher.alive(), 20, "the launcher's pidfile")
        assert self.launcher.alive(), (self.workdir / "launcher.out").read_text(errors="replace")

    def stop(self) -> None:
        for p in (self.velnorserv, self.launcher):
            if p:
                p.stop()


def openvpn_pids_here() -> list[int]:
    """OpenVPN processes in this test's network namespace."""
    mine = os.readlink("/proc/self/ns/net")
    pids = []
    for d in Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            if (d / "comm").read_text().strip() == "openvpn" and os.readlink(d / "ns" / "net") == mine:
                pids.append(int(d.name))
        except OSError:
            pass
    return pids


def children_of(pid: int) -> list[int]:
    out = []
    for d in Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            stat = (d / "stat").read_text()
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            if ppid == pid:
                out.append(int(d.name))
        except (OSError, ValueError, IndexError):
            pass
    return out


class Client:
    """One user's Dravik: its own home, data folder, runtime folder and log."""

    def __init__(self, workdir: Path, display: Display, servers: list[dict] | None = None,
                 general: dict | None = None):
        self.workdir = workdir
        self.display = display
        self.home = workdir / "home"
        self.data = workdir / "data"
        self.runtime = workdir / "runtime"
        for d in (self.home, self.data, self.runtime):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime.chmod(0o700)
        self.folder = self.data / "Quenlar" / "Dravik"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.log_file = self.folder / "Dravik.log"
        self.write_config(servers or [{"name": "Lab", "servername": "172.30.0.2", "checkip": "172.30.0.2",
                                       "username": "labuser@labaccount", "version": "1"}],
                          {"extended_logging": "1", "lastSelectedServer": "Lab", **(general or {})})
        self.proc: Process | None = None
        self._seen = 0

    def write_config(self, servers: list[dict], general: dict) -> None:
        lines = ["[GENERAL]"] + [f"{k}={v}" for k, v in general.items()]
        for i, s in enumerate(servers):
            lines.append(f"[SERVER{s.get('slot', i)}]")
            lines += [f"{k}={v}" for k, v in s.items() if k != "slot"]
        (self.folder / "Dravik.INI").write_text("\r\n".join(lines) + "\r\n")

    def env(self, extra: dict | None = None) -> dict:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "DBUS_"))}
        env.update(self.display.env())
        env.update({"HOME": str(self.home), "XDG_DATA_HOME": str(self.data),
                    "XDG_RUNTIME_DIR": str(self.runtime), "QT_QPA_PLATFORM": "xcb",
                    "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        env.update(extra or {})
        return env

    def start(self, *args: str, name: str = "dravik", program: Path | None = None,
              env: dict | None = None) -> Process:
        """program: another copy of the program (its folder is the program folder);
        env: further environment (the accessibility bus)."""
        p = Process([str(program or bin_dir() / "Dravik"), *args], env=self.env(env),
                    log=self.workdir / f"{name}.out", cwd=str(self.workdir))
        if name == "dravik":
            self.proc = p
        return p

    # ---- the log ----
    def log_text(self) -> str:
        try:
            return self.log_file.read_bytes().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def log_lines(self) -> list[str]:
        return [line for line in self.log_text().split("\r\n") if line]

    def wait_log(self, pattern: str, timeout: float = 30) -> str:
        rx = re.compile(pattern)

        def find():
            for line in self.log_lines():
                if rx.search(line):
                    return line
            if self.proc and not self.proc.alive() and not any(rx.search(l) for l in self.log_lines()):
                raise AssertionError(f"Dravik ended before the log showed {pattern!r}:\n" + self.log_text())
            return None
        return wait_for(find, timeout, f"log line {pattern!r}")

    def main_window(self, timeout: float = 30) -> str:
        return self.display.wait_window(r"^Dravik V3\.9 R0\.10$", timeout)

    def stop(self) -> None:
        """SIGTERM asks for the orderly close; a client that does not end is killed."""
        if self.proc:
            self.proc.stop(signal.SIGTERM, timeout=20)


# ---------------------------------------------------------------------------
# The accessibility bus: a session bus of the test's own, on which the AT-SPI
# bus launcher and registry are started on demand, as a desktop session has them.

ATSPI_TREE = Path(__file__).resolve().parent / "atspi_tree.py"


def alive_pid(pid: int) -> bool:
    """The process exists and is no zombie."""
    try:
        return (Path(f"/proc/{pid}") / "stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def descendants_of(pid: int) -> list[int]:
    out = []
    for child in children_of(pid):
        out += descendants_of(child) + [child]
    return out


class AccessibilityBus:
    def __init__(self, workdir: Path, display: Display):
        self.runtime = workdir / "a11y-runtime"
        self.runtime.mkdir(parents=True, exist_ok=True)
        self.runtime.chmod(0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(workdir),
               "XDG_RUNTIME_DIR": str(self.runtime), **display.env()}
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("the session bus did not start")

    def env(self) -> dict:
        """What the client needs to publish its accessibility tree on this bus."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def tree(self, app_name: str, window_regex: str | None = None) -> dict | None:
        """The application's accessibility tree, or None while it is not registered;
        window_regex: only the tree of its first window whose name matches."""
        env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.address,
               "XDG_RUNTIME_DIR": str(self.runtime)}
        argv = ["/usr/bin/python3", str(ATSPI_TREE), app_name] + ([window_regex] if window_regex else [])
        r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
        if r.returncode == 3:
            return None
        if r.returncode != 0:
            raise RuntimeError(f"reading the accessibility tree failed ({r.returncode}): {r.stderr}")
        import json
        return json.loads(r.stdout)

    def wait_control(self, app_name: str, role: str, name: str, timeout: float = 60) -> dict:
        """The one control of the role whose accessible name is name, once it is on
        the screen (a node of tree() with extents)."""
        def find():
            tree = self.tree(app_name)
            if tree is None:
                return None
            found = [n for n in accessible_nodes(tree) if n["role"] == role and n["name"] == name]
            if len(found) > 1:
                raise AssertionError(f"{len(found)} controls {role} {name!r}: {found}")
            return found[0] if found and found[0].get("extents") else None
        return wait_for(find, timeout, f"{role} {name!r} in the accessibility tree", step=0.5)

    def stop(self) -> None:
        """The bus and what it started (bus launcher, accessibility bus, registry), by PID."""
        pids = descendants_of(self.proc.pid)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        stop_process(self.proc)
        deadline = time.monotonic() + 5
        for pid in pids:
            while alive_pid(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.proc.stdout:
            self.proc.stdout.close()


def accessible_nodes(tree: dict):
    """A tree() node and everything below it, depth first."""
    yield tree
    for child in tree["children"]:
        yield from accessible_nodes(child)


def atspi_unavailable() -> str | None:
    """Why AT-SPI cannot be read here, or None."""
    for tool in ("/usr/bin/dbus-daemon", "/usr/libexec/at-spi-bus-launcher"):
        if not Path(tool).exists():
            return f"{tool} is missing (scripts/install-deps.sh installs it)"
    r = subprocess.run(["/usr/bin/python3", "-c",
                        "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return "the Atspi introspection data is missing (gir1.2-atspi-2.0, python3-gi): " + r.stderr.strip()
    return None
