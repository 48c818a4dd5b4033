"""A lab test session (labctl.LabSession: lab/up, the lab, lab/down) waits while
another process holds the machine-wide lab lock, says for whom it waits, and
uses the lab once that holder lets go. Real lab, real lock file; root."""
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

LAB = Path(__file__).resolve().parents[2] / "lab"
sys.path.insert(0, str(LAB))
sys.dont_write_bytecode = True

from dvlab.lablock import LOCK_FILE, ancestors, lock_holders  # noqa: E402

SESSION = f"""
import json, sys
sys.path.insert(0, {str(LAB)!r})
import labctl
with labctl.LabSession() as s:
    print(json.dumps(s.health()))
"""
HOLD_SECONDS = 3


def test_a_session_waits_for_another_holder_then_uses_the_lab():
    if os.geteuid() != 0:
        pytest.skip("the network lab needs root")
    if set(lock_holders(LOCK_FILE)) & set(ancestors()):
        pytest.skip("this run holds the lab lock itself (flock around ctest): no other holder can be shown")
    # Another holder: lab/lock around a sleep (it waits its turn if someone else uses the lab).
    holder = subprocess.Popen([str(LAB / "lock"), "--", "sh", "-c", f"echo held; exec sleep {HOLD_SECONDS}"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        t0 = time.monotonic()
        p = subprocess.run(["/usr/bin/python3", "-c", SESSION], capture_output=True, text=True, timeout=300)
        took = time.monotonic() - t0
        assert holder.wait(timeout=30) == 0
    finally:
        if holder.poll() is None:
            holder.terminate()
            holder.wait()
    assert p.returncode == 0, p.stderr
    assert f"waiting for the lab lock held by pid {holder.pid}" in p.stderr, p.stderr
    assert p.stderr.index("waiting for the lab lock") < p.stderr.index("holding the lab lock"), p.stderr
    assert '"ok": true' in p.stdout, p.stdout
    assert took >= HOLD_SECONDS - 1
