#!/usr/bin/python3
"""A multipart HTTP stream server for the live-session library's tests.

    multipart_server.py MODE

Listens on a free loopback port, prints "port N", serves one connection and
prints "request <line>" for every request line it receives on it (and
"head <escaped text>" for the first request head). Modes:
  table      200, quoted boundary, one part of each content type, sent one
             byte per send
  bigsmall   200, a large JPEG part and three small event parts in one send,
             then silence
  status401  401 Unauthorized
  flood      200 with a boundary, then 6 MiB without one
  event      200 with a boundary, one event part, then silence (the client's
             keep-alive requests are logged)
The connection stays open until the client closes it.
"""
import socket
import sys
import threading

BOUNDARY = "mtapb"


def part(ctype, body, length=True):
    head = "--%s\r\n" % BOUNDARY
    if ctype:
        head += "Content-Type: %s\r\n" % ctype
    if length:
        head += "Content-Length: %d\r\n" % len(body)
    return head.encode() + b"\r\n" + body + b"\r\n"


def jpeg(n, seed):
    out = bytearray(b"\xff\xd8")
    x = seed
    while len(out) < n - 2:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
        if len(out) % 101 == 0:
            out += b"\x00\r\n--" + BOUNDARY.encode() + b"\r\n"
    del out[n - 2:]
    return bytes(out) + b"\xff\xd9"


def header(status="200 OK", quoted=True):
    b = '"%s"' % BOUNDARY if quoted else BOUNDARY
    return ("HTTP/1.1 %s\r\nServer: mtap-test\r\n"
            "Content-Type: multipart/x-mixed-replace; boundary=%s\r\n\r\n" % (status, b)).encode()


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def reader(conn, done):
    data = b""
    first = True
    while True:
        try:
            chunk = conn.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
        while b"\r\n\r\n" in data:
            head, data = data.split(b"\r\n\r\n", 1)
            if first:
                log("head " + repr(head + b"\r\n\r\n"))
                first = False
            log("request " + head.split(b"\r\n", 1)[0].decode("latin-1"))
    log("closed")
    done.set()


def main():
    mode = sys.argv[1]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    log("port %d" % srv.getsockname()[1])
    conn, _ = srv.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    done = threading.Event()
    threading.Thread(target=reader, args=(conn, done), daemon=True).start()
    try:
        if mode == "table":
            body = header()
            body += part("image/jpeg", jpeg(3000, 5))
            body += part("application/xml", b"<xml>1</xml>")
            body += part("application/qx-event", b"qx=1")
            body += part("application/event_streaming", b"es=1")
            body += part("text/plain", b"plain text")
            body += b"--" + BOUNDARY.encode() + b"\r\n"
            for i in range(len(body)):
                conn.send(body[i:i + 1])
            log("sent")
        elif mode == "bigsmall":
            body = header(quoted=False)
            body += part("image/jpeg", jpeg(200000, 9))
            for i in range(3):
                body += part("application/qx-event", b"small%d" % i)
            conn.sendall(body)
            log("sent")
        elif mode == "status401":
            conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
                         b"Content-Length: 0\r\n\r\n")
            log("sent")
        elif mode == "flood":
            conn.sendall(header())
            block = b"x" * 65536
            for _ in range(96):
                conn.sendall(block)
            log("sent")
        elif mode == "event":
            conn.sendall(header() + part("application/qx-event", b"start"))
            log("sent")
    except OSError as e:
        log("send error %s" % e)
    done.wait(60)


if __name__ == "__main__":
    main()
