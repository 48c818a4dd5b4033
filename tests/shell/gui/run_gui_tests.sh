#!/bin/sh
# Runs the client's GUI tests inside private mount and network namespaces (see
# dvgui.py). Arguments go to pytest.
set -e
here=$(cd "$(dirname "$0")" && pwd)
export DV_GUI_NAMESPACES=1 PYTHONDONTWRITEBYTECODE=1
exec unshare --mount --net --propagation private \
    /usr/bin/python3 "$here/../../pytest_ctest.py" "$here" "$@"
