"""lab/lock, the lock every user of the network lab holds: it waits for another
holder (flock(1) by hand, another checkout's run), gives up after its time limit,
lets a command through whose ancestor holds the lock, and does not leave the
lock behind with a process the command started."""
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

LOCK = Path(__file__).resolve().parents[2] / "lab" / "lock"


@pytest.fixture
def lock_file(tmp_path):
    return str(tmp_path / "lab.lock")


def hold(lock_file, seconds):
    """flock(1) holding the lock in another process; returns it once it holds."""
    p = subprocess.Popen(["flock", lock_file, "sh", "-c", f"echo held; exec sleep {seconds}"],
                         stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "held"
    return p


def free(lock_file) -> bool:
    return subprocess.run(["flock", "-n", lock_file, "true"]).returncode == 0


def lab_lock(lock_file, *cmd, timeout=30):
    return ["/usr/bin/python3", str(LOCK), "--lock-file", lock_file, "--timeout", str(timeout), "--", *cmd]


def test_waits_for_another_holder_then_runs(lock_file, tmp_path):
    holder = hold(lock_file, 2)
    try:
        t0 = time.monotonic()
        p = subprocess.run(lab_lock(lock_file, "sh", "-c", "echo ran"), capture_output=True, text=True, timeout=60)
        waited = time.monotonic() - t0
    finally:
        holder.kill()
        holder.wait()
    assert p.returncode == 0, p.stderr
    assert p.stdout == "ran\n"
    assert f"waiting for the lab lock held by pid {holder.pid}" in p.stderr
    assert "holding the lab lock" in p.stderr
    assert waited >= 1.0


def test_gives_up_after_its_time_limit_without_running_the_command(lock_file, tmp_path):
    marker = tmp_path / "ran"
    holder = hold(lock_file, 60)
    try:
        p = subprocess.run(lab_lock(lock_file, "touch", str(marker), timeout=1), capture_output=True, text=True,
                           timeout=60)
    finally:
        holder.kill()
        holder.wait()
    assert p.returncode == 75
    assert "gave up after 1 s waiting for the lab lock" in p.stderr
    assert f"still held by pid {holder.pid}" in p.stderr
    assert not marker.exists()


@pytest.mark.parametrize("outer", [
    pytest.param(lambda f, inner: ["flock", f, *inner], id="flock-by-hand"),
    pytest.param(lambda f, inner: lab_lock(f, *inner), id="lab-lock-nested"),
])
def test_holder_among_the_ancestors_lets_the_command_through(lock_file, outer):
    inner = lab_lock(lock_file, "echo", "ran", timeout=5)
    t0 = time.monotonic()
    p = subprocess.run(outer(lock_file, inner), capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert p.stdout == "ran\n"
    assert "which this process runs under" in p.stderr
    assert time.monotonic() - t0 < 5


def test_held_while_the_command_runs_and_not_by_what_it_leaves_behind(lock_file):
    p = subprocess.Popen(lab_lock(lock_file, "sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!; sleep 1"),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    left_behind = int(p.stdout.readline())
    try:
        assert not free(lock_file)
        assert p.wait(timeout=30) == 0
        # The background sleep still runs: it must not hold the lock.
        assert os.path.exists(f"/proc/{left_behind}")
        assert free(lock_file)
    finally:
        p.kill()
        p.wait()
        os.kill(left_behind, signal.SIGKILL)


@pytest.mark.parametrize("status", [0, 3])
def test_passes_on_the_command_status(lock_file, status):
    assert subprocess.run(lab_lock(lock_file, "sh", "-c", f"exit {status}"),
                          stderr=subprocess.DEVNULL).returncode == status
