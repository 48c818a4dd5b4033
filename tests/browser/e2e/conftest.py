"""Fixtures of the end-to-end tests against the network lab (see dvlabclient.py)."""
import sys
from pathlib import Path

import pytest

here = Path(__file__).resolve().parent
top = here.parents[2]
sys.path.insert(0, str(here))
sys.path.insert(0, str(top / "tests" / "shell" / "gui"))
sys.path.insert(0, str(top / "lab"))
sys.dont_write_bytecode = True

import dvgui  # noqa: E402
import dvlabclient  # noqa: E402
from gui_fixtures import a11y, display  # noqa: E402,F401
import labctl  # noqa: E402
from dvlab.lablock import LabLock  # noqa: E402


@pytest.fixture(scope="session")
def system():
    s = dvgui.PrivateSystem(own_network=False)
    s.enter()
    s.register_services()
    yield s
    s.cleanup()


@pytest.fixture(scope="session")
def lab_lock():
    """The machine-wide lab lock for the session (run_lab_tests.sh holds it already:
    then this runs under it)."""
    with LabLock():
        yield


@pytest.fixture
def lab(system, lab_lock):
    client = labctl.LabClient()
    client.check_healthy()
    client.reset()
    yield client
    client.reset()


@pytest.fixture
def run(lab, display, tmp_path):
    r = dvlabclient.LabRun(tmp_path, display, lab)
    yield r
    r.stop()
