#!/usr/bin/env python3
"""Local Korvanta development service for korvanta-setup.exe.

Serves, over HTTPS on a loopback address, everything the installer talks to:
device pairing, the verification page, the connector payload, the completion
and SQL help pages. Next to it runs a stand-in SQL Server listener (plain TCP)
so that the setup script's connection check has something real to reach.

The TLS certificate comes from a private CA that is created on first start in
the state folder (with the `openssl` command-line tool). That CA is never added
to any trust store by this program; import ca.pem / ca.der where you want it
trusted (for example into a Wine prefix).

Python 3 standard library only. Run `devservice.py --help` for the options.
"""

from __future__ import annotations

import argparse
import collections
import contextlib
import datetime
import fcntl
import hashlib
import hmac
import html
import http.server
import io
import ipaddress
import json
import os
import secrets
import shlex
import shutil
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PAYLOAD_DIR = os.path.join(HERE, "payload")

MAX_JSON_BODY = 64 * 1024
MAX_FORM_BODY = 4 * 1024
MAX_SYNC_BODY = 1024 * 1024
MAX_DEVICE_NAME = 1024
HANDSHAKE_TIMEOUT = 10.0
CONNECTION_IDLE_TIMEOUT = 30.0
# Devices are forgotten this long after their pairing window has closed, so a
# long-running service does not grow without bound.
DEVICE_RETENTION = 3600.0
REQUEST_LOG_LIMIT = 10000

QUESTION = "Diesen Windows-PC mit deinem Korvanta-Konto verbinden?"
ERR_DENIED = "Die Verbindung wurde im Browser abgelehnt."
ERR_EXPIRED = "Die Geräteverbindung ist abgelaufen."
ERR_UNKNOWN = "Diese Geräteverbindung ist unbekannt."
ERR_BAD_REQUEST = "Ungültige Anfrage."
ERR_INTERNAL = "Interner Fehler im Korvanta-Dev-Service."
PAYLOAD_UNAVAILABLE = "Connector-Paket ist zurzeit nicht verfügbar."


def utc_now_text() -> str:
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def printable(text: str, limit: int = 300) -> str:
    """Make client-controlled text safe for a one-line log entry."""
    out = []
    for ch in text[:limit]:
        code = ord(ch)
        if code < 0x20 or code == 0x7F or ch in "\u2028\u2029\u0085":
            out.append("\\x%02x" % code if code < 0x100 else "\\u%04x" % code)
        else:
            out.append(ch)
    if len(text) > limit:
        out.append("…")
    return "".join(out)


def digest(text: str) -> bytes:
    return hashlib.sha256(text.encode("utf-8")).digest()


class Log:
    """One-line entries on standard output. Never give it bodies or secrets."""

    def __init__(self, stream=None):
        self._stream = stream if stream is not None else sys.stdout
        self._lock = threading.Lock()

    def __call__(self, message: str) -> None:
        line = "%s %s\n" % (utc_now_text(), message)
        with self._lock:
            try:
                self._stream.write(line)
                self._stream.flush()
            except (OSError, ValueError):
                pass  # a closed stdout must not take the service down


# ---------------------------------------------------------------------------
# Certificates
# ---------------------------------------------------------------------------

CA_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
x509_extensions = v3_ca
[dn]
CN = {cn}
O = Korvanta Development
[v3_ca]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""

