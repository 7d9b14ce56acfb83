#!/usr/bin/python3
# Independent reading of a compound file for the fixture tests: lists every
# storage and stream (path, size, sha256, first 64 bytes) and, for property-set streams, the
# properties olefile decodes (PROP) and each property's type word and value
# as read here from the section (RAW: olefile skips floats and vectors).
# Path bytes outside printable ASCII are \xHH.
import hashlib
import struct
import sys

import olefile


def esc(path):
    out = []
    for ch in '/'.join(path):
        o = ord(ch)
        out.append(ch if 0x20 <= o < 0x7F and ch != '\\' else '\\x%02x' % o)
    return ''.join(out)


def value_text(v):
    if v is None:
        return 'none', '-'
    if isinstance(v, bool):
        return 'int', str(int(v))
    if isinstance(v, int):
        return 'int', str(v)
    if isinstance(v, float):
        return 'float', repr(v)
    if isinstance(v, bytes):
        return 'bytes', v.hex() if v else '-'
    if isinstance(v, str):
        return 'str', v.encode('latin-1', 'replace').hex() if v else '-'
    return type(v).__name__, '-'


def raw_properties(data):
    """(id, type, text) for every property of the first section."""
    section = struct.unpack_from('<I', data, 44)[0]
    count = struct.unpack_from('<I', data, section + 4)[0]
    out = []
    for i in range(count):
        pid, off = struct.unpack_from('<II', data, section + 8 + 8 * i)
        pos = section + off
        vt = struct.unpack_from('<I', data, pos)[0]
        body = pos + 4
        if vt == 2:
            text = str(struct.unpack_from('<h', data, body)[0])
        elif vt == 18:
            text = str(struct.unpack_from('<H', data, body)[0])
        elif vt == 3:
            text = str(struct.unpack_from('<i', data, body)[0])
        elif vt == 19:
            text = str(struct.unpack_from('<I', data, body)[0])
        elif vt == 4:
            text = repr(struct.unpack_from('<f', data, body)[0])
        elif vt in (0x41, 0x1E):
            n = struct.unpack_from('<I', data, body)[0]
            text = data[body + 4:body + 4 + n].hex() or '-'
        elif vt == 0x1013:
            n = struct.unpack_from('<I', data, body)[0]
            text = ','.join(str(v) for v in struct.unpack_from('<%dI' % n, data, body + 4)) or '-'
        elif vt == 0x1004:
            n = struct.unpack_from('<I', data, body)[0]
            text = ','.join(repr(v) for v in struct.unpack_from('<%df' % n, data, body + 4)) or '-'
        else:
            text = data[body:body + 16].hex() or '-'
        out.append((pid, vt, text))
    return out


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    print('SECTOR %d' % ole.sectorsize)
    for entry in ole.listdir(streams=True, storages=True):
        kind = ole.get_type(entry)
        if kind == olefile.STGTY_STORAGE:
            print('STORAGE %s' % esc(entry))
            continue
        data = ole.openstream(entry).read()
        print('STREAM %s %d %s' % (esc(entry), len(data), hashlib.sha256(data).hexdigest()))
        print('HEAD %s %s' % (esc(entry), data[:64].hex() or '-'))
        if entry[-1].startswith('\x05') and len(data) >= 48:
            props = ole.getproperties(entry, convert_time=False, no_conversion=list(range(0x100)))
            for pid in sorted(props):
                kind_text, text = value_text(props[pid])
                print('PROP %s %08x %s %s' % (esc(entry), pid, kind_text, text))
            for pid, vt, text in raw_properties(data):
                print('RAW %s %08x %04x %s' % (esc(entry), pid, vt, text))
    ole.close()


if __name__ == '__main__':
    main()
