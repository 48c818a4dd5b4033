"""The answers of getinfo.php and setinfo.php, driven by a scenario a test sets.

An answer is "<code>:<payload>\\r\\n" as text/plain, unless the scenario says
otherwise (raw body, content type, HTTP status, delay, dropped connection).

Scenario document (POST /scenario):
    {"name": <preset>,                      required, one of PRESETS
     "device": {...},                       overrides of the device values (config.DEFAULT_DEVICE)
     "code": int,                           the "error" preset's code (0, -1 or -2; default -1)
     "delay_ms": int,                       delay of every getinfo answer ("slow": default 7000)
     "content_type": str,                   content type of every getinfo answer
     "body": str,                           raw body of every getinfo answer ("garbage")
     "answers": {<command>: <answer>},      per-command overrides, also for "setinfo"
     "queue": [{"cmd": <command>|"*", ...answer}]}  one-shot answers, used first, in order
Commands: extrainfo, device, device_lanroutes, device_usb, setinfo, other.
Hostile presets (answers a client must refuse without adding a route):
"bad-address", "bad-gateway", "bad-mask", "bad-filter" (as connected, with
the values of HOSTILE_DEVICES), "empty" (an empty body), "huge" (code 1 and 1 MB of payload in
1000 values), "oversize" (code 1 and 2 MiB in one value);
"json" gives the connected answers with a non-text content type.
Answer fields: code, payload, body, content_type, http_status, delay_ms, drop (bool).
"""
from __future__ import annotations

import copy
import threading

from . import config

PRESETS = ("no-device", "connected", "gone", "error", "garbage", "json", "slow", "http-error", "drop",
           "bad-address", "bad-gateway", "bad-mask", "bad-filter", "empty", "huge",
           "oversize")
COMMANDS = ("extrainfo", "device", "device_lanroutes", "device_usb", "setinfo", "other")
GETINFO_COMMANDS = COMMANDS[:4] + ("other",)
ANSWER_FIELDS = {"code": int, "payload": str, "body": str, "content_type": str, "http_status": int,
                 "delay_ms": int, "drop": bool}
SCENARIO_FIELDS = {"name", "device", "code", "delay_ms", "content_type", "body", "answers", "queue"}
GARBAGE_BODY = "<html><body>Bad gateway</body></html>\r\n"
SLOW_DEFAULT_MS = 7000
# Device values of a hostile portal, per preset: under "bad-*" but
# "bad-filter" every route it describes has one part that is no dotted IPv4
# address or prefix mask (the device's own /32 route takes no mask from it).
HOSTILE_DEVICES = {
    # destinations with shell text after them
    "bad-address": {"device_ip": "10.0.2.2; reboot", "network": "10.77.0.0 && reboot",
                    "address": "10.77.0.0 && reboot", "lan_ip": "10.77.0.1; reboot",
                    "extended_routes": [["10.78.0.0;reboot", "255.255.255.0", "10.0.1.1"]]},
    # gateways out of range
    "bad-gateway": {"server_ip": "300.1.1.1", "extended_routes": [["10.78.0.0", "255.255.255.0", "10.0.1.256"]]},
    # masks that are no prefix
    "bad-mask": {"netmask": "255.0.255.0", "extended_routes": [["10.78.0.0", "255.255.0.255", "10.0.1.1"]]},
    # valid routes, and a bridge filter text with service commands behind line breaks
    "bad-filter": {"filter_text": "lab\r\nroute add 10.99.0.0 mask 255.255.255.0 10.0.1.1\r\nversion"},
}
# 1 MB of payload: 1000 values, none of them an address; and 2 MiB in one
# value, more than a client should read.
HUGE_PAYLOAD = ("x" * 999 + ",") * 999 + "x" * 1000
OVERSIZE_PAYLOAD = "x" * (2 << 20)


def command_of(query: dict) -> str:
    if query.get("extrainfo") == "1":
        return "extrainfo"
    info = query.get("info", "")
    if info in ("device", "device_lanroutes", "device_usb"):
        return info
    return "other"


