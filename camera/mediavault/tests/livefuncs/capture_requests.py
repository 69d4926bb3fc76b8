#!/usr/bin/python3
"""Records the RTSP requests real clients send for a live stream URL.

A small loopback RTSP server that answers just enough for a client to walk
OPTIONS, DESCRIBE, SETUP, PLAY, keep-alives and TEARDOWN, and writes every
request it receives byte for byte into OUTDIR/NN-METHOD.txt (HTTP tunnel
requests too: the GET and POST heads, and the requests decoded from the POST
body). It never sends media. Run once per client; the captured texts are the
fixtures of the request analyser tests.

  capture_requests.py OUTDIR PORTFILE [SECONDS] [auth]

The listening port is written to PORTFILE; the server stops after SECONDS.
With "auth" a DESCRIBE without credentials is answered 401 (Basic), so that
the client's Authorization header is captured too.
"""
import base64
import os
import socket
import sys
import threading
import time

outdir, portfile = sys.argv[1], sys.argv[2]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
need_auth = len(sys.argv) > 4 and sys.argv[4] == "auth"  # answer 401 to a DESCRIBE without Basic
os.makedirs(outdir, exist_ok=True)
lock = threading.Lock()
counter = [0]
tunnels = {}  # cookie -> GET socket


def record(text):
    method = text.split(b" ", 1)[0].decode("ascii", "replace") or "EMPTY"
    with lock:
        counter[0] += 1
        name = "%02d-%s.txt" % (counter[0], method)
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(text)


def header(text, name):
    for line in text.split(b"\r\n"):
        if line.lower().startswith(name.lower() + b":"):
            return line.split(b":", 1)[1].strip()
    return None


SDP_TEMPLATE = (b"v=0\no=- 1 1 IN IP4 127.0.0.1\ns=Media Presentation\nc=IN IP4 0.0.0.0\nt=0 0\n"
       b"a=control:*\na=range:npt=now-\nm=video 0 RTP/AVP 99\n"
       b"a=control:rtsp://127.0.0.1BASE/video\na=rtpmap:99 H264/90000\n"
       b"a=fmtp:99 packetization-mode=1;profile-level-id=42e01f\n"
       b"m=audio 0 RTP/AVP 0\na=control:rtsp://127.0.0.1BASE/audio\na=rtpmap:0 PCMU/8000/1\n")


def base_path(req):
    """"/1/streamN" of the request line (the name and track words dropped)."""
    path = req.split(b" ", 2)[1]
    if b"://" in path:
        path = b"/" + path.split(b"/", 3)[3]
    return b"/".join(path.split(b"/")[:3])


def answer(req, port):
    method = req.split(b" ", 1)[0]
    base = base_path(req)
    cseq = header(req, b"CSeq") or b"0"
    head = b"RTSP/1.0 200 OK\r\nCSeq: " + cseq + b"\r\n"
    if method == b"OPTIONS":
        return head + b"Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n\r\n"
    if method == b"DESCRIBE" and need_auth and header(req, b"Authorization") is None:
        return (b"RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq +
                b"\r\nWWW-Authenticate: Basic realm=\"/\"\r\n\r\n")
    if method == b"DESCRIBE":
        sdp = SDP_TEMPLATE.replace(b"BASE", base)
        return (head + b"Content-Base: rtsp://127.0.0.1:%d" % port + base +
                b"\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n" % len(sdp) + sdp)
    if method == b"SETUP":
        tr = header(req, b"Transport") or b""
        if b"multicast" in tr:
            # Never let a client join a group: the capture only wants the request.
            return b"RTSP/1.0 461 Unsupported transport\r\nCSeq: " + cseq + b"\r\n\r\n"
        first = tr.split(b",")[0]
        if b"client_port" in first:
            first += b";server_port=6970-6971"
        return head + b"Session: 12345678;timeout=4\r\nTransport: " + first + b";ssrc=1234ABCD\r\n\r\n"
    if method == b"PLAY":
        return (head + b"Session: 12345678\r\nRange: npt=now-\r\n"
                b"RTP-Info: url=rtsp://127.0.0.1" + base + b"/video;seq=1;rtptime=0\r\n\r\n")
    if method == b"GET_PARAMETER":
        body = b"framerate: 30\r\n"
        return (head + b"Session: 12345678\r\nContent-Type: text/parameters\r\nContent-Length: %d\r\n\r\n"
                % len(body) + body)
    return head + b"Session: 12345678\r\n\r\n"


def read_request(buf, more):
    """One request (head plus Content-Length body) from buf, reading more when needed."""
    while b"\r\n\r\n" not in buf:
        chunk = more()
        if not chunk:
            return None, buf
        buf += chunk
    end = buf.index(b"\r\n\r\n") + 4
    # A tunnel POST announces a huge length: its body is read as it comes.
    n = 0 if buf.startswith(b"POST ") else int(header(buf[:end], b"Content-Length") or b"0")
    while len(buf) < end + n:
        chunk = more()
        if not chunk:
            break
        buf += chunk
    return buf[:end + n], buf[end + n:]


def serve(conn, port):
    conn.settimeout(seconds)
    buf = b""
    try:
        while True:
            req, buf = read_request(buf, lambda: conn.recv(4096))
            if req is None:
                return
            record(req)
            if req.startswith(b"GET ") or req.startswith(b"POST "):
                cookie = header(req, b"x-sessioncookie")
                if req.startswith(b"GET "):
                    tunnels[cookie] = conn
                    conn.sendall(b"HTTP/1.0 200 OK\r\nServer: capture\r\nConnection: close\r\n"
                                 b"Cache-Control: no-store\r\nPragma: no-cache\r\n"
                                 b"Content-Type: application/x-rtsp-tunnelled\r\n\r\n")
                    continue
                # POST: the rest of the connection is Base64 of RTSP requests.
                serve_post(conn, buf, tunnels.get(cookie), port)
                return
            conn.sendall(answer(req, port))
    except OSError:
        pass
    finally:
        if conn not in tunnels.values():
            conn.close()


def serve_post(conn, buf, get_conn, port):
    # Base64 groups of four characters decode independently, so requests that
    # were encoded one by one (each with its own padding) can be joined.
    text, data = b"", b""
    while True:
        text += b"".join(buf.split())
        usable = len(text) - len(text) % 4
        for i in range(0, usable, 4):
            data += base64.b64decode(text[i:i + 4])
        text = text[usable:]
        while b"\r\n\r\n" in data:
            req, data = read_request(data, lambda: b"")
            record(req)
            if get_conn is not None:
                get_conn.sendall(answer(req, port))
        buf = conn.recv(4096)
        if not buf:
            return


srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
port = srv.getsockname()[1]
with open(portfile, "w") as f:
    f.write("%d\n" % port)
srv.settimeout(0.2)
deadline = time.monotonic() + seconds
while time.monotonic() < deadline:
    try:
        c, _ = srv.accept()
    except socket.timeout:
        continue
    threading.Thread(target=serve, args=(c, port), daemon=True).start()
srv.close()
