"""Virtual COM over LAN end to end: the real Dravik creates the COM link at
start-up, choosing the device in the portal connects channel 1 to the lab's
serial device through the tunnel, a plain serial program (pyserial) on the link
talks to the device in frames and gets the echo, DTR follows open and close,
the device's line states reach the client, and the device closing the
connection brings the release datagram and "not connected"."""
import re
import subprocess
import sys
from pathlib import Path

import devicelab as dl
import dvgui

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "lab"))
from sim.serial_device import SerialControl  # noqa: E402

VCOM = {"VCOM1_inactive": "0", "VCOM1_name": "COM5", "VCOM1_port": "7001", "VCOM2_present": "0",
        "VCOM2_inactive": "1", "ApplDebug": "1"}
PYSERIAL = """
import serial, sys, time
p = serial.Serial(sys.argv[1], 9600, timeout=10)
p.write(b'dvt-serial-1')
sys.stdout.write(p.read(12).decode())
time.sleep(0.5)
p.close()
"""


def frames(dev, since=0):
    return [r for r in dev.received(since) if r["kind"] == "frame" and r["channel"] == 1]


def test_serial_program_talks_to_the_device(run):
    with SerialControl(run.info) as dev:
        dev.call(cmd="reset")
        dev.call(cmd="set", channel=1, echo=True)
        dl.login(run, "1", VCOM)
        link = run.wait_log(r"VCOM: \[OpenVCOM_Port\], \S+/vcom/COM5").split("], ", 1)[1].split()[0]
        assert Path(link).is_symlink() and Path(link).exists()
        run.wait_log(r"VCOM: Create Port:COM5")

        since = dev.call(cmd="status")["last"]
        dl.submit(run, "connect")
        run.wait_log(r"TCP1: Connected to:10\.77\.0\.1", 60)
        udp = [r["hex"] for r in dev.received(since) if r["kind"] == "udp" and r["channel"] == 1]
        assert udp[:3] == ["42", "5401", "4301"]

        out = subprocess.run(["/usr/bin/python3", "-c", PYSERIAL, link], capture_output=True, text=True,
                             timeout=60)
        assert out.returncode == 0, out.stderr
        assert out.stdout == "dvt-serial-1"

        def signals():
            got = frames(dev, since)
            lines = [f["signal"] for f in got if f["length"] == 0]
            return (got, lines) if lines[-2:] == [1, 0] and len(lines) >= 5 else None
        got, lines = dvgui.wait_for(signals, 20, "DTR and RTS off after the close")
        # Connected: both off; opened: DTR, then RTS on; closed: DTR, then RTS off.
        assert lines == [0, 2, 3, 1, 0]
        data = b"".join(bytes.fromhex(f["hex"]) for f in got if f["length"])
        assert data == b"dvt-serial-1"
        assert all(f["signal"] == 3 for f in got if f["length"])

        dev.call(cmd="lines", channel=1, sequence=[7, 2])
        run.wait_log(r"VCOM: COM1 lines CTS:1 DSR:1 DCD:1")
        run.wait_log(r"VCOM: COM1 lines CTS:0 DSR:1 DCD:0")

        mark = dev.call(cmd="status")["last"]
        dev.call(cmd="close", channel=1)
        run.wait_log(r"TCP1: DisConnected from:10\.77\.0\.1", 30)
        release = dvgui.wait_for(
            lambda: [r for r in dev.received(mark) if r["kind"] == "udp" and r["channel"] == 1
                     and r["hex"] == "4300"], 15, "the release datagram")
        assert release
        assert run.client.proc.alive()
        assert not re.search(r"MESSAGE: \[Error\]", run.client.log_text())
