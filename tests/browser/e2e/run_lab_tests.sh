#!/bin/sh
# Runs the end-to-end tests of the portal browser and the connection state
# machine against the network lab: the real Dravik under Xvfb with the real
# Velnorserv, ovpn-launcher and OpenVPN. The client lives in the root network
# namespace as the lab expects; service registrations, pidfiles and the
# launcher's socket exist only in a private mount namespace of the run (see
# tests/shell/gui/dvgui.py). The lab is brought up first (lab/up needs the
# host's /run) and down again at the end when this run started it. The whole
# run holds the machine-wide lab lock (lab/lock), waiting while another run or
# checkout uses the lab.
# Arguments go to pytest.
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
if [ "${1:-}" != "--lab-locked" ]; then
    exec "$top/lab/lock" -- "$0" --lab-locked "$@"
fi
shift
lab_was_up=0
if [ -f "$top/lab/run/lab.json" ] && "$top/lab/ctl" status >/dev/null 2>&1; then
    lab_was_up=1
fi
"$top/lab/up" >/dev/null 2>&1 || { "$top/lab/up"; exit 1; }
rc=0
DV_GUI_NAMESPACES=1 PYTHONDONTWRITEBYTECODE=1 \
    unshare --mount --propagation private \
    /usr/bin/python3 "$top/tests/pytest_ctest.py" "$here" "$@" || rc=$?
if [ $lab_was_up -eq 0 ]; then
    "$top/lab/down" >/dev/null 2>&1 || true
fi
exit $rc
