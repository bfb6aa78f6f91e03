#!/usr/bin/env python3
"""A loopback RFC 3161 time-stamp server for the release check.

    test-tsa.py DIR PORTFILE

DIR holds tsa.pem, tsa-key.pem and ts.cnf (made by tools/release-check.sh);
`openssl ts -reply` answers each query. Listens on 127.0.0.1 on a free port,
writes the port to PORTFILE once it listens, and serves until killed.
"""
import http.server
import os
import subprocess
import sys
import tempfile

tsa_dir, port_file = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as tmp:
            query_file = os.path.join(tmp, "query.tsq")
            reply_file = os.path.join(tmp, "reply.tsr")
            with open(query_file, "wb") as f:
                f.write(query)
            done = subprocess.run(
                ["openssl", "ts", "-reply", "-config", "ts.cnf", "-queryfile", query_file,
                 "-signer", "tsa.pem", "-inkey", "tsa-key.pem", "-out", reply_file],
                cwd=tsa_dir, capture_output=True, timeout=30)
            if done.returncode != 0:
                sys.stderr.write(done.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(reply_file, "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".part", port_file)
server.serve_forever()
