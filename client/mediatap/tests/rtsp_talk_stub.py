#!/usr/bin/python3
# An RTSP server stub that takes talk-back: answers DESCRIBE with the tracks
# of ORDER (comma-separated "video", "pcmu", "l16", "meta"), SETUP with a
# server port of its own, PLAY, OPTIONS and TEARDOWN; sends nothing; writes
# every RTP packet it receives on that port or on interleaved channel 0 as
# one line "rtp TRANSPORT HEX" to standard output. Prints "port N" first.
#   rtsp_talk_stub.py ORDER SECONDS
import socket
import sys
import threading
import time

ORDER = sys.argv[1].split(",")
SECONDS = float(sys.argv[2])
MEDIA = {
    "video": "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
    "pcmu": "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n",
    "l16": "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16/8000/1\r\n",
    "meta": "m=application 0 RTP/AVP 98\r\na=rtpmap:98 vnd.onvif.metadata/90000\r\n",
}
out_lock = threading.Lock()


def emit(line):
    with out_lock:
        print(line, flush=True)


def udp_reader(sock):
    while True:
        try:
            data, _ = sock.recvfrom(2048)
        except OSError:
            return
        emit("rtp udp " + data.hex())


def serve(conn, udp_port):
    buf = b""
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            return
        if not data:
            return
        buf += data
        while buf:
            if buf[:1] == b"$":
                if len(buf) < 4:
                    break
                n = buf[2] << 8 | buf[3]
                if len(buf) < 4 + n:
                    break
                if buf[1] == 0:
                    emit("rtp tcp " + buf[4:4 + n].hex())
                buf = buf[4 + n:]
                continue
            end = buf.find(b"\r\n\r\n")
            if end < 0:
                break
            head = buf[:end].decode("latin-1")
            buf = buf[end + 4:]
            lines = head.split("\r\n")
            method, url = lines[0].split(" ")[:2]
            cseq = next((l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("cseq:")), "0")
            extra, body = "", ""
            if method == "DESCRIBE":
                body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=stub\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                for i, kind in enumerate(ORDER):
                    body += MEDIA[kind] + "a=control:track%d\r\n" % i
                extra = "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(body)
            elif method == "SETUP":
                transport = next(l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("transport:"))
                if "TCP" in transport:
                    extra = "Transport: %s\r\n" % transport
                else:
                    extra = "Transport: %s;server_port=%d-%d;ssrc=0A0B0C0D\r\n" % (transport, udp_port, udp_port + 1)
                extra += "Session: 12345678;timeout=60\r\n"
            emit("request " + method)
            conn.sendall(("RTSP/1.0 200 OK\r\nCSeq: %s\r\n%s\r\n%s" % (cseq, extra, body)).encode("latin-1"))


def main():
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    threading.Thread(target=udp_reader, args=(udp,), daemon=True).start()
    emit("port %d" % srv.getsockname()[1])
    srv.settimeout(0.2)
    end = time.time() + SECONDS
    while time.time() < end:
        try:
            c, _ = srv.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(c, udp.getsockname()[1]), daemon=True).start()


if __name__ == "__main__":
    main()