def _check_answer(ans, where: str) -> dict:
    if not isinstance(ans, dict):
        raise ValueError(f"{where}: an answer must be an object")
    for k, v in ans.items():
        if k == "cmd":
            continue
        t = ANSWER_FIELDS.get(k)
        if t is None:
            raise ValueError(f"{where}: unknown answer field {k!r} (known: {', '.join(ANSWER_FIELDS)})")
        if not isinstance(v, t) or (t is int and isinstance(v, bool)):
            raise ValueError(f"{where}: {k} must be {t.__name__}")
    if not 0 <= ans.get("delay_ms", 0) <= 120000:
        raise ValueError(f"{where}: delay_ms must be 0..120000")
    if not 100 <= ans.get("http_status", 200) <= 599:
        raise ValueError(f"{where}: http_status must be 100..599")
    return dict(ans)


def validate(sc) -> dict:
    """A checked copy of a scenario document; ValueError says what is wrong."""
    if not isinstance(sc, dict):
        raise ValueError("a scenario must be a JSON object")
    unknown = set(sc) - SCENARIO_FIELDS
    if unknown:
        raise ValueError(f"unknown scenario fields: {', '.join(sorted(unknown))}")
    name = sc.get("name")
    if name not in PRESETS:
        raise ValueError(f"unknown scenario {name!r}; presets: {', '.join(PRESETS)}")
    out = {"name": name}
    dev = sc.get("device", {})
    if not isinstance(dev, dict):
        raise ValueError("device must be an object")
    bad = set(dev) - set(config.DEFAULT_DEVICE)
    if bad:
        raise ValueError(f"unknown device fields: {', '.join(sorted(bad))}")
    for k, v in dev.items():
        if k == "extended_routes":
            if not (isinstance(v, list) and all(isinstance(r, list) and all(isinstance(x, str) for x in r) for r in v)):
                raise ValueError("extended_routes must be a list of [network, mask, gateway] string lists")
        elif k in ("client_ip", "route_count") and v is None:
            pass
        elif not isinstance(v, str):
            raise ValueError(f"device.{k} must be a string")
    out["device"] = copy.deepcopy(dev)
    if "code" in sc:
        if not isinstance(sc["code"], int) or isinstance(sc["code"], bool):
            raise ValueError("code must be an integer")
        out["code"] = sc["code"]
    for k, t in (("delay_ms", int), ("content_type", str), ("body", str)):
        if k in sc:
            _check_answer({k: sc[k]}, k)
            out[k] = sc[k]
    answers = sc.get("answers", {})
    if not isinstance(answers, dict):
        raise ValueError("answers must be an object")
    out["answers"] = {}
    for cmd, ans in answers.items():
        if cmd not in COMMANDS:
            raise ValueError(f"answers: unknown command {cmd!r} (known: {', '.join(COMMANDS)})")
        out["answers"][cmd] = _check_answer(ans, f"answers.{cmd}")
    queue = sc.get("queue", [])
    if not isinstance(queue, list):
        raise ValueError("queue must be a list")
    out["queue"] = []
    for i, ans in enumerate(queue):
        a = _check_answer(ans, f"queue[{i}]")
        if a.get("cmd", "*") not in COMMANDS + ("*",):
            raise ValueError(f"queue[{i}]: unknown command {a.get('cmd')!r}")
        a.setdefault("cmd", "*")
        out["queue"].append(a)
    return out


