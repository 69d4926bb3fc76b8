#!/usr/bin/python3
"""A KX7000 / DOME device for the live-session library's tests.

The login (all integers little-endian): the client sends a 21-byte hello
(0x0A, u32 16, u32 protocol id, u32 6, u32 1, "0100"), the device answers 24
bytes; a 34-byte login (u16 0x3628, u16 0, u32 26, 16 bytes user name with
NUL padding, 10 bytes table + password) answered by 12 bytes; a 9-byte stream
request (u16 0x3628, u16 7, u32 1, byte 1) answered by 20 bytes. Then the
device streams MPEG-4 in records:

  KX7000: 48-byte header, record length u32 @4 = payload + 40, payload
          length u32 @16, the payload; record length + 8 bytes in all
  DOME:   100-byte header, record length u32 @4 = payload + 100, payload
          length u32 @27, the payload, 8 more bytes

Prints, one line each:
  port N
  hello HEX / login HEX / request HEX     what the client sent
  sent INDEX LENGTH                       a record's payload went out
  dropped INDEX LENGTH                    a deliberately mismatching record went out
  closed                                  the client closed the connection
"""
import argparse, struct, socket, sys, time

p = argparse.ArgumentParser()
p.add_argument("--device", choices=["kx7000", "dome"], required=True)
p.add_argument("--m4v", default=None, help="MPEG-4 elementary stream, cut into frames")
p.add_argument("--frames", type=int, default=0, help="frames to send (0: all)")
p.add_argument("--close-after-hello", action="store_true")
p.add_argument("--mismatch", type=int, default=-1, help="this record's length field is off by 4")
p.add_argument("--huge", action="store_true", help="announce a 6 MiB record first")
p.add_argument("--pattern", default="pairs", choices=["pairs", "split", "single"])
a = p.parse_args()

def say(t):
    print(t, flush=True)

def read_exact(c, n):
    b = b""
    while len(b) < n:
        try:
            d = c.recv(n - len(b))
        except OSError:   # a reset
            return None
        if not d:
            return None
        b += d
    return b

def frames(path):
    data = open(path, "rb").read()
    starts, i, have_vop = [0], 0, False
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0 or i + 3 >= len(data):
            break
        code = data[i + 3]
        if code == 0xB0 and i > 0:
            starts.append(i)
            have_vop = False
        elif code == 0xB6:
            if have_vop:
                starts.append(i)
            have_vop = True
        i += 3
    starts.append(len(data))
    return [data[s:e] for s, e in zip(starts, starts[1:]) if e > s]

def record(payload, off=0):
    n = len(payload)
    if a.device == "kx7000":
        h = bytearray(48)
        struct.pack_into("<I", h, 4, n + 40 + off)
        struct.pack_into("<I", h, 16, n)
        return bytes(h) + payload + b"\xAA" * off
    h = bytearray(range(100))
    struct.pack_into("<I", h, 4, n + 100 + off)
    struct.pack_into("<I", h, 27, n)
    return bytes(h) + payload + b"\xAA" * (8 + off)

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
say("port %d" % srv.getsockname()[1])
c, _ = srv.accept()
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

steps = [("hello", 21, 24), ("login", 34, 12), ("request", 9, 20)]
for name, n, reply in steps:
    m = read_exact(c, n)
    if m is None:
        say("closed")
        sys.exit(0)
    say("%s %s" % (name, m.hex()))
    if name == "hello" and a.close_after_hello:
        c.close()
        say("closed")
        sys.exit(0)
    c.sendall(bytes([0x55]) * reply)

time.sleep(0.3)   # the stream reply is read on its own
if a.huge:
    big = 6 << 20
    c.sendall(record(b"")[:4] + struct.pack("<I", big) + record(b"")[8:])
    say("huge %d" % big)
items = frames(a.m4v) if a.m4v else []
if a.frames:
    items = items[:a.frames]
i = 0
while i < len(items):
    if i == a.mismatch:
        time.sleep(0.2)
        c.sendall(record(items[i], 4))
        say("dropped %d %d" % (i, len(items[i])))
        time.sleep(0.2)
        i += 1
        continue
    if a.pattern == "pairs" and i + 1 < len(items) and i + 1 != a.mismatch:
        c.sendall(record(items[i]) + record(items[i + 1]))
        say("sent %d %d" % (i, len(items[i])))
        say("sent %d %d" % (i + 1, len(items[i + 1])))
        i += 2
    elif a.pattern == "split":
        r = record(items[i])
        cut = [0, 3, len(r) // 2, len(r)]
        for x, y in zip(cut, cut[1:]):
            c.sendall(r[x:y])
            time.sleep(0.02)
        say("sent %d %d" % (i, len(items[i])))
        i += 1
    else:
        c.sendall(record(items[i]))
        say("sent %d %d" % (i, len(items[i])))
        i += 1
    time.sleep(0.01)
say("done")
c.settimeout(30)
try:
    while c.recv(4096):
        pass
except OSError:
    pass
say("closed")
