#!/usr/bin/python3
"""Lists every stream of a compound file as olefile reads it, one line each:
the path (each name as hex of its 8-bit units, joined by '/'), the size and
the SHA-256 of the bytes, separated by tabs. Exit status 3: olefile missing."""
import hashlib
import sys

try:
    import olefile
except ImportError:
    sys.stderr.write("olefile is not installed\n")
    sys.exit(3)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: olefile_dump.py FILE\n")
        return 2
    ole = olefile.OleFileIO(sys.argv[1])
    for entry in ole.listdir(streams=True, storages=False):
        try:
            name = "/".join(part.encode("latin-1").hex() for part in entry)
        except UnicodeEncodeError:
            name = "-"  # not reachable through 8-bit names
        data = ole.openstream(entry).read()
        print("%s\t%d\t%s" % (name, len(data), hashlib.sha256(data).hexdigest()))
    ole.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