# The server certificate. "DNS:127.0.0.1" looks wrong but is needed: Wine's
# certificate check compares the host name only with the DNS entries of the
# subjectAltName, so without it WinHTTP under Wine rejects
# https://127.0.0.1:PORT with ERROR_WINHTTP_SECURE_CERT_CN_INVALID. Clients
# that match IP addresses properly use the "IP:" entry and ignore it.
SERVER_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = localhost
O = Korvanta Development
[v3_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, DNS:127.0.0.1, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

CA_DAYS = 3650
SERVER_DAYS = 397
# A server certificate that expires sooner than this is replaced at start.
SERVER_RENEW_SECONDS = 30 * 24 * 3600


class CertificateError(Exception):
    pass


class CertificateAuthority:
    """The private CA and the server certificate kept in the state folder.

    Layout: ca.pem and ca.der (public, to import where trust is wanted),
    server.pem, and private/ (mode 0700) with ca.key and server.key (0600).
    """

    def __init__(self, state_dir: str, log: Log, openssl: str = "openssl"):
        self.state_dir = state_dir
        self.private_dir = os.path.join(state_dir, "private")
        self.ca_pem = os.path.join(state_dir, "ca.pem")
        self.ca_der = os.path.join(state_dir, "ca.der")
        self.ca_key = os.path.join(self.private_dir, "ca.key")
        self.server_pem = os.path.join(state_dir, "server.pem")
        self.server_key = os.path.join(self.private_dir, "server.key")
        # Which SERVER_CONFIG the server certificate was made from: a
        # certificate of an older profile is replaced at start.
        self.server_profile = os.path.join(self.private_dir, "server.profile")
        self.ca_reg = os.path.join(state_dir, "ca-wine-root.reg")
        self.log = log
        self.openssl = shutil.which(openssl) or openssl
        self.created_ca = False

    def _run(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        try:
            result = subprocess.run(
                [self.openssl, *args],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                timeout=120,
            )
        except FileNotFoundError:
            raise CertificateError("the 'openssl' command was not found; install the openssl package")
        except subprocess.TimeoutExpired:
            raise CertificateError("openssl %s did not finish in time" % args[0])
        if check and result.returncode != 0:
            raise CertificateError(
                "openssl %s failed: %s" % (args[0], result.stderr.decode("utf-8", "replace").strip())
            )
        return result

    def _public_key_of_cert(self, path: str) -> bytes:
        return self._run("x509", "-in", path, "-noout", "-pubkey").stdout

    def _public_key_of_key(self, path: str) -> bytes:
        return self._run("pkey", "-in", path, "-pubout").stdout

    def _pair_matches(self, cert: str, key: str) -> bool:
        if not (os.path.isfile(cert) and os.path.isfile(key)):
            return False
        try:
            return self._public_key_of_cert(cert) == self._public_key_of_key(key)
        except CertificateError:
            return False

    def ensure(self) -> None:
        os.makedirs(self.private_dir, mode=0o700, exist_ok=True)
        os.chmod(self.private_dir, 0o700)
        if not self._pair_matches(self.ca_pem, self.ca_key):
            self._create_ca()
            self.created_ca = True
        self._write_der()
        self._write_reg()
        if not self._server_cert_usable():
            self._create_server_cert()

    def _create_ca(self) -> None:
        cn = "Korvanta Dev CA %s" % secrets.token_hex(4)
        with tempfile.TemporaryDirectory(dir=self.private_dir) as work:
            cnf = os.path.join(work, "ca.cnf")
            key = os.path.join(work, "ca.key")
            pem = os.path.join(work, "ca.pem")
            with open(cnf, "w", encoding="utf-8") as f:
                f.write(CA_CONFIG.format(cn=cn))
            self._run("req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256",
                      "-days", str(CA_DAYS), "-config", cnf, "-keyout", key, "-out", pem)
            os.chmod(key, 0o600)
            os.chmod(pem, 0o644)
            os.replace(key, self.ca_key)
            os.replace(pem, self.ca_pem)
        # A new CA invalidates the old server certificate.
        for stale in (self.server_pem, self.server_key):
            with contextlib.suppress(FileNotFoundError):
                os.remove(stale)
        self.log("created a new local CA: %s" % cn)

    def _write_der(self) -> None:
        with open(self.ca_pem, "r", encoding="ascii") as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        tmp = self.ca_der + ".tmp"
        with open(tmp, "wb") as f:
            f.write(der)
        os.chmod(tmp, 0o644)
        os.replace(tmp, self.ca_der)

    def _write_reg(self) -> None:
        """A registry file that puts the CA into the machine's root store of a
        Wine prefix: `wine regedit /S ca-wine-root.reg`. The value is the
        CA in the serialized form of a certificate store element: property
        CERT_CERT_PROP_ID (32), encoding 1, length, then the DER bytes."""
        with open(self.ca_der, "rb") as f:
            der = f.read()
        thumbprint = hashlib.sha1(der).hexdigest().upper()
        blob = struct.pack("<III", 32, 1, len(der)) + der
        text = (
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\r\n"
            "\"Blob\"=hex:%s\r\n\r\n" % (thumbprint, ",".join("%02x" % b for b in blob))
        )
        tmp = self.ca_reg + ".tmp"
        with open(tmp, "wb") as f:
            f.write(b"\xff\xfe" + text.encode("utf-16-le"))
        os.chmod(tmp, 0o644)
        os.replace(tmp, self.ca_reg)

    def _profile(self) -> str:
        return hashlib.sha256(SERVER_CONFIG.encode("utf-8")).hexdigest()

    def _server_cert_usable(self) -> bool:
        try:
            with open(self.server_profile, encoding="ascii") as f:
                if f.read().strip() != self._profile():
                    return False
        except OSError:
            return False
        if not self._pair_matches(self.server_pem, self.server_key):
            return False
        verify = self._run("verify", "-CAfile", self.ca_pem, self.server_pem, check=False)
        if verify.returncode != 0:
            return False
        end = self._run("x509", "-in", self.server_pem, "-noout", "-checkend",
                        str(SERVER_RENEW_SECONDS), check=False)
        return end.returncode == 0

    def _create_server_cert(self) -> None:
        with tempfile.TemporaryDirectory(dir=self.private_dir) as work:
            cnf = os.path.join(work, "server.cnf")
            key = os.path.join(work, "server.key")
            csr = os.path.join(work, "server.csr")
            pem = os.path.join(work, "server.pem")
            with open(cnf, "w", encoding="utf-8") as f:
                f.write(SERVER_CONFIG)
            self._run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256",
                      "-config", cnf, "-keyout", key, "-out", csr)
            self._run("x509", "-req", "-in", csr, "-CA", self.ca_pem, "-CAkey", self.ca_key,
                      "-set_serial", "0x" + secrets.token_hex(16), "-days", str(SERVER_DAYS),
                      "-sha256", "-extfile", cnf, "-extensions", "v3_server", "-out", pem)
            os.chmod(key, 0o600)
            os.chmod(pem, 0o644)
            os.replace(key, self.server_key)
            os.replace(pem, self.server_pem)
        with open(self.server_profile, "w", encoding="ascii") as f:
            f.write(self._profile() + "\n")
        self.log("issued a new server certificate for localhost, 127.0.0.1 and ::1")

    def fingerprints(self) -> dict:
        with open(self.ca_der, "rb") as f:
            der = f.read()
        return {
            "caSha1": hashlib.sha1(der).hexdigest().upper(),
            "caSha256": hashlib.sha256(der).hexdigest().upper(),
        }

    def server_context(self) -> ssl.SSLContext:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(self.server_pem, self.server_key)
        # The installer offers h2; this service speaks HTTP/1.1 only.
        ctx.set_alpn_protocols(["http/1.1"])
        return ctx


# ---------------------------------------------------------------------------
# Pairing
# ---------------------------------------------------------------------------

PENDING, APPROVED, DENIED, EXPIRED = "pending", "approved", "denied", "expired"


class Device:
    __slots__ = ("id", "name", "created", "token_digest", "secret_digest", "form_token",
                 "state", "how", "connector_key", "key_digest")

    def __init__(self, name: str, created: float):
        self.id = secrets.token_urlsafe(12)
        self.name = name
        self.created = created
        self.token_digest = b""
        self.secret_digest = b""
        self.form_token = secrets.token_urlsafe(32)
        self.state = PENDING
        self.how = ""
        self.connector_key = ""
        self.key_digest = b""


class PairingStore:
    """Pending and decided devices. Thread-safe; time comes from `clock`.

    A device is pending until it is approved or denied (on the page, or by the
    automatic decision) or until `expire_after` seconds after its start. An
    automatic decision due at or after the expiry never happens. Decisions are
    final.
    """

    def __init__(self, base_url: str, *, clock=time.monotonic, expire_after: float = 600.0,
                 auto_decision: str | None = None, auto_after: float = 0.0,
                 company_name: str = "Korvanta Demo GmbH", org_id: int = 4711,
                 sync_url: str | None = None, log: Log | None = None):
        self.base_url = base_url
        self.clock = clock
        self.expire_after = expire_after
        self.auto_decision = auto_decision
        self.auto_after = auto_after
        self.company_name = company_name
        self.org_id = org_id
        self.sync_url = sync_url if sync_url is not None else base_url + "/api/connector/sync"
        self.log = log or (lambda message: None)
        self._lock = threading.Lock()
        self._by_id: dict[str, Device] = {}
        self._by_token: dict[bytes, Device] = {}

    # Called with the lock held.
    def _settle(self, dev: Device, now: float) -> None:
        if dev.state != PENDING:
            return
        expires = dev.created + self.expire_after
        if self.auto_decision and now >= dev.created + self.auto_after and dev.created + self.auto_after < expires:
            self._decide(dev, self.auto_decision, "automatically")
        elif now >= expires:
            dev.state = EXPIRED
            self.log("device %s expired" % dev.id)

    def _decide(self, dev: Device, decision: str, how: str) -> None:
        dev.state = decision
        dev.how = how
        if decision == APPROVED:
            dev.connector_key = "kvc_" + secrets.token_urlsafe(32)
            dev.key_digest = digest(dev.connector_key)
        self.log("device %s %s %s" % (dev.id, decision, how))

    def _prune(self, now: float) -> None:
        horizon = now - self.expire_after - DEVICE_RETENTION
        for dev in [d for d in self._by_id.values() if d.created < horizon]:
            del self._by_id[dev.id]
            self._by_token.pop(dev.token_digest, None)

    def verification_url(self, dev: Device) -> str:
        return "%s/connect/%s" % (self.base_url, dev.id)

    def start(self, device_name: str) -> tuple[Device, str, str]:
        pair_token = secrets.token_urlsafe(32)
        device_secret = secrets.token_urlsafe(32)
        with self._lock:
            now = self.clock()
            self._prune(now)
            dev = Device(device_name, now)
            dev.token_digest = digest(pair_token)
            dev.secret_digest = digest(device_secret)
            self._by_id[dev.id] = dev
            self._by_token[dev.token_digest] = dev
        self.log("device %s started, pending" % dev.id)
        return dev, pair_token, device_secret

    def claim(self, pair_token: str, device_secret: str) -> tuple[int, dict, Device | None]:
        token_digest = digest(pair_token)
        secret_digest = digest(device_secret)
        with self._lock:
            dev = self._by_token.get(token_digest)
            # The dictionary is keyed by a hash of the token, so its lookup
            # tells nothing about the token itself; both values are then
            # compared in constant time.
            if (dev is None
                    or not hmac.compare_digest(dev.token_digest, token_digest)
                    or not hmac.compare_digest(dev.secret_digest, secret_digest)):
                return 404, {"ok": False, "error": ERR_UNKNOWN}, None
            self._settle(dev, self.clock())
            if dev.state == PENDING:
                return 202, {"ok": True, "status": "pending"}, dev
            if dev.state == DENIED:
                return 403, {"ok": False, "error": ERR_DENIED}, dev
            if dev.state == EXPIRED:
                return 410, {"ok": False, "error": ERR_EXPIRED}, dev
            return 200, {
                "ok": True,
                "status": "approved",
                "connectorKey": dev.connector_key,
                "syncUrl": self.sync_url,
                "companyName": self.company_name,
                "orgId": self.org_id,
            }, dev

    def view(self, device_id: str) -> dict | None:
        """What the verification page shows; includes the form token."""
        with self._lock:
            dev = self._by_id.get(device_id)
            if dev is None:
                return None
            self._settle(dev, self.clock())
            return {"id": dev.id, "name": dev.name, "state": dev.state, "formToken": dev.form_token}

    def decide_from_page(self, device_id: str, form_token: str, decision: str) -> str:
        """Returns one of: unknown, forbidden, expired, done (decided now or before)."""
        with self._lock:
            dev = self._by_id.get(device_id)
            if dev is None:
                return "unknown"
            if not hmac.compare_digest(dev.form_token.encode("utf-8"), form_token.encode("utf-8")):
                return "forbidden"
            self._settle(dev, self.clock())
            if dev.state == EXPIRED:
                return "expired"
            if dev.state == PENDING:
                self._decide(dev, decision, "on the verification page")
            return "done"

    def key_is_valid(self, connector_key: str) -> Device | None:
        wanted = digest(connector_key)
        found = None
        with self._lock:
            for dev in self._by_id.values():
                if dev.state == APPROVED and hmac.compare_digest(dev.key_digest, wanted):
                    found = dev
        return found

    def summary(self) -> list[dict]:
        with self._lock:
            now = self.clock()
            out = []
            for dev in self._by_id.values():
                self._settle(dev, now)
                out.append({
                    "id": dev.id,
                    "deviceName": dev.name,
                    "state": dev.state,
                    "decidedBy": dev.how,
                    "verificationUrl": self.verification_url(dev),
                })
            return out


# ---------------------------------------------------------------------------
# Payload
# ---------------------------------------------------------------------------

def build_payload_zip(folder: str) -> bytes:
    """The connector archive: every regular file below `folder`, deflated,
    with names relative to it (so setup-gui.ps1 lies at the top level)."""
    buf = io.BytesIO()
    # strict_timestamps=False: a file dated before 1980 (a checkout with
    # normalised times) would otherwise make the whole download fail.
    with zipfile.ZipFile(buf, "w", compression=zipfile.ZIP_DEFLATED, strict_timestamps=False) as zf:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                arcname = os.path.relpath(path, folder).replace(os.sep, "/")
                zf.write(path, arcname)
    return buf.getvalue()


# ---------------------------------------------------------------------------
# Pages
# ---------------------------------------------------------------------------

PAGE_STYLE = """
body{margin:0;background:#111827;color:#e5e7eb;font:16px/1.5 "Segoe UI",system-ui,sans-serif}
main{max-width:44rem;margin:3rem auto;padding:2rem;background:#1f2937;border-radius:12px}
h1{font-size:1.5rem;margin-top:0;color:#f9fafb}
h2{font-size:1.15rem;margin-top:1.75rem;color:#f9fafb}
.device{font-size:1.2rem;font-weight:600;padding:.75rem 1rem;background:#111827;border-radius:8px;word-break:break-all}
.buttons{display:flex;gap:1rem;margin-top:1.5rem}
button{font:inherit;padding:.6rem 1.4rem;border:0;border-radius:8px;cursor:pointer}
.approve{background:#10b981;color:#052e16}.deny{background:#374151;color:#f9fafb}
.ok{color:#6ee7b7}.bad{color:#fca5a5}
code,kbd{background:#111827;padding:.1rem .35rem;border-radius:4px}
a{color:#93c5fd}
"""


def page(title: str, body_html: str) -> bytes:
    return (
        "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>%s – Korvanta</title>\n<style>%s</style>\n</head>\n<body>\n<main>\n%s\n</main>\n</body>\n</html>\n"
        % (html.escape(title), PAGE_STYLE, body_html)
    ).encode("utf-8")


def verification_page(view: dict) -> bytes:
    name = html.escape(view["name"])
    device = '<p class="device">%s</p>' % name
    state = view["state"]
    if state == PENDING:
        action = "/connect/" + urllib.parse.quote(view["id"], safe="")
        body = (
            "<h1>Windows-PC verbinden</h1>\n"
            "<p>Ein Windows-PC möchte sich mit deinem Korvanta-Konto verbinden:</p>\n%s\n"
            "<p><strong>%s</strong></p>\n"
            "<p>Bestätige nur, wenn du den Korvanta-Installer gerade auf diesem PC gestartet hast.</p>\n"
            '<form method="post" action="%s">\n'
            '<input type="hidden" name="form_token" value="%s">\n'
            '<div class="buttons">\n'
            '<button class="approve" type="submit" name="decision" value="approve">Verbinden</button>\n'
            '<button class="deny" type="submit" name="decision" value="deny">Ablehnen</button>\n'
            "</div>\n</form>"
            % (device, html.escape(QUESTION), html.escape(action), html.escape(view["formToken"]))
        )
        return page("Windows-PC verbinden", body)
    if state == APPROVED:
        return page("Windows-PC verbunden", (
            '<h1 class="ok">Windows-PC verbunden</h1>\n%s\n'
            "<p>Dieser Windows-PC ist jetzt mit deinem Korvanta-Konto verbunden. "
            "Kehre zum Korvanta-Installer zurück und trage dort die SQL-Daten ein.</p>" % device))
    if state == DENIED:
        return page("Verbindung abgelehnt", (
            '<h1 class="bad">Verbindung abgelehnt</h1>\n%s\n'
            "<p>Du hast die Verbindung dieses Windows-PCs abgelehnt. "
            "Starte den Installer erneut, wenn du ihn doch verbinden möchtest.</p>" % device))
    return page("Verbindung abgelaufen", (
        '<h1 class="bad">Verbindung abgelaufen</h1>\n%s\n'
        "<p>Diese Geräteverbindung ist abgelaufen. Starte den Korvanta-Installer erneut.</p>" % device))


def message_page(title: str, text: str) -> bytes:
    return page(title, "<h1>%s</h1>\n<p>%s</p>" % (html.escape(title), html.escape(text)))


COMPLETE_PAGE = page("Einrichtung abgeschlossen", """\
<h1 class="ok">Einrichtung abgeschlossen</h1>
<p>Der Korvanta-Connector ist auf deinem Windows-PC eingerichtet und hat die Verbindung zur JTL-Wawi-Datenbank geprüft.</p>
<p>Ab jetzt überträgt der Connector deine Daten regelmäßig an Korvanta. Du kannst den Installer schließen.</p>
<p><a href="/sql-hilfe">Hilfe zu den SQL-Verbindungsdaten</a></p>""")

HOME_PAGE = page("Korvanta Dev-Service", """\
<h1>Korvanta Dev-Service</h1>
<p>Lokaler Entwicklungsdienst für den Korvanta Windows Connector.</p>
<ul>
<li><a href="/?setup=complete">Abschlussseite</a></li>
<li><a href="/sql-hilfe">Hilfe zu den SQL-Verbindungsdaten</a></li>
<li><a href="/_dev/devices">Geräte (JSON)</a> · <a href="/_dev/requests">Anfragen (JSON)</a></li>
</ul>""")

SQL_HELP_PAGE = page("Hilfe zu den SQL-Daten", """\
<h1>Hilfe zu den SQL-Verbindungsdaten</h1>
<p>Der Korvanta-Connector liest deine JTL-Wawi-Daten direkt aus der Datenbank auf dem Microsoft SQL Server.
Dafür braucht der Installer sechs Angaben. Die meisten findest du dort, wo JTL-Wawi installiert ist.</p>

<h2>SQL Server</h2>
<p>Der Name oder die IP-Adresse des Rechners, auf dem der SQL Server läuft.
Läuft er auf diesem PC, lass <code>localhost</code> stehen. Sonst steht der Rechnername im Anmeldefenster
von JTL-Wawi unter „Server“ (dort oft als <code>RECHNER\\JTLWAWI</code>: trage hier nur den Teil vor dem
umgekehrten Schrägstrich ein).</p>

<h2>SQL Instanz</h2>
<p>Der Name der SQL-Server-Instanz, bei JTL-Wawi meist <code>JTLWAWI</code>. So findest du ihn auf dem Rechner mit dem SQL Server:</p>
<ol>
<li>Drücke <kbd>Win</kbd> + <kbd>R</kbd>, gib <code>services.msc</code> ein und bestätige mit Enter.</li>
<li>Suche in der Liste den Dienst „SQL Server (NAME)“.</li>
<li>Der Teil in Klammern ist der Instanzname, z. B. „SQL Server (JTLWAWI)“ → <code>JTLWAWI</code>.
Steht dort „SQL Server (MSSQLSERVER)“, ist es die Standardinstanz: lass das Feld dann leer.</li>
</ol>

<h2>JTL Datenbank</h2>
<p>Der Name der Mandanten-Datenbank. Für den ersten Mandanten heißt sie <code>eazybusiness</code>;
weitere Mandanten haben eigene Namen (z. B. <code>eazybusiness_tm2</code>). Du siehst sie im JTL-Wawi-Anmeldefenster
bei der Mandantenauswahl oder im SQL Server Management Studio unter „Datenbanken“.</p>

<h2>SQL Benutzer und SQL Passwort</h2>
<p>Ein SQL-Server-Login mit Leserechten auf die JTL-Datenbank. Am besten legst du dafür einen eigenen Login an:
im SQL Server Management Studio unter „Sicherheit → Anmeldungen → Neue Anmeldung“ mit „SQL Server-Authentifizierung“,
und unter „Benutzerzuordnung“ für die JTL-Datenbank die Rolle <code>db_datareader</code>.</p>
<p><strong>Wichtig:</strong> Der SQL-Login ist nicht dein JTL-Benutzer und nicht dein Korvanta-Login.
Benutzername und Passwort, mit denen du dich in JTL-Wawi oder bei Korvanta anmeldest, funktionieren hier nicht.</p>

<h2>SQL Port (optional)</h2>
<p>Meist leer lassen. Ohne Port verwendet der Connector den Port, den der SQL-Server-Browser für die Instanz meldet,
sonst den Standardport 1433. Hat deine Instanz einen festen Port, findest du ihn im SQL Server Configuration Manager
unter „SQL Server-Netzwerkkonfiguration → Protokolle für NAME → TCP/IP → IP-Adressen → IPAll“
(„TCP-Port“ oder „Dynamische TCP-Ports“). Von einem anderen PC aus muss die Windows-Firewall diesen Port erlauben.</p>""")


# ---------------------------------------------------------------------------
# HTTP
# ---------------------------------------------------------------------------

class RequestLog:
    """What the installer sent, for tests: paths, methods, times, statuses and
    the device name of pairing starts. Never tokens, secrets or bodies."""

    def __init__(self):
        self._lock = threading.Lock()
        self._entries: collections.deque = collections.deque(maxlen=REQUEST_LOG_LIMIT)
        self.sql_connections = 0

    def add(self, entry: dict) -> None:
        with self._lock:
            self._entries.append(entry)

    def count_sql_connection(self) -> None:
        with self._lock:
            self.sql_connections += 1

    def snapshot(self) -> dict:
        with self._lock:
            return {"requests": list(self._entries), "sqlConnections": self.sql_connections}


class BodyError(Exception):
    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvantaDevService/1.0"
    sys_version = ""
    timeout = CONNECTION_IDLE_TIMEOUT

    server: "DevServer"

    # -- plumbing -----------------------------------------------------------

    def log_message(self, format, *args):  # noqa: A002 - signature of the base class
        pass  # every request is logged once, by _finish_log

    def log_error(self, format, *args):  # noqa: A002
        # Called for malformed request lines; the base class then answers
        # with send_error, which is logged like any other reply.
        pass

    def send_response(self, code, message=None):
        self._status = code
        super().send_response(code, message)

    def send_error(self, code, message=None, explain=None):
        # The base class answers malformed requests and unknown methods by
        # itself, outside _handle; log those replies as well.
        inside = getattr(self, "_in_handle", False)
        if not inside:
            self._status = 0
            self._log_extra = {}
        super().send_error(code, message, explain)
        if not inside:
            self._finish_log(0.0)

    def _reply(self, status: int, body: bytes, content_type: str, headers: dict | None = None) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status: int, obj: dict) -> None:
        body = json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        self._reply(status, body, "application/json; charset=utf-8")

    def _html(self, status: int, body: bytes, headers: dict | None = None) -> None:
        extra = {
            "Content-Security-Policy": "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'",
            "X-Frame-Options": "DENY",
            "Referrer-Policy": "no-referrer",
        }
        extra.update(headers or {})
        self._reply(status, body, "text/html; charset=utf-8", extra)

    def _read_body(self, limit: int) -> bytes:
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self.close_connection = True
            raise BodyError(411, "Content-Length fehlt.")
        length_text = self.headers.get("Content-Length")
        if length_text is None:
            self.close_connection = True
            raise BodyError(411, "Content-Length fehlt.")
        try:
            length = int(length_text)
        except ValueError:
            self.close_connection = True
            raise BodyError(400, ERR_BAD_REQUEST)
        if length < 0:
            self.close_connection = True
            raise BodyError(400, ERR_BAD_REQUEST)
        if length > limit:
            self.close_connection = True
            raise BodyError(413, "Anfrage ist zu groß.")
        data = self.rfile.read(length)
        if len(data) != length:
            self.close_connection = True
            raise BodyError(400, ERR_BAD_REQUEST)
        return data

    def _discard_body(self) -> None:
        """Read and drop a request body that is not used. Closing a socket with
        unread data makes the kernel send a reset, which can overtake the reply."""
        try:
            self._read_body(MAX_SYNC_BODY)
        except BodyError:
            pass  # _read_body has already marked the connection for closing

    def _read_json_object(self) -> dict:
        raw = self._read_body(MAX_JSON_BODY)
        try:
            value = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise BodyError(400, "Ungültiges JSON.")
        if not isinstance(value, dict):
            raise BodyError(400, "Ungültiges JSON: ein Objekt wird erwartet.")
        return value

    def _handle(self) -> None:
        self._in_handle = True
        self._status = 0
        self._log_extra: dict = {}
        started = time.monotonic()
        try:
            self._dispatch()
        except BodyError as e:
            if self._is_json_route():
                self._json(e.status, {"ok": False, "error": str(e)})
            else:
                self._html(e.status, message_page("Fehler", str(e)))
        except (ConnectionError, TimeoutError, ssl.SSLError):
            self.close_connection = True
            raise
        except Exception:
            self.server.log("internal error on %s %s:\n%s" % (
                self.command, printable(self.path), traceback.format_exc().rstrip()))
            self.close_connection = True
            if self._status == 0:
                if self._is_json_route():
                    self._json(500, {"ok": False, "error": ERR_INTERNAL})
                else:
                    self._html(500, message_page("Fehler", ERR_INTERNAL))
        finally:
            self._in_handle = False
            self._finish_log(time.monotonic() - started)

    def _is_json_route(self) -> bool:
        return urllib.parse.urlsplit(self.path).path.startswith(("/api/", "/_dev/"))

    def _finish_log(self, seconds: float) -> None:
        method = getattr(self, "command", None) or "-"
        # Without a command the request line was unreadable, and `path` may
        # still hold the previous request's on this connection.
        path = (getattr(self, "path", None) or "-") if method != "-" else "-"
        self.server.log("%s %s %s %d %.0fms" % (
            self.client_address[0], printable(method, 20), printable(path), self._status, seconds * 1000))
        entry = {"time": utc_now_text(), "method": method, "path": path, "status": self._status}
        entry.update(self._log_extra)
        self.server.requests.add(entry)

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_HEAD(self):
        self._handle()

    def _not_allowed(self, allowed: str) -> None:
        if self.command == "POST":
            self._discard_body()
        text = "Diese Methode ist hier nicht erlaubt."
        if self._is_json_route():
            body = json.dumps({"ok": False, "error": text}, ensure_ascii=False).encode("utf-8")
            self._reply(405, body, "application/json; charset=utf-8", {"Allow": allowed})
        else:
            self._html(405, message_page("Nicht erlaubt", text), {"Allow": allowed})

    # -- routes ---------------------------------------------------------------

    def _dispatch(self) -> None:
        split = urllib.parse.urlsplit(self.path)
        path = split.path
        method = "GET" if self.command == "HEAD" else self.command

        if path == "/api/public/connector-pair/start":
            return self._pair_start() if method == "POST" else self._not_allowed("POST")
        if path == "/api/public/connector-pair/claim":
            return self._pair_claim() if method == "POST" else self._not_allowed("POST")
        if path == "/api/connector/sync":
            return self._sync() if method == "POST" else self._not_allowed("POST")
        if path.startswith("/connect/"):
            device_id = urllib.parse.unquote(path[len("/connect/"):])
            if method == "GET":
                return self._verification_get(device_id)
            if method == "POST":
                return self._verification_post(device_id)
            return self._not_allowed("GET, POST")
        if path == "/connector/windows/payload":
            return self._payload() if method == "GET" else self._not_allowed("GET")
        if method != "GET":
            return self._not_allowed("GET")
        if path == "/":
            query = urllib.parse.parse_qs(split.query)
            if query.get("setup") == ["complete"]:
                return self._html(200, COMPLETE_PAGE)
            return self._html(200, HOME_PAGE)
        if path == "/sql-hilfe":
            return self._html(200, SQL_HELP_PAGE)
        if path == "/_dev/requests":
            return self._json(200, self.server.requests.snapshot())
        if path == "/_dev/devices":
            return self._json(200, {"devices": self.server.store.summary()})
        if path == "/_dev/state":
            return self._json(200, self.server.info)
        self._html(404, message_page("Nicht gefunden", "Diese Seite gibt es nicht."))

    def _pair_start(self) -> None:
        body = self._read_json_object()
        name = body.get("deviceName")
        if not isinstance(name, str) or len(name) > MAX_DEVICE_NAME:
            raise BodyError(400, "Ungültige Anfrage: „deviceName“ fehlt oder ist ungültig.")
        dev, pair_token, device_secret = self.server.store.start(name)
        self._log_extra = {"deviceName": name, "deviceId": dev.id}
        self._json(200, {
            "ok": True,
            "pairToken": pair_token,
            "deviceSecret": device_secret,
            "verificationUrl": self.server.store.verification_url(dev),
        })

    def _pair_claim(self) -> None:
        body = self._read_json_object()
        token = body.get("pairToken")
        secret = body.get("deviceSecret")
        if not isinstance(token, str) or not isinstance(secret, str):
            raise BodyError(400, "Ungültige Anfrage: „pairToken“ und „deviceSecret“ werden erwartet.")
        status, reply, dev = self.server.store.claim(token, secret)
        if dev is not None:
            self._log_extra = {"deviceId": dev.id}
        self._json(status, reply)

    def _sync(self) -> None:
        auth = self.headers.get("Authorization", "")
        scheme, _, key = auth.partition(" ")
        dev = self.server.store.key_is_valid(key.strip()) if scheme.lower() == "bearer" else None
        if dev is None:
            self._discard_body()
            self._json(401, {"ok": False, "error": "Connector-Schlüssel fehlt oder ist ungültig."})
            return
        received = len(self._read_body(MAX_SYNC_BODY))
        self._log_extra = {"deviceId": dev.id}
        self._json(200, {"ok": True, "received": received})

    def _verification_get(self, device_id: str) -> None:
        view = self.server.store.view(device_id)
        if view is None:
            return self._html(404, message_page("Nicht gefunden", ERR_UNKNOWN))
        status = 410 if view["state"] == EXPIRED else 200
        self._html(status, verification_page(view))

    def _verification_post(self, device_id: str) -> None:
        raw = self._read_body(MAX_FORM_BODY)
        try:
            form = urllib.parse.parse_qs(raw.decode("utf-8"), strict_parsing=False)
        except UnicodeDecodeError:
            raise BodyError(400, ERR_BAD_REQUEST)
        token = form.get("form_token", [""])[0]
        decision = {"approve": APPROVED, "deny": DENIED}.get(form.get("decision", [""])[0])
        if decision is None:
            raise BodyError(400, "Ungültige Auswahl.")
        outcome = self.server.store.decide_from_page(device_id, token, decision)
        if outcome == "unknown":
            return self._html(404, message_page("Nicht gefunden", ERR_UNKNOWN))
        if outcome == "forbidden":
            return self._html(403, message_page(
                "Formular ungültig", "Das Formular ist ungültig oder veraltet. Lade die Seite neu."))
        if outcome == "expired":
            return self._html(410, verification_page(self.server.store.view(device_id)))
        location = "/connect/" + urllib.parse.quote(device_id, safe="")
        self._html(303, message_page("Weiter", "Weiter zur Geräteseite."), {"Location": location})

    def _payload(self) -> None:
        cfg = self.server.config
        if cfg.payload_status is not None and not 200 <= cfg.payload_status <= 299:
            body = (PAYLOAD_UNAVAILABLE + "\n").encode("utf-8")
            return self._reply(cfg.payload_status, body, "text/plain; charset=utf-8")
        if cfg.payload_zip:
            with open(cfg.payload_zip, "rb") as f:
                data = f.read()
        else:
            data = build_payload_zip(cfg.payload_dir)
        self._reply(cfg.payload_status or 200, data, "application/zip",
                    {"Content-Disposition": 'attachment; filename="Korvanta-Connector.zip"'})


class DevServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """HTTPS server whose TLS handshakes run on the connection's own thread,
    so that a slow or broken client never blocks the accept loop."""

    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, ssl_context, store, requests, log, config, family):
        self.address_family = family
        self.ssl_context = ssl_context
        self.store = store
        self.requests = requests
        self.log = log
        self.config = config
        self.info: dict = {}
        super().__init__(address, Handler)

    def server_bind(self):
        # HTTPServer.server_bind would look the address up in DNS (getfqdn),
        # which can stall for seconds on a machine without a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        request.settimeout(HANDSHAKE_TIMEOUT)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            reason = getattr(e, "reason", None) or e.__class__.__name__
            self.log("%s TLS handshake failed: %s" % (client_address[0], printable(str(reason))))
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ConnectionError, TimeoutError, ssl.SSLError, OSError):
            pass  # the client went away
        finally:
            with contextlib.suppress(OSError):
                tls.close()

    def handle_error(self, request, client_address):
        self.log("%s connection error: %s" % (client_address[0], printable(repr(sys.exc_info()[1]))))


# ---------------------------------------------------------------------------
# SQL Server stand-in
# ---------------------------------------------------------------------------

class SqlStandIn:
    """Accepts TCP connections on a loopback port, like a SQL Server would,
    and holds each one open until the client closes it (at most 10 s)."""

    def __init__(self, host: str, port: int, family: int, requests: RequestLog, log: Log):
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(16)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.requests = requests
        self.log = log
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, name="sql-stand-in", daemon=True)

    def start(self) -> None:
        self._thread.start()

    def _loop(self) -> None:
        while not self._stop.is_set():
            try:
                conn, addr = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                if self._stop.is_set():
                    return
                time.sleep(0.1)
                continue
            self.requests.count_sql_connection()
            self.log("%s SQL stand-in: connection accepted on port %d" % (addr[0], self.port))
            threading.Thread(target=self._hold, args=(conn,), daemon=True).start()

    @staticmethod
    def _hold(conn: socket.socket) -> None:
        with conn:
            conn.settimeout(10)
            try:
                while conn.recv(4096):
                    pass
            except OSError:
                pass

    def stop(self) -> None:
        self._stop.set()
        self._thread.join(timeout=2)
        self.sock.close()


