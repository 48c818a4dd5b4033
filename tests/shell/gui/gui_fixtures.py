"""Fixtures shared by the client's GUI tests (tests/shell/gui) and the
end-to-end tests against the lab (tests/browser/e2e): a conftest imports them
by name. Each conftest defines its own session fixture `system`."""
import pytest

import dvgui


@pytest.fixture(scope="session")
def display(system):
    d = dvgui.Display()
    yield d
    d.stop()


@pytest.fixture
def a11y(display, tmp_path):
    """An accessibility bus of the test's own (skipped where AT-SPI is missing)."""
    why = dvgui.atspi_unavailable()
    if why:
        pytest.skip(why)
    bus = dvgui.AccessibilityBus(tmp_path, display)
    yield bus
    bus.stop()
