#!/usr/bin/env python3
"""Writes small seed corpora for the fuzz targets.

usage: make_seeds.py OUT_DIR

  OUT_DIR/zip/         archives with each method Python writes, ZIP64, folders
  OUT_DIR/entry_name/  entry names, safe and unsafe
  OUT_DIR/minidump/    a dump with a module list and an exception
"""
import io
import os
import struct
import sys
import zipfile


def zips(out):
    files = [("a.txt", b"hello " * 40), ("dir/", None), ("dir/b.rpf", bytes(range(256)) * 4)]
    for name, method in [("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED),
                         ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)]:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", compression=method) as z:
            for n, data in files:
                info = zipfile.ZipInfo(n, date_time=(2024, 1, 1, 0, 0, 0))
                info.compress_type = method
                z.writestr(info, data or b"")
        write(out, name + ".zip", buf.getvalue())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression=zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        info = zipfile.ZipInfo("big.bin", date_time=(2024, 1, 1, 0, 0, 0))
        with z.open(info, "w", force_zip64=True) as f:
            f.write(b"z" * 1000)
    write(out, "zip64.zip", buf.getvalue())


def entry_names(out):
    names = ["ok/file.txt", "../evil.dll", "/abs.txt", "C:\\x.txt", "a/../../b.txt", "a/../b.txt",
             "./c.txt", "\\\\server\\share\\x", "dir/", "a\\b\\..\\c", "x\x00y"]
    for i, n in enumerate(names):
        write(out, "name%02d" % i, n.encode())


def minidump(out):
    mods = [(0x140000000, 0x3000000, "C:\\FiveM\\FiveM.app\\FiveM_GTAProcess.exe"),
            (0x7FF9C0000000, 0x2A00000, "C:\\Windows\\System32\\nvwgf2umx.dll")]
    b = bytearray(struct.pack("<4sIIIIIQ", b"MDMP", 0xA793, 2, 32, 0, 0, 0))
    directory = len(b)
    b += bytes(24)
    ml = len(b)
    b += struct.pack("<I", len(mods))
    slots = []
    for base, size, _ in mods:
        rec = len(b)
        b += bytes(108)
        struct.pack_into("<QI", b, rec, base, size)
        slots.append(rec + 20)
    ml_size = len(b) - ml
    for slot, (_, _, name) in zip(slots, mods):
        struct.pack_into("<I", b, slot, len(b))
        units = name.encode("utf-16-le")
        b += struct.pack("<I", len(units)) + units + b"\0\0"
    ex = len(b)
    b += struct.pack("<IIIIQQ", 7212, 0, 0xC0000005, 0, 0, 0x7FF9C0000000 + 0x5A21C4) + bytes(120)
    struct.pack_into("<IIIIII", b, directory, 4, ml_size, ml, 6, len(b) - ex, ex)
    write(out, "driver_crash.dmp", bytes(b))


def write(out, name, data):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    zips(os.path.join(out, "zip"))
    entry_names(os.path.join(out, "entry_name"))
    minidump(os.path.join(out, "minidump"))


if __name__ == "__main__":
    main()
