#!/usr/bin/env python3
"""Fails, naming what differs, on an archive that another packaging of its commit would not
write byte for byte the same.

Usage: check-archive.py --epoch SECONDS [--no-string TEXT]... ARCHIVE...
Checks, for each ARCHIVE (.tar.gz or .zip), what package.sh makes reproducible:
  - the gzip header holds no file name and no time;
  - the entries come in name order (each folder's entries sorted, as tar --sort=name), each
    with the time SECONDS (a zip's in UTC, rounded up to its 2 s), tar's with owner and group
    0 and no names, zip's with no extra fields (uid, gid, times), and no mode writable but by
    its owner;
  - every PE file's header time stamp is SECONDS, and our own (not lib*.dll) have no time in
    their export directory;
  - no file holds a TEXT (the source and build folders' paths).
Run with Debian's python3 (python3-pefile).
"""
import argparse
import os
import sys
import tarfile
import time
import zipfile

import pefile


def name_key(name):
    # tar --sort=name walks each folder in strcmp order: the order of the paths' parts.
    return [part.encode() for part in name.rstrip("/").split("/")]


class Checker:
    def __init__(self, epoch, forbidden):
        self.epoch = epoch
        self.forbidden = [text.encode() for text in forbidden]
        self.faults = []
        self.pe_files = 0

    def fault(self, archive, text):
        self.faults.append(f"{archive}: {text}")

    def contents(self, archive, name, data):
        for text in self.forbidden:
            if text in data:
                self.fault(archive, f"{name} holds the path {text.decode()}")
        if data[:2] == b"MZ":
            try:
                pe = pefile.PE(data=data, fast_load=True)
            except pefile.PEFormatError:
                return
            self.pe_files += 1
            stamp = pe.FILE_HEADER.TimeDateStamp
            if stamp != self.epoch:
                self.fault(archive, f"{name}: PE time stamp {stamp}, not {self.epoch}")
            # Ours (not the runtime's lib*.dll) are linked with no time: the export directory's
            # would be the link's, which strip leaves as it is.
            if not os.path.basename(name).startswith("lib"):
                pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
                if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") and pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp != 0:
                    stamp = pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp
                    self.fault(archive, f"{name}: export directory time stamp {stamp}, not 0 (the link's time)")

    def order(self, archive, names):
        keys = [name_key(n) for n in names]
        for before, after, name in zip(keys, keys[1:], names[1:]):
            if after <= before:
                self.fault(archive, f"{name} is out of name order")
                return

    def tar(self, archive):
        with open(archive, "rb") as f:
            header = f.read(10)
        if header[3] & 0x08:
            self.fault(archive, "the gzip header names a file")
        if header[4:8] != b"\0\0\0\0":
            self.fault(archive, "the gzip header holds a time")
        with tarfile.open(archive, "r:gz") as tar:
            members = tar.getmembers()
            for m in members:
                if m.mtime != self.epoch:
                    self.fault(archive, f"{m.name}: time {m.mtime}, not {self.epoch}")
                if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "", ""):
                    self.fault(archive, f"{m.name}: owner {m.uid}:{m.gid} ({m.uname}:{m.gname})")
                if not m.issym() and m.mode & 0o022:
                    self.fault(archive, f"{m.name}: mode {m.mode:o}")
                if m.isfile():
                    self.contents(archive, m.name, tar.extractfile(m).read())
            self.order(archive, [m.name for m in members])
        return len(members)

    def zip(self, archive):
        # DOS time: local time (package.sh writes UTC) in 2 s steps; zip rounds an odd second up.
        expected = time.gmtime(self.epoch + self.epoch % 2)[:6]
        with zipfile.ZipFile(archive) as z:
            infos = z.infolist()
            for i in infos:
                if i.date_time != expected:
                    self.fault(archive, f"{i.filename}: time {i.date_time}, not {expected}")
                if i.extra:
                    self.fault(archive, f"{i.filename}: extra fields {i.extra.hex()}")
                mode = i.external_attr >> 16
                if mode & 0o022:
                    self.fault(archive, f"{i.filename}: mode {mode:o}")
                if not i.is_dir():
                    self.contents(archive, i.filename, z.read(i))
            self.order(archive, [i.filename for i in infos])
        return len(infos)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--no-string", action="append", default=[])
    parser.add_argument("archives", nargs="+")
    args = parser.parse_args()
    checker = Checker(args.epoch, args.no_string)
    for archive in args.archives:
        entries = checker.tar(archive) if archive.endswith(".tar.gz") else checker.zip(archive)
        print(f"  {archive}: {entries} entries")
    for fault in checker.faults[:20]:
        print(f"check-archive: {fault}", file=sys.stderr)
    if checker.faults:
        print(f"check-archive: {len(checker.faults)} faults", file=sys.stderr)
        return 1
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(args.epoch))
    print(f"  in name order, each entry dated {stamp}, no owner;"
          f" {checker.pe_files} PE files stamped {args.epoch}; no path of the tree or the build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
