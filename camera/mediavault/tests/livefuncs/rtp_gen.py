#!/usr/bin/python3
"""Sends a fixed set of RTP packets over UDP on loopback, for the header
parser fixtures: every combination the parser must walk (CSRC lists of 0 to
15 entries, header extensions of 0 to 3 words, padding of 1 to 255 bytes,
marker bits, payload types, a sequence wrap) and a few the parser must refuse
(a padding count larger than the packet, an extension running past the end).

  rtp_gen.py PORT
"""
import socket
import struct
import sys

port = int(sys.argv[1])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)


def packet(seq, ts, ssrc, pt, marker=0, csrcs=(), ext=None, payload=b"", pad=0, pad_byte=None, version=2):
    b0 = (version << 6) | ((1 if pad or pad_byte is not None else 0) << 5) | ((1 if ext is not None else 0) << 4) | len(csrcs)
    out = struct.pack("!BBHII", b0, (marker << 7) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc)
    for c in csrcs:
        out += struct.pack("!I", c)
    if ext is not None:
        profile, words = ext
        out += struct.pack("!HH", profile, len(words))
        for w in words:
            out += struct.pack("!I", w)
    out += payload
    if pad:
        out += b"\0" * (pad - 1) + bytes([pad if pad_byte is None else pad_byte])
    elif pad_byte is not None:
        out += bytes([pad_byte])
    return out


pkts = []
seq = 65530
for i in range(16):  # CSRC counts 0..15, marker on every fourth
    pkts.append(packet(seq, 1000 + 3000 * i, 0x11223344, 96, marker=int(i % 4 == 3),
                       csrcs=[0xC0000000 + k for k in range(i)], payload=bytes(range(i, i + 20))))
    seq += 1
for words in range(4):  # extensions of 0..3 words, the replay profile among them
    pkts.append(packet(seq, 90000 + words, 0xDEADBEEF, 26, ext=(0xABAC if words == 3 else 0xBEDE,
                       [0x01020304 + w for w in range(words)]), payload=b"\xff\xd8" * 8))
    seq += 1
for pad in (1, 4, 37, 255):  # padding counts
    pkts.append(packet(seq, 8000 * pad, 0x0A0B0C0D, 0, payload=b"\x7f" * 160, pad=pad))
    seq += 1
# everything at once
pkts.append(packet(seq, 0xFFFFFFFF, 0xFFFFFFFF, 127, marker=1, csrcs=[1, 2, 3], ext=(0x1000, [7, 8]),
                   payload=b"all", pad=8))
seq += 1
# header only: no payload, no padding
pkts.append(packet(seq, 5, 6, 8))
seq += 1
# refused: padding count past the payload, extension past the end, version 1, CSRC list past the end
pkts.append(packet(seq, 1, 2, 96, payload=b"abc", pad_byte=200))
seq += 1
pkts.append(packet(seq, 1, 2, 96, ext=(0xBEDE, [1]))[:-2])
seq += 1
pkts.append(packet(seq, 1, 2, 96, payload=b"v1", version=1))
seq += 1
pkts.append(packet(seq, 1, 2, 96, csrcs=[9, 9, 9])[:20])
seq += 1
pkts.append(packet(seq, 1, 2, 96, payload=b"zero", pad_byte=0))
for p in pkts:
    sock.sendto(p, ("127.0.0.1", port))
