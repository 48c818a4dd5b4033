"""Device simulators of the lab, one module per simulator.

A simulator module defines:

    NAMESPACE = "dev"            key of lab.json "namespaces" it runs in ("srv" or "dev")
    def describe(lab) -> dict    its entry in lab.json "simulators" (addresses, ports, ...)
    def run(lab, ctx) -> None    serve until ctx.stopping is set; call ctx.ready() once
                                 every socket is bound (lab/up waits for it)
and optionally
    def prepare(lab) -> None     network set-up in the root namespace before start
                                 (e.g. `ip -n dvlab-dev link add ...`); runs as root
    def cleanup(lab) -> None     undo what prepare did outside the lab namespaces

lab/up starts each simulator listed in SIMULATORS as its own process
(`python3 -m sim <name> --lab lab/run/lab.json`, pidfile run/pids/sim-<name>.pid,
log run/logs/sim-<name>.log); lab/down stops it by PID. Add a module and its
name here; nothing else needs to change.

Shared pieces: control_server.ControlSocket (a simulator's control socket,
JSON lines), control_client.ControlClient (the tests' side of it),
tcp_service (a TCP listener, one bounded thread per connection).
"""
from __future__ import annotations

import importlib

SIMULATORS = ["echo", "bridge_partner", "update_service", "usbip_server", "serial_device", "devconfig_routers"]


def load(name: str):
    if name not in SIMULATORS:
        raise KeyError(f"unknown simulator {name!r}; known: {', '.join(SIMULATORS)}")
    return importlib.import_module(f"sim.{name}")
