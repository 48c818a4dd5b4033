"""Fixtures of the client's GUI tests (see dvgui.py)."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.dont_write_bytecode = True

import dvgui  # noqa: E402
from gui_fixtures import a11y, display  # noqa: E402,F401


@pytest.fixture(scope="session")
def system():
    s = dvgui.PrivateSystem()
    s.enter()
    s.register_services()
    yield s
    s.cleanup()


@pytest.fixture
def services(system, tmp_path):
    s = dvgui.Services(tmp_path)
    yield s
    s.stop()


@pytest.fixture
def client(display, tmp_path):
    c = dvgui.Client(tmp_path, display)
    yield c
    c.stop()

