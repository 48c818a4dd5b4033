"""Runs one simulator: python3 -m sim <name> --lab lab/run/lab.json (cwd: lab/)."""
from __future__ import annotations

import argparse
import json
import signal
import sys
import threading
import traceback
from pathlib import Path

from sim import load


class Context:
    """What a simulator gets besides lab.json: a stop flag and a ready signal."""

    def __init__(self, name: str, run_dir: Path):
        self.name = name
        self.stopping = threading.Event()
        self._ready_file = run_dir / "state" / f"sim-{name}.ready"
        self._ready_file.unlink(missing_ok=True)

    def ready(self) -> None:
        self._ready_file.write_text("ready\n")

    def log(self, msg: str) -> None:
        print(f"sim-{self.name}: {msg}", flush=True)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("name")
    ap.add_argument("--lab", required=True)
    args = ap.parse_args()
    lab = json.loads(Path(args.lab).read_text())
    ctx = Context(args.name, Path(lab["run_dir"]))
    signal.signal(signal.SIGTERM, lambda *_: ctx.stopping.set())
    signal.signal(signal.SIGINT, lambda *_: ctx.stopping.set())
    try:
        load(args.name).run(lab, ctx)
    except Exception:
        traceback.print_exc()
        ctx.log("crashed")
        return 2
    ctx.log("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
