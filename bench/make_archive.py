#!/usr/bin/env python3
"""Writes a deterministic ZIP archive of mixed content for the extraction
benchmark: text that compresses well, already-compressed (random) binary, many
small files and a few large ones, all deflated.

    make_archive.py OUT.zip --mb 500
"""
import argparse
import os
import random
import zipfile

WORDS = ("Artikel Lager Bestand Kunde Auftrag Rechnung Lieferschein Versand Preis "
         "Menge Steuer Zahlung Beleg Konto Filiale Lieferant Warengruppe Merkmal "
         "SELECT FROM WHERE JOIN tArtikel kKunde cName fPreis nMenge dErstellt").split()


def text_block(rng, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
        line += " %d;%0.2f\n" % (rng.randint(0, 10**6), rng.random() * 1000)
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--mb", type=int, default=500, help="approximate archive size in MB")
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    scale = args.mb / 500.0
    # One varied text source (4 MiB); files are slices of it at random offsets,
    # so deflate sees real-looking text and not one repeated block.
    source = text_block(rng, 4 << 20)

    def text(size):
        parts = []
        while size > 0:
            off = rng.randrange(0, len(source) - 65536)
            take = min(size, rng.randint(4096, 65536))
            parts.append(source[off:off + take])
            size -= take
        return b"".join(parts)

    plan = []
    # A few large files: random binary (like shipped executables and archives)
    # and large text (logs, SQL scripts).
    for i in range(3):
        plan.append(("connector/bin/payload%d.bin" % i, "rand", int(80e6 * scale)))
    for i in range(2):
        plan.append(("connector/sql/schema%d.sql" % i, "text", int(100e6 * scale)))
    # Many small files.
    for i in range(int(20000 * scale)):
        plan.append(("connector/lib/m%03d/f%05d.txt" % (i % 200, i), "text", rng.randint(512, 16384)))
    for i in range(int(5000 * scale)):
        plan.append(("connector/res/r%02d/b%05d.dat" % (i % 50, i), "rand", rng.randint(1024, 32768)))
    plan.append(("setup-gui.ps1", "text", 4096))

    tmp = args.out + ".part"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6, allowZip64=True) as z:
        for name, kind, size in plan:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            # The level attribute is named differently across Python versions.
            for attr in ("compress_level", "_compresslevel"):
                try:
                    setattr(info, attr, 6)
                except AttributeError:
                    pass
            info.external_attr = 0o644 << 16
            with z.open(info, "w", force_zip64=size > 0x7FFFFFFF) as f:
                left = size
                while left > 0:
                    n = min(left, 1 << 20)
                    f.write(os.urandom(n) if kind == "rand" else text(n))
                    left -= n
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
