"""The lab's certificates, made with openssl at lab/up and kept in run/pki.

Two authorities: the lab CA (trusted by the lab's client configurations and
signing the OpenVPN server, the portal and the client certificate) and a rogue
CA that nobody trusts (for TLS failure cases). Keys are EC P-256: quick to make.
"""
from __future__ import annotations

import secrets
import subprocess
import tempfile
from pathlib import Path

from . import config
from .util import LabError, log

# Bump when the set of files or their contents change; the PKI is then rebuilt.
PKI_VERSION = "3"

SERVER_SAN = f"IP:{config.SERVER_ADDR},IP:{config.PORTAL_ADDR},IP:127.0.0.1,DNS:dvlab-server"

# name -> (issuer, subject CN, extensions)
LEAVES = {
    "server": ("ca", "dvlab-server",
               ["keyUsage=critical,digitalSignature,keyAgreement", "extendedKeyUsage=serverAuth",
                f"subjectAltName={SERVER_SAN}"]),
    "portal-wrong-name": ("ca", "wrong-name.dvlab.invalid",
                          ["keyUsage=critical,digitalSignature,keyAgreement", "extendedKeyUsage=serverAuth",
                           "subjectAltName=DNS:wrong-name.dvlab.invalid"]),
    "portal-rogue": ("rogue-ca", "dvlab-server",
                     ["keyUsage=critical,digitalSignature,keyAgreement", "extendedKeyUsage=serverAuth",
                      f"subjectAltName={SERVER_SAN}"]),
    "client": ("ca", "labuser",
               ["keyUsage=critical,digitalSignature,keyAgreement", "extendedKeyUsage=clientAuth"]),
    "rogue-client": ("rogue-ca", "labuser",
                     ["keyUsage=critical,digitalSignature,keyAgreement", "extendedKeyUsage=clientAuth"]),
}
CAS = {"ca": "Dravik Lab CA", "rogue-ca": "Rogue Lab CA"}


def _openssl(*args: str) -> None:
    p = subprocess.run([config.OPENSSL, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if p.returncode != 0:
        raise LabError(f"openssl {args[0]} failed: {p.stderr.strip()}")


def _valid(d: Path) -> bool:
    marker = d / "pki.version"
    if not marker.exists() or marker.read_text().strip() != f"{PKI_VERSION} {SERVER_SAN}":
        return False
    for name in [*CAS, *LEAVES]:
        crt = d / f"{name}.crt"
        if not crt.exists() or not (d / f"{name}.key").exists():
            return False
        # Still valid for 30 days?
        p = subprocess.run([config.OPENSSL, "x509", "-checkend", str(30 * 86400), "-noout", "-in", str(crt)],
                           capture_output=True)
        if p.returncode != 0:
            return False
    return True


def ensure(d: Path = config.PKI_DIR) -> bool:
    """Make the PKI unless a complete, current one is there. Returns True when it was made."""
    d.mkdir(parents=True, exist_ok=True)
    d.chmod(0o755)   # certificates readable (a browser test may import the CA); keys are 0600
    if _valid(d):
        return False
    for f in d.iterdir():
        f.unlink()
    key_opts = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for name, cn in CAS.items():
        _openssl("req", "-x509", "-new", *key_opts, "-keyout", str(d / f"{name}.key"),
                 "-out", str(d / f"{name}.crt"), "-days", "3650", "-subj", f"/CN={cn}",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 "-addext", "subjectKeyIdentifier=hash")
    with tempfile.TemporaryDirectory() as tmp:
        for name, (issuer, cn, exts) in LEAVES.items():
            csr = Path(tmp) / f"{name}.csr"
            ext = Path(tmp) / f"{name}.ext"
            ext.write_text("\n".join(["basicConstraints=critical,CA:FALSE",
                                      "subjectKeyIdentifier=hash",
                                      "authorityKeyIdentifier=keyid", *exts]) + "\n")
            _openssl("req", "-new", *key_opts, "-keyout", str(d / f"{name}.key"), "-out", str(csr),
                     "-subj", f"/CN={cn}")
            _openssl("x509", "-req", "-in", str(csr), "-CA", str(d / f"{issuer}.crt"),
                     "-CAkey", str(d / f"{issuer}.key"), "-set_serial", "0x" + secrets.token_hex(8),
                     "-days", "365", "-extfile", str(ext), "-out", str(d / f"{name}.crt"))
    for f in d.glob("*.key"):
        f.chmod(0o600)
    (d / "pki.version").write_text(f"{PKI_VERSION} {SERVER_SAN}\n")
    log(f"PKI made in {d}")
    return True
