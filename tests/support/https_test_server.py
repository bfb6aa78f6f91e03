#!/usr/bin/env python3
"""Loopback HTTPS server that the C++ tests script (tests/support/test_server.h).

One server process serves a whole test run. Each test opens a *session* through
the plain-HTTP control port; a session owns its own listeners on 127.0.0.1 (an
HTTPS port, a plain-HTTP port with the same script, and a small CONNECT proxy),
so tests running side by side never see each other's scripts or requests. The
Windows test executables under Wine reach the control port over loopback just
like the native ones, which is why the server is started from outside them.

Commands:
  make-ca --ca-dir D            make a fresh test CA and server certificates in D
  start --dir S --ca-dir D [--new-ca | --require-ca]
                                start the server in the background; it writes
                                S/server.txt ("control <port>", "pid <pid>",
                                "ca <path>") once it listens, and ends by itself
                                after --idle seconds (default 3600) without a
                                control request
  stop --dir S                  end the server started with --dir S
  serve --dir S --ca-dir D [--new-ca] [--parent-pid P]
                                run in the foreground (ends when P has gone)

The CA is made per test run with the openssl command-line tool and is never
added to the host's trust store. Python 3 standard library only.

Control protocol (HTTP/1.1, Connection: close). Bodies are lists of items, each
"<key> <length>\\n<bytes>\\n", so that binary bodies need no escaping.
  GET    /ping                      -> "ok"
  POST   /session                   items: untrusted, proxyAuth, dripMs
                                    -> id, https, http, proxy, drip
  DELETE /session/<id>
  PUT    /session/<id>/script       items: path, then per reply "reply" and its fields
  GET    /session/<id>/requests     -> per request "request", method, target, header*, body, tls
  GET    /session/<id>/proxy        -> per request "request" (its request line), header*
  POST   /shutdown
Reply fields: status, reason, header ("Name: value"), body, repeat, gzip,
chunked, chunkSize, noLength, delayMs, stallAt, stallMs, closeAt, dripMs,
neverAnswer, close. A path's replies are used in turn; the last one repeats.

The drip port relays to the session's HTTPS port and passes what the server
sends one byte at a time, dripMs (default 250) apart: a peer whose TLS
handshake never ends in time while every packet restarts a read time-out.
"""

from __future__ import annotations

import argparse
import base64
import gzip
import http.server
import os
import secrets
import select
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PROXY_ONLY_HOST = "service.via-proxy.test"
# No stall, wait or idle connection outlives this, whatever a test scripted.
MAX_WAIT = 300.0
IO_TIMEOUT = 60.0
MAX_HEAD = 64 * 1024


# ---- items ----

def encode_items(items):
    out = bytearray()
    for key, value in items:
        if isinstance(value, str):
            value = value.encode("utf-8")
        out += key.encode("ascii") + b" " + str(len(value)).encode("ascii") + b"\n" + value + b"\n"
    return bytes(out)


def decode_items(data):
    items = []
    pos = 0
    while pos < len(data):
        nl = data.index(b"\n", pos)
        key, length = data[pos:nl].decode("ascii").split(" ")
        start = nl + 1
        end = start + int(length)
        if data[end:end + 1] != b"\n":
            raise ValueError("bad item framing")
        items.append((key, data[start:end]))
        pos = end + 1
    return items


# ---- certificates ----

def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(ca_dir):
    """A fresh CA, a server certificate it signs and a self-signed stranger."""
    os.makedirs(ca_dir, exist_ok=True)
    tag = secrets.token_hex(4)
    with open(os.path.join(ca_dir, "server.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid\n"
                f"subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost,DNS:127.0.0.1,DNS:{PROXY_ONLY_HOST}\n")
    # RSA keys: every TLS stack we test against (OpenSSL, Wine's) takes them.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3",
            "-keyout", "ca.key", "-out", "ca.pem", "-subj", f"/CN=Korvanta Test CA {tag}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-addext", "subjectKeyIdentifier=hash", cwd=ca_dir)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", "server.key",
            "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=ca_dir)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-set_serial", "0x" + secrets.token_hex(8), "-days", "2", "-sha256",
            "-extfile", "server.ext", "-out", "server.pem", cwd=ca_dir)
    # Same names, but signed by nobody the client trusts.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
            "-keyout", "stranger.key", "-out", "stranger.pem", "-subj", "/CN=127.0.0.1",
            "-addext", f"subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:{PROXY_ONLY_HOST}",
            cwd=ca_dir)


