#!/usr/bin/python3
"""Independent QBox/qmed peer: builds the fixture boxes from the field layout
with struct, and decodes boxes made by the streamer.

  qbox_peer.py make            -> "name hex" per fixture
  qbox_peer.py decode FILE     -> "name key=value ..." per "name hex" line of FILE
"""
import struct
import sys


def qbox(version, flags, stype, sid, sflags, cts, sample=b"", size=None, extra=b""):
    if version == 1:
        head = struct.pack(">I4sB3sHHIII", 0, b"qbox", 1, flags.to_bytes(3, "big"), stype, sid, sflags,
                           cts >> 32, cts & 0xFFFFFFFF)
    else:
        head = struct.pack(">I4sB3sHHII", 0, b"qbox", 0, flags.to_bytes(3, "big"), stype, sid, sflags,
                           cts & 0xFFFFFFFF)
    body = head + extra + sample
    if size is None:
        size = len(body)
        if size % 4:
            body += b"\0" * (4 - size % 4)
            size = len(body)
    return struct.pack(">I", size) + body[4:]


def qmed(version, major, minor, words):
    head = struct.pack(">I4sB3sII", 0, b"qmed", version, b"\0\0\0", major, minor)
    if version == 1:
        head += b"\0" * 36
    payload = b"".join(struct.pack(">I", w) for w in words)
    box = head + payload
    return struct.pack(">I", len(box)) + box[4:]


def fixtures():
    audio = bytes((i * 3) & 0xFF for i in range(160))
    g711 = qmed(0, 9, 1, [0, 160, 16])
    return [
        ("v1_padded", qbox(1, 0x05, 2, 16, 7, 0x0000000123456789, bytes([1, 2, 3, 4, 5]))),
        ("v0_inline", qbox(0, 0x01, 9, 1, 0x6, 0x89ABCDEF, bytes(range(8)))),
        ("v0_bare", qbox(0, 0x00, 13, 48, 0, 0x1234, size=32)[:24]),
        ("v1_bare", qbox(1, 0x00, 13, 48, 0, 0x1234, size=36)[:28]),
        ("qmed_g711_v0", g711),
        ("qmed_g711_v1", qmed(1, 9, 0, [0, 80, 16])),
        ("qmed_aac_v0", qmed(0, 1, 0, [0, 8000, 1, 16, 2])),
        ("qmed_g726_v1", qmed(1, 12, 0, [0, 32000, 256, 16])),
        ("qmed_h264_v0", qmed(0, 0, 0, [0x11, 0, 0, 0, 0, 0])),
        ("qmed_ext5_v1", qmed(1, 0, 0, [0x55, 0])),
        ("v1_g711_sample", qbox(1, 0x01, 9, 1, 0x206 | 0x200, 0x0000000200000010, audio, extra=g711)),
    ]


def decode(name, b):
    if b[4:8] == b"qbox":
        size, typ, ver = struct.unpack(">I4sB", b[:9])
        flags = int.from_bytes(b[9:12], "big")
        stype, sid, sflags = struct.unpack(">HHI", b[12:20])
        if ver == 1:
            hi, lo = struct.unpack(">II", b[20:28])
            cts = (hi << 32) | lo
            header = 28
        else:
            (cts,) = struct.unpack(">I", b[20:24])
            header = 24
        out = "size=%d version=%d flags=0x%x stype=%d sid=%d sflags=0x%x cts=0x%x" % (
            size, ver, flags, stype, sid, sflags, cts)
        if flags & 1 and sflags & 0x200:
            qsize, qtype = struct.unpack(">I4s", b[header:header + 8])
            major, minor = struct.unpack(">II", b[header + 12:header + 20])
            (count,) = struct.unpack(">I", b[header + 24:header + 28])
            out += " qmed=%d/%s major=%d minor=%d bytes=%d" % (qsize, qtype.decode(), major, minor, count)
        return out
    size, typ, ver = struct.unpack(">I4sB", b[:9])
    flags = int.from_bytes(b[9:12], "big")
    major, minor = struct.unpack(">II", b[12:20])
    start = 56 if ver == 1 else 20
    words = [struct.unpack(">I", b[i:i + 4])[0] for i in range(start, size, 4)]
    return "size=%d type=%s version=%d flags=%d major=%d minor=%d words=%s" % (
        size, typ.decode(), ver, flags, major, minor, ",".join(str(w) for w in words))


def main():
    if sys.argv[1] == "make":
        for name, b in fixtures():
            print(name, b.hex())
    else:
        with open(sys.argv[2]) as f:
            for line in f:
                name, hx = line.split()
                print(name, decode(name, bytes.fromhex(hx)))


main()
