#!/usr/bin/python3
"""OpenVPN auth-user-pass-verify script of the lab servers (via-file).

Checks the user name and password in the file named by the last argument
against run/state/accounts.json (the VPN password of each account) and appends
one JSON line per attempt to run/state/vpn-auth.jsonl. Exit 0 accepts, 1 refuses.
"""
import json
import os
import sys
import time
from pathlib import Path

STATE = Path(__file__).resolve().parent.parent / "run" / "state"


def main() -> int:
    ok = False
    user = password = ""
    error = None
    try:
        lines = Path(sys.argv[-1]).read_text(encoding="utf-8", errors="replace").split("\n")
        user = lines[0] if lines else ""
        password = lines[1] if len(lines) > 1 else ""
        accounts = json.loads((STATE / "accounts.json").read_text())
        ok = any(a.get("user") == user and a.get("vpn_password") == password
                 for a in accounts.values() if isinstance(a, dict))
    except Exception as e:  # a broken table refuses everyone, with the reason logged
        error = f"{type(e).__name__}: {e}"
    entry = {"time": time.time(), "user": user, "password": password, "ok": ok,
             "remote": os.environ.get("untrusted_ip", ""), "remote_port": os.environ.get("untrusted_port", ""),
             "server_port": os.environ.get("local_port_1", ""), "dev": os.environ.get("dev", "")}
    if error:
        entry["error"] = error
    try:
        with open(STATE / "vpn-auth.jsonl", "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
    except OSError:
        pass
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
