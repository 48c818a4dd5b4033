"""One end-to-end run against the network lab: Velnorserv and the launcher,
a client data folder with the lab's server and OpenVPN configuration, the real
Dravik under Xvfb, and what a test needs to drive and watch it: the embedded
browser through its debugging port (cdp.py), native windows through xdotool,
the client log and the lab's record of requests."""
from __future__ import annotations

import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import cdp
import dvgui

MAIN = r"^Dravik V3\.9 R0\.10$"
MESSAGE = r"^Message from Dravik$"
# The key of the scrambled configuration values (application.inc's default).
SCRAMBLE_KEY = "Kv7#pLq2!Zr9m\u00e9Xw4"


def scramble(text: str, key: str = SCRAMBLE_KEY) -> str:
    return "".join(f"{ord(c) ^ ord(key[i % len(key)]):03d}" for i, c in enumerate(text))


def qt_pem(path: str) -> str:
    """A PEM file as the browser's certificates are written: base64 in lines of
    64 characters, LF line ends."""
    text = Path(path).read_text()
    out = []
    for m in re.finditer(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", text, re.S):
        b64 = "".join(m.group(1).split())
        out.append("-----BEGIN CERTIFICATE-----\n" +
                   "".join(b64[i:i + 64] + "\n" for i in range(0, len(b64), 64)) +
                   "-----END CERTIFICATE-----\n")
    return "".join(out)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LabRun:
    def __init__(self, workdir: Path, display: dvgui.Display, lab):
        self.workdir = workdir
        self.display = display
        self.lab = lab
        self.info = lab.lab
        self.services = dvgui.Services(workdir)
        self.client: dvgui.Client | None = None
        self.browser: cdp.Cdp | None = None
        self.debug_port = 0
        self.since = lab.last_seq()

    # ---- set-up ----
    def server(self, version: str = "1", port_index: int = 2, trusted: bool = False, **extra) -> dict:
        """The lab's server entry; trusted stores the portal certificate as trusted."""
        entry = {"name": "Lab", "servername": self.info["server"], "checkip": self.info["server"],
                 "username": self.info["accounts"]["valid"]["user"], "serverfile": "lab.ovpn",
                 "webport": "443", "version": version}
        if trusted:
            entry["Cert"] = scramble(qt_pem(self.info["paths"]["server_cert"]))
            entry["CA"] = scramble(qt_pem(self.info["paths"]["ca"]))
        entry.update(extra)
        self._port_index = port_index
        return entry

    def start(self, server: dict, general: dict | None = None, args: tuple = (), program: Path | None = None,
              services: bool = True, wait_started: bool = True, env: dict | None = None):
        """wait_started: return once the start-up is through (a message it shows must be answered first).
        env: further environment of the client (the accessibility bus)."""
        settings = {"extended_logging": "1", "lastSelectedServer": server["name"], "port": str(self._port_index),
                    "port_choice": "0", **(general or {})}
        if self.client is None:
            self.client = dvgui.Client(self.workdir, self.display, [server], settings)
            config = self.client.folder / "ovpn" / "config"
            config.mkdir(parents=True, exist_ok=True)
            (self.client.folder / "ovpn" / "log").mkdir(parents=True, exist_ok=True)
            shutil.copy(self.info["paths"]["ovpn_inline"], config / "lab.ovpn")
        if services and not self.services.velnorserv:
            self.services.start_velnorserv()
            self.services.start_launcher(data_root=self.client.folder)
        self.debug_port = free_port()
        self.client.start(*args, f"d:{self.debug_port}", program=program, env=env)
        if wait_started:
            self.client.wait_log(r"START: \[TimerStart\], started", 60)
        return self.client

    def page(self) -> cdp.Cdp:
        if self.browser is None:
            self.browser = cdp.Cdp(self.debug_port, timeout=30)
        return self.browser

    # ---- watching ----
    def wait_log(self, pattern: str, timeout: float = 60) -> str:
        return self.client.wait_log(pattern, timeout)

    def log_after(self, first: str, then: str, timeout: float = 60) -> str:
        """A line matching then that comes after a line matching first."""
        rx1, rx2 = re.compile(first), re.compile(then)

        def find():
            seen = False
            for line in self.client.log_lines():
                if not seen and rx1.search(line):
                    seen = True
                elif seen and rx2.search(line):
                    return line
            return None
        return dvgui.wait_for(find, timeout, f"{then!r} after {first!r}")

    def records(self, kind: str) -> list[dict]:
        return self.lab.records(kind, self.since)

    def wait_record(self, kind: str, pred=None, timeout: float = 30) -> dict:
        return self.lab.wait_for(kind, pred, self.since, timeout)

    def dismiss_message(self, text_part: str, timeout: float = 60) -> None:
        """The message window shows text_part (its log line); OK closes it."""
        self.wait_log(r"MESSAGE: .*" + re.escape(text_part), timeout)
        window = self.display.wait_window(MESSAGE, timeout)
        self.display.key(window, "Return")
        self.display.wait_no_window(MESSAGE, 20)

    def tunnel_addresses(self) -> list[str]:
        out = subprocess.run([dvgui.IP, "-4", "-o", "addr", "show", "dev", "velnor-tap0"], capture_output=True,
                             text=True).stdout
        return re.findall(r"inet (\S+)", out)

    def openvpn_children(self) -> list[int]:
        if not self.services.launcher:
            return []
        return [p for p in dvgui.children_of(self.services.launcher.pid) if _comm(p) == "openvpn"]

    # ---- the end ----
    def exit_program(self) -> int:
        """The "Exit program" button (Alt+X); the client's return code."""
        self.display.key(self.client.main_window(), "alt+x")
        return self.client.proc.wait(60)

    def stop(self) -> None:
        if self.browser:
            self.browser.close()
        if self.client:
            self.client.stop()
        self.services.stop()


def _comm(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""
