#!/usr/bin/python3
"""Prints one application's accessibility tree as JSON, read over AT-SPI the way
a screen reader reads it: python3 atspi_tree.py APPLICATION-NAME [WINDOW-REGEX].
With WINDOW-REGEX only the first top-level window whose name matches it is
printed (exit 3 while there is none).

Runs as a process of its own because libatspi binds to the session bus named in
DBUS_SESSION_BUS_ADDRESS when it loads. Each node: role, name, description,
extents ([x, y, width, height] on the screen, where it is drawn; none
otherwise), tooltip-free children in order. Exit 3 when the application is not registered
(yet), 2 when AT-SPI cannot be loaded."""
import json
import re
import sys
import time

try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as e:
    print(f"AT-SPI is not available: {e}", file=sys.stderr)
    sys.exit(2)


def extents(acc):
    """Where a pointer clicks it: [x, y, width, height] in screen coordinates, or
    None for what has no place on the screen."""
    try:
        component = acc.get_component_iface()
        if component is None:
            return None
        r = component.get_extents(Atspi.CoordType.SCREEN)
    except GLib.Error:
        return None
    return [r.x, r.y, r.width, r.height] if r.width > 0 and r.height > 0 else None


def node(acc, depth):
    out = {"role": acc.get_role_name(), "name": acc.get_name() or "",
           "description": acc.get_description() or "", "extents": extents(acc), "children": []}
    if depth < 40:
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                out["children"].append(node(child, depth + 1))
    return out


def application(app_name):
    """The application, or None. The desktop's first answer may still be empty
    while libatspi fetches the registry's list, so it is asked a few times."""
    desktop = Atspi.get_desktop(0)
    for _ in range(20):
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == app_name:
                return app
        time.sleep(0.1)
    return None


def main(app_name, window_regex=None):
    app = application(app_name)
    if app is not None:
        if window_regex is None:
            print(json.dumps(node(app, 0)))
            return 0
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and re.search(window_regex, window.get_name() or ""):
                print(json.dumps(node(window, 0)))
                return 0
    return 3


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