def have_ca(ca_dir):
    return all(os.path.exists(os.path.join(ca_dir, n))
               for n in ("ca.pem", "server.pem", "server.key", "stranger.pem", "stranger.key"))


def tls_context(ca_dir, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(ca_dir, name + ".pem"), os.path.join(ca_dir, name + ".key"))
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


# ---- scripted replies ----

class Reply:
    def __init__(self):
        self.status = 200
        self.reason = None
        self.headers = []
        self.body = b""
        self.repeat = 1
        self.gzip = False
        self.chunked = False
        self.chunk_size = 16384
        self.no_length = False
        self.delay = 0.0
        self.stall_at = None
        self.stall_for = MAX_WAIT
        self.close_at = None
        self.drip = 0.0
        self.never_answer = False
        self.close = False

    def set(self, key, value):
        text = value.decode("utf-8", "surrogateescape")
        if key == "status":
            self.status = int(text)
        elif key == "reason":
            self.reason = text
        elif key == "header":
            name, _, val = value.partition(b":")
            self.headers.append((name.strip(), val.strip()))
        elif key == "body":
            self.body = value
        elif key == "repeat":
            self.repeat = int(text)
        elif key == "gzip":
            self.gzip = text == "1"
        elif key == "chunked":
            self.chunked = text == "1"
        elif key == "chunkSize":
            self.chunk_size = max(1, int(text))
        elif key == "noLength":
            self.no_length = text == "1"
        elif key == "delayMs":
            self.delay = int(text) / 1000.0
        elif key == "stallAt":
            self.stall_at = int(text)
        elif key == "stallMs":
            self.stall_for = min(MAX_WAIT, int(text) / 1000.0)
        elif key == "closeAt":
            self.close_at = int(text)
        elif key == "dripMs":
            self.drip = int(text) / 1000.0
        elif key == "neverAnswer":
            self.never_answer = text == "1"
        elif key == "close":
            self.close = text == "1"
        else:
            raise ValueError("unknown reply field " + key)


def parse_script(items):
    path = None
    replies = []
    for key, value in items:
        if key == "path":
            path = value.decode("utf-8", "surrogateescape")
        elif key == "reply":
            replies.append(Reply())
        elif replies:
            replies[-1].set(key, value)
        else:
            raise ValueError("field before the first reply: " + key)
    if path is None or not replies:
        raise ValueError("a script needs a path and at least one reply")
    return path, replies


REASONS = {200: b"OK", 201: b"Created", 202: b"Accepted", 204: b"No Content",
           301: b"Moved Permanently", 302: b"Found", 303: b"See Other",
           304: b"Not Modified", 307: b"Temporary Redirect", 308: b"Permanent Redirect",
           400: b"Bad Request", 403: b"Forbidden", 404: b"Not Found", 410: b"Gone",
           500: b"Internal Server Error", 502: b"Bad Gateway", 503: b"Service Unavailable"}


# ---- connections ----

class Closed(Exception):
    pass


