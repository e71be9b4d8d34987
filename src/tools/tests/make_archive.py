#!/usr/bin/env python3
"""Builds a test archive from a JSON list of entries.

    make_archive.py zip|tar.gz|tar.xz OUT '[{"name": "a/b", "data": "x"}, ...]'

An entry has "name" and optional "type" (file, dir, symlink, hardlink),
"data" (file contents), "target" (for links), "system" ("unix" or
"windows": the host a ZIP entry claims to come from) and "mode".
"""
import io
import json
import sys
import tarfile
import zipfile


def build_zip(out, entries):
    with zipfile.ZipFile(out, "w") as z:
        for e in entries:
            info = zipfile.ZipInfo(e["name"])
            info.create_system = 0 if e.get("system") == "windows" else 3
            kind = e.get("type", "file")
            if kind == "symlink":
                info.external_attr = (0o120777 << 16)
                z.writestr(info, e.get("target", "x"))
            elif kind == "dir":
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = (e.get("mode", 0o100644) << 16)
                z.writestr(info, e.get("data", ""))


def build_tar(out, entries, mode):
    with tarfile.open(out, mode) as t:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            kind = e.get("type", "file")
            if kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = e.get("target", "x")
                t.addfile(info)
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = e.get("target", "x")
                t.addfile(info)
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                t.addfile(info)
            else:
                data = e.get("data", "").encode()
                info.size = len(data)
                info.mode = e.get("mode", 0o644)
                t.addfile(info, io.BytesIO(data))


def main():
    kind, out, spec = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    if kind == "zip":
        build_zip(out, spec)
    elif kind == "tar.gz":
        build_tar(out, spec, "w:gz")
    elif kind == "tar.xz":
        build_tar(out, spec, "w:xz")
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    main()
