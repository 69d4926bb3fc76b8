#!/usr/bin/python3
"""A camera's serial-tunnel service as the library sees it: accepts
connections on 127.0.0.1, reads frames (12-byte header 2A D5 00 00, command
and length as 32-bit little-endian, then the data) and prints one line per
event:
    PORT n                      listening
    ACCEPT c                    connection c accepted
    FRAME c COMMAND RAWHEX      one whole frame (header and data, hex)
    BAD c RAWHEX                bytes that do not start a frame
    CLOSE c                     the library closed connection c
Options: --position "PAN TILT ZOOM" (hex) answers every data frame whose
fourth byte is 0x40 (the position request) with a reply frame split into
--pieces parts. Commands on stdin: "drop" closes every connection at once
(reset)."""
import argparse
import os
import selectors
import socket
import struct
import sys
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument('--position')
ap.add_argument('--pieces', type=int, default=1)
args = ap.parse_args()

out_lock = threading.Lock()


def say(*words):
    with out_lock:
        print(*words, flush=True)


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(8)
sel = selectors.DefaultSelector()
sel.register(listener, selectors.EVENT_READ)
conns = {}   # socket -> [id, buffer]
next_id = [0]
lock = threading.Lock()


def reply_position(s):
    pan, tilt, zoom = (int(v, 16) for v in args.position.split())
    data = struct.pack('>HHH', pan, tilt, zoom)
    frame = b'\x2a\xd5\x00\x00' + struct.pack('<II', 105, len(data)) + data
    n = max(1, args.pieces)
    step = (len(frame) + n - 1) // n
    for i in range(0, len(frame), step):
        s.sendall(frame[i:i + step])
        time.sleep(0.05)


def stdin_loop():
    for line in sys.stdin:
        if line.strip() == 'drop':
            with lock:
                for s in list(conns):
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                    say('CLOSE', conns[s][0])
                    sel.unregister(s)
                    s.close()
                    del conns[s]
            say('DROPPED')
    os._exit(0)


threading.Thread(target=stdin_loop, daemon=True).start()
say('PORT', listener.getsockname()[1])
while True:
    for key, _ in sel.select(timeout=0.1):
        with lock:
            s = key.fileobj
            if s is listener:
                c, _ = listener.accept()
                conns[c] = [next_id[0], b'']
                next_id[0] += 1
                sel.register(c, selectors.EVENT_READ)
                say('ACCEPT', conns[c][0])
                continue
            if s not in conns:
                continue
            try:
                data = s.recv(65536)
            except OSError:
                data = b''
            cid = conns[s][0]
            if not data:
                say('CLOSE', cid)
                sel.unregister(s)
                s.close()
                del conns[s]
                continue
            buf = conns[s][1] + data
            while len(buf) >= 12:
                if buf[:4] != b'\x2a\xd5\x00\x00':
                    say('BAD', cid, buf.hex().upper())
                    buf = b''
                    break
                command, length = struct.unpack('<II', buf[4:12])
                if len(buf) < 12 + length:
                    break
                frame, buf = buf[:12 + length], buf[12 + length:]
                say('FRAME', cid, command, frame.hex().upper())
                if args.position and command == 105 and length >= 4 and frame[12 + 3] == 0x40:
                    threading.Thread(target=reply_position, args=(s,), daemon=True).start()
            conns[s][1] = buf
