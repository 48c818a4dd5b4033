"""Check for Updates in the real Dravik against the lab's update service over
HTTPS: the public channel up to date, the beta channel offers, the package is
downloaded and verified, installing is postponed; a wrong checksum deletes the
download and says so. The lab CA is trusted through a copy of the system's
certificate folder mounted in this run's private mount namespace."""
import hashlib
import shutil
import subprocess
from pathlib import Path

import pytest

import dvgui
from sim.update_service import UpdateControl

MESSAGE = r"^Message from Dravik$"
OFFER = r"^New Version$"
DOWNLOAD = r"^Download$"


@pytest.fixture
def lab_ca_trusted(lab, tmp_path):
    certs = tmp_path / "certs"
    shutil.copytree("/etc/ssl/certs", certs, symlinks=True)
    ca = lab.lab["paths"]["ca"]
    h = subprocess.run(["openssl", "x509", "-subject_hash", "-noout", "-in", ca], capture_output=True,
                       text=True, check=True).stdout.strip()
    shutil.copy(ca, certs / f"{h}.0")
    bundle = certs / "ca-certificates.crt"
    text = bundle.read_text() if bundle.exists() and not bundle.is_symlink() else ""
    if bundle.is_symlink():
        bundle.unlink()
    bundle.write_text(text + Path(ca).read_text())
    subprocess.run(["mount", "--bind", str(certs), "/etc/ssl/certs"], check=True)
    yield
    subprocess.run(["umount", "/etc/ssl/certs"], check=False)


@pytest.fixture
def updates(lab):
    with UpdateControl(lab.lab) as c:
        c.call(cmd="reset")
        yield c
        c.call(cmd="reset")


def check_for_updates(run):
    """Systeminformation (Alt+Y), then "Check for Updates" (third entry from the end)."""
    main = run.client.main_window()
    for _ in range(5):
        run.display.key(main, "alt+y")
        dvgui.time.sleep(0.5)
        for _ in range(3):
            run.display.xdotool("key", "Up")
        run.display.xdotool("key", "Return")
        try:
            return run.display.wait_window(OFFER, 15)
        except TimeoutError:
            run.display.xdotool("key", "Escape")
    raise AssertionError("no offer")


def downloaded(updates, since: int) -> bool:
    return any(r["kind"] == "download" for r in updates.call(cmd="records", since=since)["records"])


def start(run, updates):
    url = updates.call(cmd="status")["url"]
    return run.start(run.server(), {"UpdateServiceURL": url})


def test_beta_offer_downloaded_verified_and_postponed(run, updates, lab_ca_trusted):
    updates.call(cmd="set", beta={"status": "1"}, download={"size": 512 * 1024})
    client = start(run, updates)
    offer = check_for_updates(run)
    run.display.screenshot("update-offer")
    run.display.key(offer, "Return")  # "Yes"
    window = run.display.wait_window(DOWNLOAD, 20)
    dvgui.wait_for(lambda: downloaded(updates, 0), 60, "the package sent")
    dvgui.time.sleep(1)
    run.display.screenshot("update-download-finished")
    run.display.key(window, "Escape")  # the "OK" of a finished download
    question = run.display.wait_window(r"^Dravik$", 20)
    run.display.key(question, "Escape")  # "No": install later
    later = client.wait_log(r"MESSAGE: \[Information\], For later Installation, you'll find the Software here: ")
    info = run.display.wait_window(r"^Dravik$", 10)
    run.display.key(info, "Return")
    package = client.folder / "updates" / "3.9.1.0.setup_Dravik.deb"
    assert later.endswith(str(package))
    assert hashlib.sha256(package.read_bytes()).hexdigest() == updates.call(cmd="status")["sha256"]
    recs = updates.call(cmd="records", since=0)["records"]
    api = [r for r in recs if r["kind"] == "api"]
    assert [r["channel"] for r in api] == ["public", "beta"]
    assert api[0]["params"] == {"app": "Dravik", "appversion": "3.9.0.10"}
    assert "You already have the latest version." not in client.log_text()


def test_wrong_checksum_deletes_the_download(run, updates, lab_ca_trusted):
    updates.call(cmd="set", public={"status": "1", "checksum": "wrong"})
    client = start(run, updates)
    offer = check_for_updates(run)
    run.display.key(offer, "Return")
    window = run.display.wait_window(DOWNLOAD, 20)
    dvgui.wait_for(lambda: downloaded(updates, 0), 60, "the package sent")
    dvgui.time.sleep(1)
    run.display.key(window, "Escape")
    client.wait_log(r"MESSAGE: \[Error\], The downloaded file does not match the checksum of the Updateserver")
    run.dismiss_message("does not match")
    assert not (client.folder / "updates" / "3.9.1.0.setup_Dravik.deb").exists()
    # The public channel offered: the beta channel is not asked.
    assert [r["channel"] for r in updates.call(cmd="records", since=0)["records"] if r["kind"] == "api"] == \
        ["public"]