class Scenario:
    def __init__(self):
        self._lock = threading.Lock()
        self._current = validate({"name": "no-device"})

    def set(self, sc) -> dict:
        checked = validate(sc)
        with self._lock:
            self._current = checked
            return copy.deepcopy(self._current)

    def get(self) -> dict:
        with self._lock:
            return copy.deepcopy(self._current)

    def device(self) -> dict:
        with self._lock:
            return device_values(self._current)

    def switch(self, name: str) -> dict:
        """Portal forms connect or disconnect the device: keep the device values, change the preset."""
        with self._lock:
            self._current = {**self._current, "name": name, "queue": []}
            return copy.deepcopy(self._current)

    def answer(self, cmd: str, client_ip: str) -> dict:
        """The answer for one request: body (bytes), content_type, http_status, delay_ms, drop."""
        with self._lock:
            sc = self._current
            for i, q in enumerate(sc["queue"]):
                if q["cmd"] in ("*", cmd):
                    one = dict(sc["queue"].pop(i))
                    one.pop("cmd")
                    return self._finish(self._base(sc, cmd, client_ip), one)
            base = self._base(sc, cmd, client_ip)
            return self._finish(base, sc["answers"].get(cmd, {}))

    @staticmethod
    def _finish(base: dict, override: dict) -> dict:
        ans = {**base, **override}
        if "body" in override:
            body = override["body"]
        elif "code" in override or "payload" in override or "body" not in base:
            body = f"{ans.get('code', 1)}:{ans.get('payload', '')}\r\n"
        else:
            body = base["body"]
        return {"body": body.encode("utf-8"), "content_type": ans.get("content_type", "text/plain"),
                "http_status": ans.get("http_status", 200), "delay_ms": ans.get("delay_ms", 0),
                "drop": ans.get("drop", False)}

    def _base(self, sc: dict, cmd: str, client_ip: str) -> dict:
        if cmd == "setinfo":
            return {"code": 1, "payload": "OK"}
        name = sc["name"]
        dev = device_values(sc)
        if name == "no-device":
            ans = {"code": -3, "payload": "no active device connection"}
        elif name == "gone":
            ans = {"code": -3, "payload": "device connection closed"}
        elif name == "error":
            ans = {"code": sc.get("code", -1), "payload": "portal error"}
        elif name == "garbage":
            ans = {"body": GARBAGE_BODY}
        elif name == "empty":
            ans = {"body": ""}
        elif name == "huge":
            ans = {"code": 1, "payload": HUGE_PAYLOAD}
        elif name == "oversize":
            ans = {"code": 1, "payload": OVERSIZE_PAYLOAD}
        else:  # connected and its variants
            ans = device_answer(cmd, dev, client_ip)
            if name == "json":
                ans["content_type"] = "application/json"
            elif name == "slow":
                ans["delay_ms"] = SLOW_DEFAULT_MS
            elif name == "http-error":
                ans["http_status"] = 500
            elif name == "drop":
                ans["drop"] = True
        for k in ("delay_ms", "content_type", "body"):
            if k in sc:
                ans[k] = sc[k]
        if "code" in sc and name != "error":
            ans["code"] = sc["code"]
        if "body" in ans and ("code" in ans or "payload" in ans):
            ans.pop("code", None)
            ans.pop("payload", None)
        return ans


def quoted(value: str) -> str:
    """A value of the device list: in this list an unquoted blank ends a value,
    so a value with blanks is sent in double quotes (a quote in it doubled)."""
    if " " in value or '"' in value:
        return '"' + value.replace('"', '""') + '"'
    return value


def device_values(sc: dict) -> dict:
    """The device as a scenario describes it: defaults, the preset's hostile values, the test's overrides."""
    return {**config.default_device(), **copy.deepcopy(HOSTILE_DEVICES.get(sc["name"], {})),
            **copy.deepcopy(sc["device"])}


def device_answer(cmd: str, dev: dict, client_ip: str) -> dict:
    routes = dev["extended_routes"]
    count = dev["route_count"] if dev["route_count"] is not None else str(len(routes))
    if cmd == "extrainfo":
        values = [dev["client_ip"] or client_ip, dev["device_ip"], dev["network"], dev["netmask"],
                  dev["address"], dev["server_ip"], dev["bridge"], dev["bridge_port"],
                  dev["filter_type"], dev["filter_text"], count]
        return {"code": 1, "payload": ",".join(values)}
    if cmd == "device":
        values = [dev["lan_ip"], dev["name"], dev["serial"], dev["firmware"], "02:00:0a:4d:00:01",
                  dev["type"], "online", "lab", dev["serial_service"], "0", dev["usb_mode"],
                  dev["services_connect"]]
        return {"code": 1, "payload": ",".join(quoted(v) for v in values)}
    if cmd == "device_lanroutes":
        return {"code": 1, "payload": ",".join("|".join(r) for r in routes)}
    if cmd == "device_usb":
        return {"code": 1, "payload": dev["usb_ports"]}
    return {"code": 0, "payload": "unknown request"}
