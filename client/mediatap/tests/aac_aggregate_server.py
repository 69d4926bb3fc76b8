#!/usr/bin/python3
# An RTSP server (interleaved TCP only) that sends an AAC file as RFC 3640
# "mpeg4-generic" (AAC-hbr) packets of PER_PACKET access units each, the way
# aggregating servers do. Prints "port N", then "units N" once every access
# unit has been sent.
#   aac_aggregate_server.py ADTS_FILE PER_PACKET SECONDS
import socket
import struct
import sys
import threading
import time


def adts_units(data):
    units, at, asc = [], 0, None
    while at + 7 <= len(data):
        h = data[at:at + 7]
        if h[0] != 0xFF or (h[1] & 0xF0) != 0xF0:
            break
        length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5)
        header = 7 if h[1] & 1 else 9
        if asc is None:
            profile, freq, channels = h[2] >> 6, (h[2] >> 2) & 15, ((h[2] & 1) << 2) | (h[3] >> 6)
            asc = ((profile + 1) << 11) | (freq << 7) | (channels << 3)
        units.append(data[at + header:at + length])
        at += length
    return units, asc


def main():
    units, asc = adts_units(open(sys.argv[1], "rb").read())
    per = int(sys.argv[2])
    seconds = float(sys.argv[3])
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    print("port %d" % srv.getsockname()[1], flush=True)
    srv.settimeout(seconds)
    conn, _ = srv.accept()
    sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=aac\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
           "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\n"
           "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=%04x;sizelength=13;"
           "indexlength=3;indexdeltalength=3\r\na=control:track0\r\n" % asc)
    buf = b""
    end = time.time() + seconds
    conn.settimeout(0.2)
    playing = False
    while time.time() < end and not playing:
        try:
            data = conn.recv(4096)
        except socket.timeout:
            continue
        if not data:
            return
        buf += data
        while b"\r\n\r\n" in buf:
            head, buf = buf.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method = lines[0].split(" ")[0]
            cseq = next((l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("cseq:")), "0")
            extra, body = "", ""
            if method == "DESCRIBE":
                body = sdp
                extra = "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(body)
            elif method == "SETUP":
                extra = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=01020304\r\nSession: 777\r\n"
            conn.sendall(("RTSP/1.0 200 OK\r\nCSeq: %s\r\n%s\r\n%s" % (cseq, extra, body)).encode())
            if method == "PLAY":
                playing = True
    seq = 0
    for i in range(0, len(units), per):
        group = units[i:i + per]
        headers = b"".join(struct.pack(">H", (len(u) << 3) | 0) for u in group)
        payload = struct.pack(">H", 16 * len(group)) + headers + b"".join(group)
        rtp = struct.pack(">BBHII", 0x80, 0x80 | 97, seq & 0xFFFF, 1024 * i, 0x01020304) + payload
        conn.sendall(b"$\x00" + struct.pack(">H", len(rtp)) + rtp)
        seq += 1
        time.sleep(0.02)
    print("units %d" % len(units), flush=True)
    while time.time() < end:
        try:
            if not conn.recv(4096):
                break
        except socket.timeout:
            pass
        except OSError:
            break


if __name__ == "__main__":
    main()
