#!/usr/bin/env python3
"""Builds the ZIP fixtures that the reader and the mod installer are tested on.

usage: make_fixtures.py SRC_DIR OUT_DIR

Every archive holds the whole tree under SRC_DIR (folders as folder entries),
each with another compression method:
  py_stored.zip py_deflate.zip py_bzip2.zip py_lzma.zip   (Python's zipfile)
  7z_deflate64.zip 7z_xz.zip                              (7-Zip, `7zz`)
Zstandard, LZMA without end marker and ZIP64 archives are built by the C++
tests themselves, since neither tool writes them.
"""
import os
import subprocess
import sys
import zipfile


def tree(src):
    out = []
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        rel = os.path.relpath(dirpath, src)
        if rel != ".":
            out.append((rel.replace(os.sep, "/") + "/", None))
        for f in sorted(filenames):
            full = os.path.join(dirpath, f)
            out.append((os.path.relpath(full, src).replace(os.sep, "/"), full))
    return out


def python_zip(src, dst, method):
    with zipfile.ZipFile(dst, "w", compression=method) as z:
        for name, full in tree(src):
            if full is None:
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.write(full, name)


def seven_zip(src, dst, method):
    subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, "-bd", "-bso0", "-bsp0", "-y",
                    os.path.abspath(dst), "*"], cwd=src, check=True)


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    python_zip(src, os.path.join(out, "py_stored.zip"), zipfile.ZIP_STORED)
    python_zip(src, os.path.join(out, "py_deflate.zip"), zipfile.ZIP_DEFLATED)
    python_zip(src, os.path.join(out, "py_bzip2.zip"), zipfile.ZIP_BZIP2)
    python_zip(src, os.path.join(out, "py_lzma.zip"), zipfile.ZIP_LZMA)
    seven_zip(src, os.path.join(out, "7z_deflate64.zip"), "Deflate64")
    seven_zip(src, os.path.join(out, "7z_xz.zip"), "XZ")


if __name__ == "__main__":
    main()
