"""Tests of the local Korvanta dev service (tools/devservice/devservice.py).

Run with: python3 -m unittest discover -s tests/devservice

Most tests start the real service as a child process on random loopback ports
with a fresh state folder and talk HTTPS to it, verifying the certificate
against the CA the service made. The pairing rules are also tested in-process
with an injected clock.
"""

import http.client
import io
import json
import os
import re
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL_DIR = os.path.join(ROOT, "tools", "devservice")
SCRIPT = os.path.join(TOOL_DIR, "devservice.py")
SETUP_SCRIPT = os.path.join(TOOL_DIR, "payload", "setup-gui.ps1")
sys.path.insert(0, TOOL_DIR)

import devservice  # noqa: E402

START_TIMEOUT = 60.0
STOP_TIMEOUT = 15.0
REQUEST_TIMEOUT = 10.0
QUESTION = "Diesen Windows-PC mit deinem Korvanta-Konto verbinden?"


class Service:
    """One dev service child process with its own state folder (unless given)."""

    def __init__(self, *extra, state_dir=None):
        self._tmp = tempfile.TemporaryDirectory(prefix="devservice-test-")
        self.dir = self._tmp.name
        self.state_dir = state_dir or os.path.join(self.dir, "state")
        self.port_file = os.path.join(self.dir, "port")
        self.out_path = os.path.join(self.dir, "out.txt")
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(
            [sys.executable, SCRIPT, "--port", "0", "--sql-port", "0",
             "--state-dir", self.state_dir, "--port-file", self.port_file, *extra],
            stdin=subprocess.DEVNULL, stdout=self._out, stderr=subprocess.STDOUT)
        self.info = None

    def wait_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if os.path.exists(self.port_file):
                with open(os.path.join(self.state_dir, "state.json"), encoding="utf-8") as f:
                    self.info = json.load(f)
                with open(self.port_file, encoding="ascii") as f:
                    assert int(f.read()) == self.info["port"]
                self.ctx = ssl.create_default_context(cafile=self.info["caPem"])
                return self
            if self.proc.poll() is not None:
                raise AssertionError("service ended early (%d):\n%s" % (self.proc.returncode, self.output()))
            time.sleep(0.05)
        self.stop()
        raise AssertionError("service not ready in time:\n" + self.output())

    def output(self):
        if not self._out.closed:
            self._out.flush()
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        """SIGTERM, then SIGKILL if it does not end in time. Returns the exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(STOP_TIMEOUT)
        self._out.close()
        return self.proc.returncode

    def close(self):
        self.stop()
        self._tmp.cleanup()

    def request(self, method, path, body=None, headers=None, host="127.0.0.1"):
        conn = http.client.HTTPSConnection(host, self.info["port"], context=self.ctx, timeout=REQUEST_TIMEOUT)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp, resp.read()
        finally:
            conn.close()

    def post_json(self, path, obj):
        raw = obj if isinstance(obj, bytes) else json.dumps(obj).encode("utf-8")
        status, _, body = self.request("POST", path, raw, {"Content-Type": "application/json"})
        return status, json.loads(body.decode("utf-8"))

    def start_pairing(self, name="BUERO-PC"):
        status, reply = self.post_json("/api/public/connector-pair/start", {"deviceName": name})
        assert status == 200, (status, reply)
        return reply

    def claim(self, start_reply, **override):
        body = {"pairToken": start_reply["pairToken"], "deviceSecret": start_reply["deviceSecret"]}
        body.update(override)
        return self.post_json("/api/public/connector-pair/claim", body)

    def page_path(self, start_reply):
        return urllib.parse.urlsplit(start_reply["verificationUrl"]).path

    def form_token(self, start_reply):
        status, _, body = self.request("GET", self.page_path(start_reply))
        assert status == 200, status
        return re.search(r'name="form_token" value="([^"]+)"', body.decode("utf-8")).group(1)

    def decide(self, start_reply, decision, form_token=None):
        token = form_token if form_token is not None else self.form_token(start_reply)
        form = urllib.parse.urlencode({"form_token": token, "decision": decision}).encode("ascii")
        status, resp, _ = self.request("POST", self.page_path(start_reply), form,
                                       {"Content-Type": "application/x-www-form-urlencoded"})
        return status, resp

    def wait_claim(self, start_reply, want_status, limit=10.0):
        deadline = time.monotonic() + limit
        while True:
            status, reply = self.claim(start_reply)
            if status == want_status or time.monotonic() > deadline:
                return status, reply
            time.sleep(0.1)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def started(*extra, state_dir=None):
    return Service(*extra, state_dir=state_dir).wait_ready()


class PairingRulesTest(unittest.TestCase):
    """The pairing store with an injected clock: expiry and automatic decisions."""

    def store(self, **kw):
        self.now = 1000.0
        return devservice.PairingStore("https://127.0.0.1:1", clock=lambda: self.now, **kw)

    def test_state_over_time(self):
        # (store options, [(seconds after start, expected claim status)])
        cases = [
            ({}, [(0, 202), (599.9, 202), (600, 410), (5000, 410)]),
            ({"expire_after": 2}, [(1.9, 202), (2, 410)]),
            ({"auto_decision": "approved", "auto_after": 5}, [(4.9, 202), (5, 200), (900, 200)]),
            ({"auto_decision": "denied", "auto_after": 5}, [(4.9, 202), (5, 403), (900, 403)]),
            # An automatic decision due at or after the expiry never comes.
            ({"auto_decision": "approved", "auto_after": 700}, [(650, 410), (700, 410)]),
            ({"auto_decision": "approved", "auto_after": 600}, [(600, 410)]),
        ]
        for options, steps in cases:
            with self.subTest(options=options):
                store = self.store(**options)
                _, token, secret = store.start("PC")
                start = self.now
                for after, want in steps:
                    self.now = start + after
                    status, reply, _ = store.claim(token, secret)
                    self.assertEqual(status, want, "at +%gs" % after)
                    self.assertEqual(reply["ok"], want in (200, 202))
                    if want in (403, 404, 410):
                        self.assertTrue(reply["error"])

    def test_page_decisions_are_final_and_need_the_form_token(self):
        store = self.store()
        dev, token, secret = store.start("PC")
        self.assertEqual(store.decide_from_page(dev.id, "wrong", "approved"), "forbidden")
        self.assertEqual(store.claim(token, secret)[0], 202)
        self.assertEqual(store.decide_from_page(dev.id, dev.form_token, "approved"), "done")
        status, reply, _ = store.claim(token, secret)
        self.assertEqual((status, reply["status"]), (200, "approved"))
        key = reply["connectorKey"]
        self.assertEqual(store.decide_from_page(dev.id, dev.form_token, "denied"), "done")
        self.now += 10_000  # an approval outlives the pairing window
        status, reply, _ = store.claim(token, secret)
        self.assertEqual((status, reply["connectorKey"]), (200, key))
        self.assertIs(store.key_is_valid(key), dev)
        self.assertIsNone(store.key_is_valid(key + "x"))

        late, _, _ = store.start("PC2")
        self.now += 600
        self.assertEqual(store.decide_from_page(late.id, late.form_token, "approved"), "expired")
        self.assertEqual(store.decide_from_page("nope", late.form_token, "approved"), "unknown")

    def test_claim_with_wrong_or_foreign_credentials_is_unknown(self):
        store = self.store()
        _, token, secret = store.start("PC")
        _, token2, secret2 = store.start("PC2")
        for pair_token, device_secret in [(token, secret2), (token2, secret), (token, ""),
                                          ("", secret), (token + "x", secret),
                                          # non-ASCII must not break the comparison
                                          ("tökén", "sécret"), (token, secret + "ä")]:
            with self.subTest(token=pair_token[:6], secret=device_secret[:6]):
                status, reply, dev = store.claim(pair_token, device_secret)
                self.assertEqual(status, 404)
                self.assertTrue(reply["error"])
                self.assertIsNone(dev)


class ServiceTest(unittest.TestCase):
    """One service without automatic decisions, shared by the tests below."""

    @classmethod
    def setUpClass(cls):
        cls.svc = started()
        cls.addClassCleanup(cls.svc.close)

    def test_state_file_and_certificate(self):
        info = self.svc.info
        self.assertEqual(info["baseUrl"], "https://127.0.0.1:%d" % info["port"])
        self.assertNotEqual(info["sqlPort"], 0)
        with open(info["caPem"], encoding="ascii") as f:
            pem_der = ssl.PEM_cert_to_DER_cert(f.read())
        with open(info["caDer"], "rb") as f:
            self.assertEqual(f.read(), pem_der)
        # The registry file for a Wine prefix holds the same certificate
        # under its SHA-1 thumbprint, as a serialized store element.
        with open(info["caReg"], "rb") as f:
            reg = f.read()
        self.assertTrue(reg.startswith(b"\xff\xfe"))
        reg = reg[2:].decode("utf-16-le")
        self.assertIn("\\SystemCertificates\\Root\\Certificates\\%s]\r\n" % info["caSha1"], reg)
        blob = bytes.fromhex(re.search(r'"Blob"=hex:([0-9a-f,]+)', reg).group(1).replace(",", ""))
        self.assertEqual(blob, struct.pack("<III", 32, 1, len(pem_der)) + pem_der)
        with open(os.path.join(self.svc.state_dir, "service.env"), encoding="utf-8") as f:
            env = f.read()
        self.assertIn("KORVANTA_DEV_SQL_PORT=%d\n" % info["sqlPort"], env)
        for key in ("ca.key", "server.key"):
            mode = os.stat(os.path.join(self.svc.state_dir, "private", key)).st_mode & 0o777
            self.assertEqual(mode, 0o600, key)
        # The certificate is valid for both names, checked against the CA.
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                status, _, _ = self.svc.request("GET", "/", host=host)
                self.assertEqual(status, 200)
        with socket.create_connection(("127.0.0.1", info["port"]), timeout=REQUEST_TIMEOUT) as raw:
            with self.svc.ctx.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                names = tls.getpeercert()["subjectAltName"]
        # Wine matches host names only against DNS entries: 127.0.0.1 must be one too.
        self.assertIn(("DNS", "127.0.0.1"), names)
        self.assertIn(("IP Address", "127.0.0.1"), names)
        # And it is not trusted without that CA.
        plain = http.client.HTTPSConnection("127.0.0.1", info["port"],
                                            context=ssl.create_default_context(), timeout=REQUEST_TIMEOUT)
        with self.assertRaises(ssl.SSLCertVerificationError):
            plain.request("GET", "/")
        plain.close()

    def test_pairing_approved_on_the_page(self):
        svc = self.svc
        start = svc.start_pairing("LAGER-PC")
        self.assertTrue(start["ok"])
        self.assertRegex(start["verificationUrl"],
                         r"^https://127\.0\.0\.1:%d/connect/[A-Za-z0-9_-]+$" % svc.info["port"])
        self.assertNotEqual(start["pairToken"], start["deviceSecret"])
        self.assertEqual(svc.claim(start), (202, {"ok": True, "status": "pending"}))

        status, _, page = svc.request("GET", svc.page_path(start))
        page = page.decode("utf-8")
        self.assertEqual(status, 200)
        self.assertIn(QUESTION, page)
        self.assertIn("LAGER-PC", page)
        self.assertIn('value="approve"', page)
        self.assertIn('value="deny"', page)

        # A form without the page's token changes nothing.
        status, _ = svc.decide(start, "approve", form_token="forged")
        self.assertEqual(status, 403)
        self.assertEqual(svc.claim(start)[0], 202)

        status, resp = svc.decide(start, "approve")
        self.assertEqual(status, 303)
        self.assertEqual(resp.getheader("Location"), svc.page_path(start))
        status, reply = svc.claim(start)
        self.assertEqual(status, 200)
        self.assertEqual(reply["status"], "approved")
        self.assertTrue(reply["ok"])
        self.assertTrue(reply["connectorKey"])
        self.assertEqual(reply["syncUrl"], svc.info["baseUrl"] + "/api/connector/sync")
        self.assertEqual(reply["companyName"], "Korvanta Demo GmbH")
        self.assertIs(type(reply["orgId"]), int)
        # A repeated claim (the first reply got lost) gets the same key.
        self.assertEqual(svc.claim(start), (200, reply))

        # The sync address accepts that key and nothing else.
        for key, want in [(reply["connectorKey"], 200), ("kvc_wrong", 401)]:
            status, _, _ = svc.request("POST", "/api/connector/sync", b"{}",
                                       {"Authorization": "Bearer " + key, "Content-Type": "application/json"})
            self.assertEqual(status, want)

    def test_pairing_denied_on_the_page(self):
        svc = self.svc
        start = svc.start_pairing()
        token = svc.form_token(start)
        self.assertEqual(svc.decide(start, "deny", token)[0], 303)
        status, reply = svc.claim(start)
        self.assertEqual(status, 403)
        self.assertFalse(reply["ok"])
        self.assertIn("abgelehnt", reply["error"])
        # The decision is final.
        self.assertEqual(svc.decide(start, "approve", token)[0], 303)
        self.assertEqual(svc.claim(start)[0], 403)
        status, _, page = svc.request("GET", svc.page_path(start))
        self.assertIn("Verbindung abgelehnt", page.decode("utf-8"))
        self.assertNotIn('value="approve"', page.decode("utf-8"))

    def test_bad_requests(self):
        svc = self.svc
        start = svc.start_pairing()
        other = svc.start_pairing()
        claim = "/api/public/connector-pair/claim"
        begin = "/api/public/connector-pair/start"
        cases = [
            ("wrong secret", claim, {"pairToken": start["pairToken"], "deviceSecret": other["deviceSecret"]}, 404),
            ("unknown token", claim, {"pairToken": "x" * 43, "deviceSecret": start["deviceSecret"]}, 404),
            ("secret missing", claim, {"pairToken": start["pairToken"]}, 400),
            ("secret not text", claim, {"pairToken": start["pairToken"], "deviceSecret": 1}, 400),
            ("not JSON", claim, b"pairToken=1", 400),
            ("not an object", claim, b"[]", 400),
            ("cut JSON", begin, b'{"deviceName":"PC"', 400),
            ("invalid UTF-8", begin, b'{"deviceName":"\xff"}', 400),
            ("no device name", begin, {}, 400),
        ]
        for label, path, body, want in cases:
            with self.subTest(label):
                status, reply = svc.post_json(path, body)
                self.assertEqual(status, want)
                self.assertFalse(reply["ok"])
                self.assertTrue(reply["error"])
        # None of that touched the pending pairing.
        self.assertEqual(svc.claim(start)[0], 202)
        status, _, _ = svc.request("GET", claim)
        self.assertEqual(status, 405)
        status, _, _ = svc.request("GET", "/connect/unknown-device")
        self.assertEqual(status, 404)

    def test_verification_page_escapes_the_device_name(self):
        name = '<script>alert("x")</script><img src=x onerror=alert(1)>&amp;'
        start = self.svc.start_pairing(name)
        status, resp, page = self.svc.request("GET", self.svc.page_path(start))
        page = page.decode("utf-8")
        self.assertEqual(status, 200)
        self.assertNotIn("<script>", page)
        self.assertNotIn("<img", page)
        self.assertIn("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;&amp;amp;",
                      page)
        self.assertTrue(resp.getheader("Content-Type").startswith("text/html; charset=utf-8"))

    def test_payload_is_a_zip_with_the_setup_script_at_its_root(self):
        status, resp, body = self.svc.request("GET", "/connector/windows/payload")
        self.assertEqual(status, 200)
        self.assertEqual(resp.getheader("Content-Type"), "application/zip")
        with zipfile.ZipFile(io.BytesIO(body)) as zf:
            self.assertIsNone(zf.testzip())
            info = zf.getinfo("setup-gui.ps1")
            self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
            script = zf.read(info)
        with open(SETUP_SCRIPT, "rb") as f:
            self.assertEqual(script, f.read())
        # Windows PowerShell reads a script without a BOM in the ANSI code
        # page, which would garble every German message.
        self.assertTrue(script.startswith(b"\xef\xbb\xbf"))
        text = script.decode("utf-8-sig")
        for member in ("connectorKey", "database", "instance", "orgId", "password",
                       "port", "profitBase", "server", "syncUrl", "user"):
            self.assertIn("'%s'" % member, text)

    def test_sql_stand_in_accepts_connections(self):
        before = self.dev_requests()["sqlConnections"]
        with socket.create_connection(("127.0.0.1", self.svc.info["sqlPort"]), timeout=REQUEST_TIMEOUT) as s:
            s.sendall(b"\x12\x01\x00\x08\x00\x00\x00\x00")  # any bytes; it is no real SQL Server
        deadline = time.monotonic() + 5
        while self.dev_requests()["sqlConnections"] == before and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.dev_requests()["sqlConnections"], before + 1)

    def dev_requests(self):
        status, _, body = self.svc.request("GET", "/_dev/requests")
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_browser_pages(self):
        cases = [
            ("/?setup=complete", 200, ["Einrichtung abgeschlossen"]),
            ("/sql-hilfe", 200, ["services.msc", "„SQL Server (NAME)“", "<kbd>Win</kbd> + <kbd>R</kbd>",
                                 "nicht dein JTL-Benutzer und nicht dein Korvanta-Login", "1433",
                                 "eazybusiness"]),
            ("/nicht-da", 404, []),
        ]
        for path, want, texts in cases:
            with self.subTest(path):
                status, resp, body = self.svc.request("GET", path)
                self.assertEqual(status, want)
                page = body.decode("utf-8")
                self.assertIn('lang="de"', page)
                for text in texts:
                    self.assertIn(text, page)

    def test_logs_hold_requests_but_no_secrets(self):
        svc = self.svc
        start = svc.start_pairing("LOG-PC")
        token = svc.form_token(start)
        svc.decide(start, "approve", token)
        _, reply = svc.claim(start)
        svc.request("POST", "/api/connector/sync", b'{"password":"geheim-123"}',
                    {"Authorization": "Bearer " + reply["connectorKey"]})
        secrets_seen = [start["pairToken"], start["deviceSecret"], token, reply["connectorKey"], "geheim-123"]

        log = self.dev_requests()["requests"]
        dev_id = svc.page_path(start).rsplit("/", 1)[1]
        mine = [(e["method"], e["path"], e["status"]) for e in log if e.get("deviceId") == dev_id]
        self.assertEqual(mine, [
            ("POST", "/api/public/connector-pair/start", 200),
            ("POST", "/api/public/connector-pair/claim", 200),
            ("POST", "/api/connector/sync", 200),
        ])
        self.assertTrue(any(e.get("deviceName") == "LOG-PC" and e.get("deviceId") == dev_id for e in log))
        self.assertIn(("GET", svc.page_path(start), 200), [(e["method"], e["path"], e["status"]) for e in log])

        # stdout may lag behind the reply by a moment.
        deadline = time.monotonic() + 5
        while "/api/connector/sync 200" not in svc.output() and time.monotonic() < deadline:
            time.sleep(0.05)
        out = svc.output()
        self.assertIn("POST /api/public/connector-pair/start 200", out)
        self.assertIn("POST %s 303" % svc.page_path(start), out)
        dumped = json.dumps(log)
        for secret in secrets_seen:
            self.assertNotIn(secret, out)
            self.assertNotIn(secret, dumped)


class TimedFlowTest(unittest.TestCase):
    """The real clock is wired to expiry and automatic approval."""

    def test_pending_device_expires(self):
        svc = started("--expire-after", "1")
        self.addCleanup(svc.close)
        start = svc.start_pairing()
        token = svc.form_token(start)
        status, reply = svc.wait_claim(start, 410)
        self.assertEqual(status, 410)
        self.assertFalse(reply["ok"])
        self.assertIn("abgelaufen", reply["error"])
        self.assertEqual(svc.decide(start, "approve", token)[0], 410)
        self.assertEqual(svc.claim(start)[0], 410)

    def test_auto_approve(self):
        svc = started("--auto-approve", "0.5", "--company-name", "Müller & Söhne", "--org-id", "-9007199254740993")
        self.addCleanup(svc.close)
        start = svc.start_pairing()
        first = time.monotonic()
        status, reply = svc.wait_claim(start, 200)
        self.assertEqual(status, 200)
        self.assertGreaterEqual(time.monotonic() - first, 0.3)
        self.assertEqual(reply["companyName"], "Müller & Söhne")
        self.assertEqual(reply["orgId"], -9007199254740993)


class OptionsTest(unittest.TestCase):

    def test_payload_refused(self):
        svc = started("--payload-status", "404")
        self.addCleanup(svc.close)
        status, resp, body = svc.request("GET", "/connector/windows/payload")
        self.assertEqual(status, 404)
        self.assertEqual(body.decode("utf-8"), "Connector-Paket ist zurzeit nicht verfügbar.\n")

    def test_payload_from_a_file(self):
        with tempfile.NamedTemporaryFile(suffix=".zip", delete=False) as f:
            f.write(b"PK\x03\x04 not really a zip")
        self.addCleanup(os.remove, f.name)
        svc = started("--payload-zip", f.name)
        self.addCleanup(svc.close)
        status, _, body = svc.request("GET", "/connector/windows/payload")
        self.assertEqual((status, body), (200, b"PK\x03\x04 not really a zip"))

    def test_restart_keeps_the_ca_and_one_instance_per_state_folder(self):
        with tempfile.TemporaryDirectory() as state:
            first = started(state_dir=state)
            try:
                self.assertIn("new CA created", first.output())
                ca = read_bytes(first.info["caDer"])
                # A second instance on the same folder is refused at once.
                second = Service(state_dir=state)
                try:
                    self.assertEqual(second.proc.wait(STOP_TIMEOUT), 2)
                    self.assertIn("another instance", second.output())
                finally:
                    second.close()
                self.assertTrue(os.path.exists(os.path.join(state, "state.json")))
            finally:
                self.assertEqual(first.stop(), 0)
                first.close()
            self.assertFalse(os.path.exists(os.path.join(state, "state.json")))
            self.assertFalse(os.path.exists(first.port_file))

            # A server certificate of an older profile is replaced; the CA stays.
            with open(os.path.join(state, "private", "server.profile"), "w") as f:
                f.write("older\n")
            again = started(state_dir=state)
            try:
                self.assertNotIn("new CA created", again.output())
                self.assertIn("issued a new server certificate", again.output())
                self.assertEqual(read_bytes(again.info["caDer"]), ca)
                self.assertEqual(again.request("GET", "/")[0], 200)
            finally:
                again.close()


if __name__ == "__main__":
    unittest.main()
