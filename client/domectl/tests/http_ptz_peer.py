#!/usr/bin/python3
"""A camera's HTTP PTZ script as the library sees it: accepts connections on
127.0.0.1, reads requests (header to the blank line, then Content-Length
bytes) and prints one line per event:
    PORT n
    ACCEPT c
    REQUEST c "JSON-escaped request text"
    CLOSE c
Each request is answered by the current mode, set by a command on stdin
(every command is acknowledged with "OK command"):
    ok          200 with Content-Length: 0 (the default)
    status N    status N, Content-Length: 0
    split       200 with a 6-byte body, header and body sent in pieces
    compact     200 with "Content-Length:6" (no blank after the colon)
    nolength    200 without Content-Length
    huge        200 announcing a body of 2000000 bytes, sending 64 KiB of it
    close       closes the connection instead of answering
    drop        closes every connection at once"""
import json
import os
import selectors
import socket
import struct
import sys
import threading
import time

lock = threading.Lock()
mode = ['ok']


def say(*words):
    with lock:
        print(*words, flush=True)


def answer(c, cid):
    m = mode[0]
    if m.startswith('status '):
        c.sendall(('HTTP/1.1 %s X\r\nContent-Length: 0\r\n\r\n' % m.split()[1]).encode())
    elif m == 'split':
        for piece in (b'HTTP/1.1 200 OK\r\nContent-', b'Length: 6\r\n', b'\r\nres=', b'ok'):
            c.sendall(piece)
            time.sleep(0.03)
    elif m == 'compact':
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length:6\r\n\r\n')
        time.sleep(0.03)
        c.sendall(b'res=ok')
    elif m == 'nolength':
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n')
    elif m == 'huge':
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n' + b'x' * 65536)
    elif m == 'close':
        return False
    else:
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n')
    return True


conns = {}


def serve(c, cid):
    buf = b''
    while True:
        try:
            data = c.recv(65536)
        except OSError:
            data = b''
        if not data:
            break
        buf += data
        while b'\r\n\r\n' in buf:
            head, rest = buf.split(b'\r\n\r\n', 1)
            length = 0
            for line in head.split(b'\r\n'):
                if line.lower().startswith(b'content-length:'):
                    length = int(line.split(b':', 1)[1])
            if len(rest) < length:
                break
            request, buf = head + b'\r\n\r\n' + rest[:length], rest[length:]
            say('REQUEST', cid, json.dumps(request.decode('latin-1')))
            if not answer(c, cid):
                c.close()
                say('CLOSE', cid)
                return
    say('CLOSE', cid)
    c.close()


def stdin_loop():
    for line in sys.stdin:
        cmd = line.strip()
        if cmd == 'drop':
            with lock:
                for c in list(conns.values()):
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                    try:
                        c.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
        elif cmd:
            mode[0] = cmd
        say('OK', cmd)
    os._exit(0)


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(8)
threading.Thread(target=stdin_loop, daemon=True).start()
say('PORT', listener.getsockname()[1])
n = 0
while True:
    c, _ = listener.accept()
    conns[n] = c
    say('ACCEPT', n)
    threading.Thread(target=serve, args=(c, n), daemon=True).start()
    n += 1