class Conn:
    """Buffered reads over a (TLS) socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        self.buf += data

    def read_until(self, delim, limit):
        while delim not in self.buf:
            if len(self.buf) > limit:
                raise Closed()
            self.fill()
        head, _, self.buf = self.buf.partition(delim)
        return head

    def read_exact(self, n):
        while len(self.buf) < n:
            self.fill()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data


def read_request(conn):
    """Method, target, version, header list, body; Closed at a clean end."""
    head = conn.read_until(b"\r\n\r\n", MAX_HEAD)
    lines = head.split(b"\r\n")
    method, target, version = lines[0].split(b" ", 2)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers.append((name.strip(), value.strip()))
    body = b""
    if method == b"CONNECT":
        # CONNECT has no content; Wine's WinHTTP copies the tunnelled
        # request's Content-Length into it all the same.
        return method, target, version, headers, body
    te = header_value(headers, b"transfer-encoding")
    cl = header_value(headers, b"content-length")
    if te is not None and b"chunked" in te.lower():
        while True:
            size = int(conn.read_until(b"\r\n", MAX_HEAD).split(b";")[0], 16)
            if size == 0:
                conn.read_until(b"\r\n", MAX_HEAD)
                break
            body += conn.read_exact(size)
            conn.read_exact(2)
    elif cl is not None:
        body = conn.read_exact(int(cl))
    return method, target, version, headers, body


def header_value(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v
    return None


class Session:
    def __init__(self, server, sid, untrusted, proxy_auth, drip):
        self.server = server
        self.id = sid
        self.lock = threading.Lock()
        self.scripts = {}    # path -> [replies]
        self.counters = {}   # path -> replies used
        self.requests = []   # encoded request records
        self.proxy_log = []
        self.proxy_auth = proxy_auth
        self.ended = threading.Event()
        self.sockets = set()
        ctx = tls_context(server.ca_dir, "stranger" if untrusted else "server")
        self.https = self.listen(lambda s: self.serve_http(s, ctx))
        self.http = self.listen(lambda s: self.serve_http(s, None))
        self.proxy = self.listen(self.serve_proxy)
        self.drip_pause = drip
        self.drip = self.listen(self.serve_drip)

    # -- plumbing --

    def listen(self, handler):
        ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind(("127.0.0.1", 0))
        ls.listen(64)
        self.track(ls)
        threading.Thread(target=self.accept_loop, args=(ls, handler), daemon=True).start()
        return ls.getsockname()[1]

    def accept_loop(self, ls, handler):
        while not self.ended.is_set():
            try:
                s, _ = ls.accept()
            except OSError:
                return
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.settimeout(IO_TIMEOUT)
            self.track(s)
            threading.Thread(target=self.guarded, args=(handler, s), daemon=True).start()

    def guarded(self, handler, s):
        try:
            handler(s)
        except (OSError, Closed, ValueError, ssl.SSLError):
            pass
        finally:
            self.untrack(s)
            try:
                s.close()
            except OSError:
                pass

    def track(self, s):
        with self.lock:
            self.sockets.add(s)

    def untrack(self, s):
        with self.lock:
            self.sockets.discard(s)

    def end(self):
        self.ended.set()
        with self.lock:
            socks = list(self.sockets)
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                s.close()
            except OSError:
                pass

    def wait(self, seconds):
        """Sleeps; True when the session ended meanwhile."""
        return self.ended.wait(min(seconds, MAX_WAIT))

    # -- scripted HTTP(S) --

    def pick(self, target):
        target = origin_form(target)
        path = target.split("?", 1)[0]
        with self.lock:
            key = target if target in self.scripts else path if path in self.scripts else None
            if key is None:
                r = Reply()
                r.status = 404
                r.body = b"no reply scripted for " + target.encode("utf-8", "surrogateescape")
                return r
            n = self.counters.get(key, 0)
            self.counters[key] = n + 1
            replies = self.scripts[key]
            return replies[min(n, len(replies) - 1)]

    def serve_http(self, s, ctx):
        tls = ctx is not None
        if tls:
            s = ctx.wrap_socket(s, server_side=True, do_handshake_on_connect=False)
            s.settimeout(IO_TIMEOUT)
            s.do_handshake()
        conn = Conn(s)
        while not self.ended.is_set():
            method, target, version, headers, body = read_request(conn)
            items = [("request", b""), ("method", method), ("target", target)]
            items += [("header", n + b": " + v) for n, v in headers]
            items += [("body", body), ("tls", b"1" if tls else b"0")]
            with self.lock:
                self.requests.append(encode_items(items))
            reply = self.pick(target.decode("utf-8", "surrogateescape"))
            keep = self.answer(s, method, reply)
            conn_hdr = header_value(headers, b"connection")
            if not keep or (conn_hdr is not None and conn_hdr.lower() == b"close") or version == b"HTTP/1.0":
                graceful_close(s)
                return

    def answer(self, s, method, reply):
        """Sends one reply; False when the connection must end after it."""
        if reply.delay and self.wait(reply.delay):
            return False
        if reply.never_answer:
            self.wait(MAX_WAIT)
            return False
        payload = reply.body * reply.repeat
        headers = list(reply.headers)
        names = {n.lower() for n, _ in headers}
        if reply.gzip:
            payload = gzip.compress(payload, mtime=0)
            if b"content-encoding" not in names:
                headers.append((b"Content-Encoding", b"gzip"))
        no_body = method == b"HEAD" or reply.status in (204, 304) or 100 <= reply.status < 200
        if reply.chunked:
            headers.append((b"Transfer-Encoding", b"chunked"))
        elif reply.no_length:
            headers.append((b"Connection", b"close"))
        elif b"content-length" not in names and reply.status not in (204, 304):
            headers.append((b"Content-Length", str(len(payload)).encode()))
        reason = reply.reason.encode() if reply.reason is not None else REASONS.get(reply.status, b"Status")
        head = b"HTTP/1.1 %d %s\r\n" % (reply.status, reason)
        head += b"".join(n + b": " + v + b"\r\n" for n, v in headers) + b"\r\n"
        s.sendall(head)
        if no_body:
            payload = b""
        sent = 0
        stalled = False

        def stall_here():
            nonlocal stalled
            if reply.stall_at is not None and not stalled and sent == reply.stall_at:
                stalled = True
                return self.wait(reply.stall_for)
            return False

        if stall_here():
            return False
        pos = 0
        while pos < len(payload):
            n = min(reply.chunk_size, len(payload) - pos)
            if reply.drip:
                if pos > 0 and self.wait(reply.drip):
                    return False
                n = 1
            if reply.stall_at is not None and not stalled and sent < reply.stall_at:
                n = min(n, reply.stall_at - sent)
            if reply.close_at is not None:
                n = min(n, reply.close_at - sent)
            if n > 0:
                piece = payload[pos:pos + n]
                if reply.chunked:
                    piece = b"%x\r\n" % n + piece + b"\r\n"
                s.sendall(piece)
                pos += n
                sent += n
            if reply.close_at is not None and sent >= reply.close_at:
                abort(s)
                return False
            if stall_here():
                return False
        if reply.close_at is not None and sent >= reply.close_at:
            abort(s)
            return False
        if reply.chunked and not no_body:
            s.sendall(b"0\r\n\r\n")
        return not (reply.close or reply.no_length)

    # -- CONNECT proxy --

    def serve_proxy(self, s):
        conn = Conn(s)
        while True:
            method, target, version, headers, body = read_request(conn)
            items = [("request", method + b" " + target + b" " + version)]
            items += [("header", n + b": " + v) for n, v in headers]
            with self.lock:
                self.proxy_log.append(encode_items(items))
            if self.proxy_auth:
                expected = b"Basic " + base64.b64encode(self.proxy_auth.encode())
                if header_value(headers, b"proxy-authorization") != expected:
                    s.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                              b"Proxy-Authenticate: Basic realm=\"korvanta-test\"\r\n"
                              b"Content-Length: 0\r\n\r\n")
                    continue
            if method == b"CONNECT":
                host, _, port = target.decode("ascii", "replace").rpartition(":")
                if not self.reachable(host, port, self.https):
                    s.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                    continue
                up = socket.create_connection(("127.0.0.1", self.https), timeout=IO_TIMEOUT)
                s.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self.relay(s, up, conn.buf)
                return
            # An absolute-form request for a plain-HTTP URL.
            url = urllib.parse.urlsplit(target.decode("ascii", "replace"))
            if url.scheme != "http" or not self.reachable(url.hostname or "", str(url.port or 80), self.http):
                s.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                continue
            origin = (url.path or "/") + ("?" + url.query if url.query else "")
            kept = [(n, v) for n, v in headers
                    if n.lower() not in (b"connection", b"proxy-connection", b"proxy-authorization")]
            out = b"%s %s HTTP/1.1\r\n" % (method, origin.encode("ascii"))
            out += b"".join(n + b": " + v + b"\r\n" for n, v in kept) + b"Connection: close\r\n\r\n" + body
            up = socket.create_connection(("127.0.0.1", self.http), timeout=IO_TIMEOUT)
            up.sendall(out)
            self.relay(s, up, b"")
            return

    # -- a peer that drips --

    def serve_drip(self, s):
        up = socket.create_connection(("127.0.0.1", self.https), timeout=IO_TIMEOUT)
        self.track(up)
        try:
            socks = [s, up]
            while not self.ended.is_set():
                ready, _, _ = select.select(socks, [], [], 1.0)
                if s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    up.sendall(data)
                if up in ready:
                    data = up.recv(65536)
                    if not data:
                        return
                    for i in range(len(data)):
                        if i and self.wait(self.drip_pause):
                            return
                        s.sendall(data[i:i + 1])
                    # The next byte waits its turn too.
                    if self.wait(self.drip_pause):
                        return
        finally:
            self.untrack(up)
            up.close()

    def reachable(self, host, port, own_port):
        # Only this session's own listeners: the proxy is no open relay.
        return host.strip("[]") in (PROXY_ONLY_HOST, "127.0.0.1", "localhost", "::1") and port == str(own_port)

    def relay(self, a, b, pending):
        self.track(b)
        try:
            if pending:
                b.sendall(pending)
            socks = [a, b]
            while not self.ended.is_set():
                ready, _, _ = select.select(socks, [], [], 1.0)
                for r in ready:
                    data = r.recv(65536)
                    if not data:
                        return
                    (b if r is a else a).sendall(data)
        finally:
            self.untrack(b)
            b.close()


def origin_form(target):
    """Servers must take the absolute form too (Wine's WinHTTP sends it even
    inside a CONNECT tunnel); scripts are matched on path and query."""
    for scheme in ("http://", "https://"):
        if target.lower().startswith(scheme):
            rest = target[len(scheme):]
            cut = min([i for i in (rest.find("/"), rest.find("?")) if i >= 0], default=len(rest))
            rest = rest[cut:]
            return rest if rest.startswith("/") else "/" + rest
    return target


def graceful_close(s):
    try:
        if isinstance(s, ssl.SSLSocket):
            s.settimeout(2.0)
            s.unwrap()  # close_notify, so a body ended by the close is complete
        else:
            s.shutdown(socket.SHUT_WR)
    except (OSError, ValueError, ssl.SSLError):
        pass


def abort(s):
    """Ends the connection without TLS close_notify: the peer sees it cut.
    (SSLSocket.shutdown drops the TLS layer and shuts the TCP connection.)"""
    try:
        s.shutdown(socket.SHUT_RDWR)
    except (OSError, ValueError):
        pass


# ---- control ----

class Server:
    def __init__(self, ca_dir, idle):
        self.ca_dir = ca_dir
        self.idle = idle
        self.lock = threading.Lock()
        self.sessions = {}
        self.next_id = 1
        self.last_contact = time.monotonic()
        self.stop = threading.Event()

    def new_session(self, items):
        opts = {k: v.decode() for k, v in items}
        with self.lock:
            sid = self.next_id
            self.next_id += 1
        session = Session(self, sid, opts.get("untrusted") == "1", opts.get("proxyAuth", ""),
                          min(MAX_WAIT, int(opts.get("dripMs", "250")) / 1000.0))
        with self.lock:
            self.sessions[sid] = session
        return session

    def session(self, sid):
        with self.lock:
            return self.sessions.get(sid)

    def end_session(self, sid):
        with self.lock:
            session = self.sessions.pop(sid, None)
        if session:
            session.end()


def control_handler(server):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body=b""):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

        def body(self):
            n = int(self.headers.get("Content-Length", "0"))
            return self.rfile.read(n)

        def route(self, method):
            server.last_contact = time.monotonic()
            parts = [p for p in self.path.split("/") if p]
            try:
                data = self.body()
                if method == "GET" and parts == ["ping"]:
                    return self.reply(200, b"ok")
                if method == "POST" and parts == ["shutdown"]:
                    self.reply(200, b"ok")
                    server.stop.set()
                    return None
                if method == "POST" and parts == ["session"]:
                    s = server.new_session(decode_items(data))
                    return self.reply(200, encode_items([("id", str(s.id)), ("https", str(s.https)),
                                                         ("http", str(s.http)), ("proxy", str(s.proxy)),
                                                         ("drip", str(s.drip))]))
                if len(parts) >= 2 and parts[0] == "session":
                    sid = int(parts[1])
                    if method == "DELETE" and len(parts) == 2:
                        server.end_session(sid)
                        return self.reply(200, b"ok")
                    session = server.session(sid)
                    if session is None:
                        return self.reply(404, b"no such session")
                    if method == "PUT" and parts[2:] == ["script"]:
                        path, replies = parse_script(decode_items(data))
                        with session.lock:
                            session.scripts[path] = replies
                            session.counters[path] = 0
                        return self.reply(200, b"ok")
                    if method == "GET" and parts[2:] == ["requests"]:
                        with session.lock:
                            return self.reply(200, b"".join(session.requests))
                    if method == "GET" and parts[2:] == ["proxy"]:
                        with session.lock:
                            return self.reply(200, b"".join(session.proxy_log))
                return self.reply(404, b"unknown control request")
            except (ValueError, KeyError, IndexError) as e:
                return self.reply(400, str(e).encode())

        def do_GET(self):
            self.route("GET")

        def do_POST(self):
            self.route("POST")

        def do_PUT(self):
            self.route("PUT")

        def do_DELETE(self):
            self.route("DELETE")

    return Handler


def serve(state_dir, ca_dir, new_ca, require_ca, parent_pid, idle):
    if new_ca or not have_ca(ca_dir):
        if require_ca and not have_ca(ca_dir):
            sys.exit(f"no test CA in {ca_dir}; the Wine prefix makes it (tools/wine-prefix.sh)")
        make_ca(ca_dir)
    server = Server(ca_dir, idle)
    control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), control_handler(server))
    control.daemon_threads = True
    threading.Thread(target=control.serve_forever, daemon=True).start()
    os.makedirs(state_dir, exist_ok=True)
    state = os.path.join(state_dir, "server.txt")
    tmp = state + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"control {control.server_address[1]}\npid {os.getpid()}\n"
                f"ca {os.path.join(os.path.abspath(ca_dir), 'ca.pem')}\n")
    os.replace(tmp, state)
    signal.signal(signal.SIGTERM, lambda *a: server.stop.set())
    try:
        while not server.stop.wait(1.0):
            if parent_pid and not alive(parent_pid):
                break
            if time.monotonic() - server.last_contact > idle:
                break
    finally:
        try:
            if read_state(state_dir).get("pid") == str(os.getpid()):
                os.remove(state)
        except OSError:
            pass
        for sid in list(server.sessions):
            server.end_session(sid)
        control.shutdown()


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie has ended; only its parent (here: whoever reaps orphans) is late.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False
    except (OSError, IndexError):
        return True


def read_state(state_dir):
    out = {}
    with open(os.path.join(state_dir, "server.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            out[key] = value
    return out


def control_request(port, method, path, timeout=5.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
        c.sendall(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                  f"Connection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = c.recv(4096)
            if not chunk:
                return data
            data += chunk


def stop(state_dir):
    try:
        state = read_state(state_dir)
    except OSError:
        return
    try:
        control_request(int(state["control"]), "POST", "/shutdown")
    except OSError:
        pass
    # Wait for it to go; only our own server, by its recorded id.
    pid = int(state.get("pid", "0"))
    deadline = time.monotonic() + 10
    while pid and alive(pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    if pid and alive(pid):
        os.kill(pid, signal.SIGTERM)
    try:
        os.remove(os.path.join(state_dir, "server.txt"))
    except OSError:
        pass


def start(args):
    stop(args.dir)
    os.makedirs(args.dir, exist_ok=True)
    log = open(os.path.join(args.dir, "server.log"), "ab")
    cmd = [sys.executable, os.path.abspath(__file__), "serve", "--dir", args.dir,
           "--ca-dir", args.ca_dir, "--idle", str(args.idle)]
    if args.new_ca:
        cmd.append("--new-ca")
    if args.require_ca:
        cmd.append("--require-ca")
    # Its own session and no inherited pipes, so ctest does not wait for it.
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True, close_fds=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"test server ended at start; see {os.path.join(args.dir, 'server.log')}")
        try:
            state = read_state(args.dir)
            if state.get("pid") == str(proc.pid) and control_request(int(state["control"]), "GET", "/ping"):
                print(f"test server ready: control port {state['control']}, CA {state['ca']}")
                return
        except (OSError, KeyError, ValueError):
            pass
        time.sleep(0.1)
    proc.terminate()
    sys.exit("test server did not start within 60 s")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make-ca")
    m.add_argument("--ca-dir", required=True)
    for name in ("start", "serve"):
        s = sub.add_parser(name)
        s.add_argument("--dir", required=True)
        s.add_argument("--ca-dir", required=True)
        s.add_argument("--new-ca", action="store_true")
        s.add_argument("--require-ca", action="store_true")
        s.add_argument("--idle", type=float, default=3600.0)
        if name == "serve":
            s.add_argument("--parent-pid", type=int, default=0)
    t = sub.add_parser("stop")
    t.add_argument("--dir", required=True)
    args = p.parse_args()
    if args.command == "make-ca":
        make_ca(args.ca_dir)
    elif args.command == "start":
        start(args)
    elif args.command == "stop":
        stop(args.dir)
    else:
        serve(args.dir, args.ca_dir, args.new_ca, args.require_ca, args.parent_pid, args.idle)


if __name__ == "__main__":
    main()