# ---------------------------------------------------------------------------
# Start-up
# ---------------------------------------------------------------------------

def default_state_dir() -> str:
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(base, "korvanta-devservice")


def non_negative_seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text)
    if not (value >= 0 and value < 10 ** 9):
        raise argparse.ArgumentTypeError("must be zero or more seconds: %r" % text)
    return value


def port_number(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a port number: %r" % text)
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError("port must be 0 to 65535: %r" % text)
    return value


def http_status(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not an HTTP status: %r" % text)
    if not 200 <= value <= 599:
        raise argparse.ArgumentTypeError("HTTP status must be 200 to 599: %r" % text)
    return value


def loopback_host(text: str) -> str:
    try:
        addr = ipaddress.ip_address(text)
    except ValueError:
        raise argparse.ArgumentTypeError("give a loopback IP address such as 127.0.0.1 or ::1: %r" % text)
    if not addr.is_loopback:
        raise argparse.ArgumentTypeError("only loopback addresses are served: %r" % text)
    return str(addr)


def parse_args(argv=None) -> argparse.Namespace:
    p = argparse.ArgumentParser(
        description="Local Korvanta development service (HTTPS on loopback) for korvanta-setup.exe.")
    p.add_argument("--host", type=loopback_host, default="127.0.0.1",
                   help="loopback address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=port_number, default=8443,
                   help="HTTPS port; 0 picks a free one (default 8443)")
    p.add_argument("--sql-port", type=port_number, default=0,
                   help="port of the stand-in SQL Server listener; 0 picks a free one (default 0)")
    p.add_argument("--state-dir", default=None,
                   help="folder for the CA, certificates and state.json (default %s)" % default_state_dir())
    p.add_argument("--port-file", default=None,
                   help="write the HTTPS port (one line) to this file once the service is ready")
    decision = p.add_mutually_exclusive_group()
    decision.add_argument("--auto-approve", type=non_negative_seconds, metavar="SECONDS",
                          help="approve every started device this many seconds after its start")
    decision.add_argument("--auto-deny", type=non_negative_seconds, metavar="SECONDS",
                          help="deny every started device this many seconds after its start")
    p.add_argument("--expire-after", type=non_negative_seconds, default=600.0, metavar="SECONDS",
                   help="a pending device expires this many seconds after its start (default 600)")
    p.add_argument("--company-name", default="Korvanta Demo GmbH", help="company name sent on approval")
    p.add_argument("--org-id", type=int, default=4711, help="organisation id sent on approval")
    p.add_argument("--payload-dir", default=DEFAULT_PAYLOAD_DIR,
                   help="folder zipped for the payload download (default: payload/ beside this script)")
    p.add_argument("--payload-zip", default=None, metavar="FILE",
                   help="serve this file as the payload instead of zipping --payload-dir")
    p.add_argument("--payload-status", type=http_status, default=None, metavar="CODE",
                   help="answer the payload download with this status; outside 200-299 with a German text body")
    p.add_argument("--openssl", default="openssl", help="openssl command (default: from PATH)")
    args = p.parse_args(argv)
    if not -(2 ** 63) <= args.org_id < 2 ** 63:
        p.error("--org-id must fit a signed 64-bit integer")
    if args.payload_zip and not os.path.isfile(args.payload_zip):
        p.error("--payload-zip: no such file: %s" % args.payload_zip)
    if not args.payload_zip and not os.path.isdir(args.payload_dir):
        p.error("--payload-dir: no such folder: %s" % args.payload_dir)
    args.state_dir = os.path.abspath(args.state_dir or default_state_dir())
    if args.port_file:
        args.port_file = os.path.abspath(args.port_file)
    return args


def write_atomically(path: str, text: str, mode: int = 0o644) -> None:
    tmp = "%s.tmp-%d" % (path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def main(argv=None) -> int:
    args = parse_args(argv)
    log = Log()

    os.makedirs(args.state_dir, mode=0o700, exist_ok=True)
    lock_file = open(os.path.join(args.state_dir, "lock"), "a")
    try:
        fcntl.flock(lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        print("devservice: another instance is using the state folder %s" % args.state_dir, file=sys.stderr)
        return 2

    state_json = os.path.join(args.state_dir, "state.json")
    service_env = os.path.join(args.state_dir, "service.env")
    # Readiness is signalled by these files appearing; never leave old ones.
    for stale in (state_json, service_env, args.port_file):
        if stale:
            with contextlib.suppress(FileNotFoundError):
                os.remove(stale)

    ca = CertificateAuthority(args.state_dir, log, args.openssl)
    try:
        ca.ensure()
        ssl_context = ca.server_context()
    except (CertificateError, OSError, ssl.SSLError) as e:
        print("devservice: cannot prepare certificates: %s" % e, file=sys.stderr)
        return 2

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    url_host = "[%s]" % args.host if family == socket.AF_INET6 else args.host
    requests = RequestLog()

    try:
        sql = SqlStandIn(args.host, args.sql_port, family, requests, log)
    except OSError as e:
        print("devservice: cannot listen on SQL port %d: %s" % (args.sql_port, e), file=sys.stderr)
        return 2
    try:
        # The store needs the base URL, which needs the bound port: bind first.
        server = DevServer((args.host, args.port), ssl_context, None, requests, log, args, family)
    except OSError as e:
        sql.stop()
        print("devservice: cannot listen on HTTPS port %d: %s" % (args.port, e), file=sys.stderr)
        return 2
    port = server.server_address[1]
    base_url = "https://%s:%d" % (url_host, port)

    if args.auto_approve is not None:
        auto, auto_after = APPROVED, args.auto_approve
    elif args.auto_deny is not None:
        auto, auto_after = DENIED, args.auto_deny
    else:
        auto, auto_after = None, 0.0
    server.store = PairingStore(base_url, expire_after=args.expire_after, auto_decision=auto,
                                auto_after=auto_after, company_name=args.company_name,
                                org_id=args.org_id, log=log)

    info = {
        "pid": os.getpid(),
        "host": args.host,
        "port": port,
        "baseUrl": base_url,
        "sqlHost": args.host,
        "sqlPort": sql.port,
        "stateDir": args.state_dir,
        "caPem": ca.ca_pem,
        "caDer": ca.ca_der,
        "caReg": ca.ca_reg,
        **ca.fingerprints(),
    }
    server.info = info

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    sql.start()
    serve = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                             name="https", daemon=True)
    serve.start()

    env_lines = [
        "KORVANTA_DEV_BASE_URL=%s" % shlex.quote(base_url),
        "KORVANTA_DEV_PORT=%d" % port,
        "KORVANTA_DEV_SQL_HOST=%s" % shlex.quote(args.host),
        "KORVANTA_DEV_SQL_PORT=%d" % sql.port,
        "KORVANTA_DEV_STATE_DIR=%s" % shlex.quote(args.state_dir),
        "KORVANTA_DEV_CA_PEM=%s" % shlex.quote(ca.ca_pem),
        "KORVANTA_DEV_CA_DER=%s" % shlex.quote(ca.ca_der),
        "KORVANTA_DEV_CA_REG=%s" % shlex.quote(ca.ca_reg),
        "KORVANTA_DEV_PID=%d" % os.getpid(),
    ]
    write_atomically(service_env, "\n".join(env_lines) + "\n")
    write_atomically(state_json, json.dumps(info, indent=2) + "\n")
    if args.port_file:
        write_atomically(args.port_file, "%d\n" % port)

    if auto:
        decision_text = "auto-%s after %gs" % ("approve" if auto == APPROVED else "deny", auto_after)
    else:
        decision_text = "approve or deny on the verification page"
    log("Korvanta dev service ready")
    log("  state folder:  %s%s" % (args.state_dir, " (new CA created)" if ca.created_ca else ""))
    log("  CA (PEM, DER): %s, %s (SHA-1 %s)" % (ca.ca_pem, ca.ca_der, info["caSha1"]))
    # Wine maps the host's root folder to drive Z:.
    log("  CA for Wine:   wine regedit /S '%s'" % ("Z:" + ca.ca_reg.replace("/", "\\")))
    log("  HTTPS:         %s" % base_url)
    log("  SQL stand-in:  %s:%d" % (url_host, sql.port))
    log("  pairing:       %s; pending devices expire after %gs" % (decision_text, args.expire_after))
    log("  state:         %s, %s" % (state_json, service_env))

    try:
        while not stop.wait(0.5):
            if not serve.is_alive():
                log("HTTPS server stopped unexpectedly")
                return 1
    finally:
        log("shutting down")
        server.shutdown()
        server.server_close()
        sql.stop()
        for path in (state_json, service_env, args.port_file):
            if path:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(path)
        lock_file.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
