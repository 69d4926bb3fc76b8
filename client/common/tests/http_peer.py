#!/usr/bin/python3
"""Scripted HTTP servers for the HTTP client tests (loopback only).

    http_peer.py table       canned raw responses by path, sent in pieces
    http_peer.py upload      parses multipart/form-data with the standard library
    http_peer.py persistent  keep-alive connections for the communicator

Each mode binds 127.0.0.1 on a free port, prints the port on the first line
of stdout and serves until stdin closes (the test's end). Request lines go to
stdout as "REQ <line>" for the test to read.
"""
import email.parser
import email.policy
import json
import socket
import sys
import threading
import time

EUC_KR_TEXT = "\uc548\ub155\ud558\uc138\uc694"  # a Korean greeting


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_head(conn, buf):
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None, buf
        buf += data
    head, rest = buf.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def header_value(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def send_pieces(conn, data, piece):
    for i in range(0, len(data), piece):
        conn.sendall(data[i:i + piece])
        if piece < len(data):
            time.sleep(0.001)


def chunked(parts, tail=b"0\r\n\r\n"):
    out = b""
    for p in parts:
        out += b"%x\r\n" % len(p) + p + b"\r\n"
    return out + tail


TABLE = {
    "/plain": (b"HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello", False),
    "/chunked": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                 chunked([b"hel", b"lo wor", b"ld"]), False),
    "/chunked-ext": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"5;name=value\r\nhello\r\n0;last=1\r\nX-Trailer: a\r\nX-Other: b\r\n\r\n", False),
    "/close": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", True),
    "/keepalive-nolength": (b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nfirst bytes", False),
    "/bare-lf": (b"HTTP/1.1 201 Created\nContent-Length: 3\n\nabc", False),
    "/truncated": (b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", True),
    "/utf8": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 7\r\n\r\n" +
              "gr\u00fc\u00dfe".encode("utf-8"), False),
    "/utf16": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-16\r\nContent-Length: 12\r\n\r\n" +
               b"\xff\xfe" + "h\u00e9llo".encode("utf-16-le"), False),
    "/utf16be": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-16\r\nContent-Length: 8\r\n\r\n" +
                 b"\xfe\xff" + "abc".encode("utf-16-be"), False),
    "/euckr": (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=euc-kr\r\nContent-Length: 10\r\n\r\n" +
               EUC_KR_TEXT.encode("euc-kr"), False),
}


def serve_table(conn):
    head, _ = read_head(conn, b"")
    if head is None:
        return
    line = head.split("\r\n")[0]
    log("REQ " + line)
    target = line.split(" ")[1]
    path, _, query = target.partition("?")
    piece = 1 if "split=1" in query else 65536
    response, close_after = TABLE.get(path, (b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", False))
    send_pieces(conn, response, piece)
    if close_after:
        conn.shutdown(socket.SHUT_WR)
    else:
        time.sleep(2)  # a client that waits for the close would stall here


def serve_upload(conn):
    head, rest = read_head(conn, b"")
    if head is None:
        return
    log("REQ " + head.split("\r\n")[0])
    announced = int(header_value(head, "Content-Length") or "0")
    body = rest
    conn.settimeout(5)
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            body += data
            if len(body) >= announced:
                conn.settimeout(0.3)  # anything more would be excess
    except socket.timeout:
        pass
    ctype = header_value(head, "Content-Type")
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "data": part.get_payload(decode=True).hex(),
        })
    result = json.dumps({"announced": announced, "received": len(body), "parts": parts,
                         "authorization": header_value(head, "Authorization")}).encode()
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" %
                 len(result) + result)
    time.sleep(0.5)


def persistent_reply(path, query):
    """The answer to one request: a list of (bytes, pause before sending)."""
    if "keepalive=" in query:
        if path.startswith("/drop"):
            return None  # close the connection: the keep-alive fails
        if path.startswith("/stall"):
            return "stall"
        return [(b"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nres=200\n", 0)]
    if path == "/clip":
        body = b"get_clipcopy\r\nres=200\r\nclipcopy_size=" + b"7" * 3000 + b"\r\n"
        head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body)
        return [(head + body[:10], 0), (body[10:], 0.2)]
    if path == "/clients":
        body = b"get_clients\r\nres=200\r\nclients=3\r\n"
        return [(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body, 0)]
    if path == "/later":
        body = b"note=first\r\nres=200\r\nvalue=1\r\n"
        return [(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body), 0), (body, 0.2)]
    if path == "/later-nores":
        body = b"value=1\r\n"
        return [(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body), 0), (body, 0.2)]
    if path == "/nolength":
        return [(b"HTTP/1.1 200 OK\r\n\r\nres=200&at=once", 0)]
    return [(b"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nres=200\n", 0)]


def serve_persistent(conn):
    buf = b""
    while True:
        head, buf = read_head(conn, buf)
        if head is None:
            return
        line = head.split("\r\n")[0]
        log("REQ " + line)
        length = int(header_value(head, "Content-Length") or "0")
        while len(buf) < length:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
        buf = buf[length:]
        target = line.split(" ")[1]
        path, _, query = target.partition("?")
        reply = persistent_reply(path, query)
        if reply is None:
            return
        if reply == "stall":
            time.sleep(30)
            return
        for data, pause in reply:
            time.sleep(pause)
            conn.sendall(data)


def main():
    mode = sys.argv[1]
    handler = {"table": serve_table, "upload": serve_upload, "persistent": serve_persistent}[mode]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    log(str(listener.getsockname()[1]))

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

            def run(c=conn):
                try:
                    handler(c)
                except OSError:
                    pass
                finally:
                    c.close()
            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()  # ends when the test closes our stdin


if __name__ == "__main__":
    main()
