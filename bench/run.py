#!/usr/bin/env python3
"""Benchmarks our extraction and download against the tools a user would pick
instead, side by side in one run, and prints a table: median wall time of
several runs, the ratio to the peer, and peak resident memory.

    python3 bench/run.py                 # full: ~500 MB archive, 1 GiB download
    python3 bench/run.py --quick         # small sizes, for a smoke run

Builds the linux-release preset first. Work files go to build/bench/.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "linux-release")
WORK = os.path.join(ROOT, "build", "bench")


def run(cmd, env=None, cwd=None):
    """Runs cmd, returns (seconds, peak RSS in MiB).

    The peak comes from GNU time: a child forked from this Python process would
    report Python's own resident size as its floor."""
    rss_file = os.path.join(WORK, "rss.txt")
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd, env=env, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (cmd[0], p.returncode, p.stderr.decode(errors="replace")[:500]))
    with open(rss_file) as f:
        kib = int(f.read().split()[-1])
    return elapsed, kib / 1024.0


def measure(name, make_cmd, runs, prepare=None, env=None):
    times, rss = [], []
    for i in range(runs + 1):  # the first run warms the page cache and is dropped
        if prepare:
            prepare()
        t, m = run(make_cmd(), env=env)
        if i > 0:
            times.append(t)
            rss.append(m)
    return {"name": name, "median": statistics.median(times), "times": times, "rss": max(rss)}


def fresh_dir(path):
    def prepare():
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    return prepare


def build():
    subprocess.run(["cmake", "--preset", "linux-release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "linux-release", "--target", "korvanta-unzip",
                    "korvanta-download"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def archive(mb):
    path = os.path.join(WORK, "mixed-%dmb.zip" % mb)
    if not os.path.exists(path):
        print("making %s ..." % path, flush=True)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_archive.py"), path, "--mb", str(mb)],
                       check=True)
    return path


def table(title, rows, peer):
    print("\n" + title)
    print("%-28s %10s %8s %10s   %s" % ("tool", "median s", "ratio", "peak MiB", "runs"))
    base = next(r for r in rows if r["name"] == peer)["median"]
    for r in rows:
        print("%-28s %10.3f %8.2f %10.1f   %s" % (r["name"], r["median"], r["median"] / base, r["rss"],
                                               " ".join("%.3f" % t for t in r["times"])))


def bench_extract(mb, runs, peers=True):
    zpath = archive(mb)
    out = os.path.join(WORK, "out")
    rows = [measure("ours (korvanta-unzip)", lambda: [os.path.join(BUILD, "bench", "korvanta-unzip"), zpath, out],
                    runs, fresh_dir(out))]
    if peers:
        for name, cmd in (("bsdtar -xf", ["bsdtar", "-xf", zpath, "-C", out]),
                          ("Info-ZIP unzip -qq", ["unzip", "-qq", "-o", zpath, "-d", out]),
                          ("7z x", ["7z", "x", "-y", "-bso0", "-bsp0", "-o" + out, zpath])):
            if shutil.which(cmd[0]):
                rows.append(measure(name, lambda c=cmd: c, runs, fresh_dir(out)))
    shutil.rmtree(out, ignore_errors=True)
    return rows


class TLSFileServer:
    """openssl s_server -WWW on loopback: a fast C server both clients share."""

    def __init__(self, docroot):
        self.docroot = docroot
        ca = os.path.join(WORK, "tls")
        os.makedirs(ca, exist_ok=True)
        self.ca = os.path.join(ca, "ca.pem")
        key, crt = os.path.join(ca, "srv.key"), os.path.join(ca, "srv.pem")
        if not os.path.exists(crt):
            sh = lambda *a: subprocess.run(list(a), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=bench CA",
               "-keyout", os.path.join(ca, "ca.key"), "-out", self.ca)
            sh("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key,
               "-out", os.path.join(ca, "srv.csr"))
            ext = os.path.join(ca, "ext.cnf")
            with open(ext, "w") as f:
                f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
            sh("openssl", "x509", "-req", "-in", os.path.join(ca, "srv.csr"), "-CA", self.ca, "-CAkey",
               os.path.join(ca, "ca.key"), "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", crt)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.proc = subprocess.Popen(["openssl", "s_server", "-quiet", "-accept", "127.0.0.1:%d" % self.port,
                                      "-cert", crt, "-key", key, "-WWW"], cwd=docroot,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("openssl s_server did not start")

    def url(self, name):
        return "https://127.0.0.1:%d/%s" % (self.port, name)

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(10)


def bench_download(size, runs, server, peers=True):
    name = "body-%d.bin" % size
    body = os.path.join(server.docroot, name)
    if not os.path.exists(body) or os.path.getsize(body) != size:
        with open(body, "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(size >> 20):
                f.write(chunk)
    out = os.path.join(WORK, "download.out")
    env = dict(os.environ, SSL_CERT_FILE=server.ca)
    rows = [measure("ours (korvanta-download)",
                    lambda: [os.path.join(BUILD, "bench", "korvanta-download"), server.url(name), out], runs, env=env)]
    if peers:
        rows.append(measure("curl -o", lambda: ["curl", "-sS", "--cacert", server.ca, "-o", out, server.url(name)],
                            runs))
    if os.path.getsize(out) != size:
        raise RuntimeError("download wrote %d bytes, want %d" % (os.path.getsize(out), size))
    os.remove(out)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="small sizes, one run each")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--archive-mb", type=int, default=500)
    args = ap.parse_args()
    if args.quick:
        args.runs, args.archive_mb = 1, 30
    os.makedirs(WORK, exist_ok=True)
    build()

    rows = bench_extract(args.archive_mb, args.runs)
    table("Extraction of a %d MB mixed archive (goal: ratio to bsdtar <= 1.0)" % args.archive_mb, rows, "bsdtar -xf")

    docroot = os.path.join(WORK, "www")
    os.makedirs(docroot, exist_ok=True)
    server = TLSFileServer(docroot)
    try:
        gib = (64 << 20) if args.quick else (1 << 30)
        rows = bench_download(gib, args.runs, server)
        table("Download of %d MiB over loopback HTTPS (goal: ratio to curl <= 1.05)" % (gib >> 20), rows, "curl -o")

        print("\nPeak resident memory at two sizes (goal: < 32 MiB and flat)")
        small_mb, large_mb = (10, 60) if args.quick else (100, 1024)
        for mb in (small_mb, large_mb):
            ex = bench_extract(mb, 1, peers=False)[0]
            dl = bench_download(mb << 20, 1, server, peers=False)[0]
            print("  %5d MB: extraction %.1f MiB, download %.1f MiB" % (mb, ex["rss"], dl["rss"]))
    finally:
        server.close()


if __name__ == "__main__":
    main()
