#!/usr/bin/python3
"""A GR recorder for the live-session library's tests.

Speaks the recorder side of the GR protocol: 12-byte headers of three
big-endian 32-bit words, word payloads, the client's messages plain or each
in a "POST /cv_stream" request (Base64 body, or raw for corvanta/octet-stream),
replies always plain. Prints what it receives, one line each, and appends
every byte the client sends to --record.

  port N                     listening
  cmd TYPE CHANNEL SESSION HEXPAYLOAD
  head TEXT                  a tunnel head, CR LF shown as |
  attach CHANNEL SESSION     the stream connection was bound
  talk HEXPAYLOAD            a type-16 message on the stream connection

Requests: 290 -> 291 (payload words +1), 293 -> 295 (+2), 296 -> 297 after
1.5 s, 299 -> 500 then 300, 12 -> 12 echoed, 20 -> 21 then 20.
"""
import argparse, base64, socket, struct, sys, threading, time

p = argparse.ArgumentParser()
p.add_argument("--hello-status", type=int, default=0)
p.add_argument("--login-result", type=int, default=1)
p.add_argument("--session", type=lambda v: int(v, 0), default=0x1234)
p.add_argument("--info", default="<CameraInfo><Model>GR-4</Model><Channels>4</Channels></CameraInfo>")
p.add_argument("--record", default=None)
p.add_argument("--h264", default=None, help="Annex B file, cut into access units at each AUD")
p.add_argument("--g711", default=None, help="mu-law file sent as 160-byte frames")
p.add_argument("--playback", action="store_true", help="header kind 1 with a time record")
p.add_argument("--gap", type=int, default=-1, help="skip a sequence number before this frame")
p.add_argument("--huge", action="store_true", help="announce a 6 MiB frame")
p.add_argument("--keepalive-reply", action="store_true")
a = p.parse_args()

lock = threading.Lock()
def say(text):
    with lock:
        print(text, flush=True)

def record(tag, data):
    if a.record and data:
        with lock, open(a.record, "ab") as f:
            f.write(data)

def header(mtype, channel, length, session, status=0, flags=0, version=1):
    return struct.pack(">III", mtype << 16 | flags << 8 | version, channel << 16 | length,
                       status << 16 | session)

def msg(mtype, channel, payload=b"", status=0):
    return header(mtype, channel, len(payload), a.session, status) + payload

def words(payload):
    n = len(payload) // 4
    return list(struct.unpack(">%dI" % n, payload[:4 * n]))

class Reader:
    """Client messages from one connection, plain or tunnelled."""
    def __init__(self, conn, tag):
        self.conn, self.tag, self.buf = conn, tag, b""
    def more(self):
        d = self.conn.recv(65536)
        if not d:
            raise EOFError
        record(self.tag, d)
        self.buf += d
    def need(self, n):
        while len(self.buf) < n:
            self.more()
    def take(self, n):
        self.need(n)
        d, self.buf = self.buf[:n], self.buf[n:]
        return d
    def next(self):
        self.need(4)
        if self.buf.startswith(b"POST"):
            while b"\r\n\r\n" not in self.buf:
                self.more()
            end = self.buf.index(b"\r\n\r\n") + 4
            head = self.take(end).decode()
            say("head " + head.replace("\r\n", "|"))
            fields = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip()
                      for l in head.split("\r\n")[1:] if ":" in l}
            body = self.take(int(fields["content-length"]))
            if fields.get("content-type") != "corvanta/octet-stream":
                body = base64.b64decode(body)
            return body
        h = self.take(12)
        n = struct.unpack(">I", h[4:8])[0] & 0xFFFF
        return h + self.take(n)

def parse(m):
    w0, w1, w2 = struct.unpack(">III", m[:12])
    return w0 >> 16, w1 >> 16, w2 & 0xFFFF, m[12:12 + (w1 & 0xFFFF)]

def frame(kind, ftype, channel, hb, wc, ts, seq, payload, key=(0x11223344, 0x55667788)):
    tm = (5, 4, 3, 2, 1, 120, 0, 0, 0) if kind == 1 else (0,) * 9
    return struct.pack(">17I", kind << 24, ftype << 16 | channel, hb << 16 | wc, ts,
                       len(payload), seq, key[0], key[1], *tm) + payload

def access_units(data):
    aud = b"\x00\x00\x00\x01\x09"
    cuts = [i for i in range(len(data)) if data.startswith(aud, i)]
    cuts.append(len(data))
    return [data[cuts[i]:cuts[i + 1]] for i in range(len(cuts) - 1)]

def stream(conn, channel):
    kind = 1 if a.playback else 0
    if a.huge:
        conn.sendall(struct.pack(">17I", 0, 1 << 16 | channel, 0, 0, 6 << 20, 1, 0, 0, *(0,) * 9))
        return
    video = access_units(open(a.h264, "rb").read()) if a.h264 else []
    audio = open(a.g711, "rb").read() if a.g711 else b""
    audio = [audio[i:i + 160] for i in range(0, len(audio), 160)]
    seq, out = 0, []
    for i in range(max(len(video), len(audio))):
        if i < len(video):
            if i == a.gap:
                seq += 1
            seq += 1
            out.append(frame(kind, 1, channel, 240, 320, i * 3000, seq, video[i]))
        if i < len(audio):
            seq += 1
            out.append(frame(kind, 4, channel, 8, 8000, i * 160, seq, audio[i]))
    blob = b"".join(out)
    # Odd-sized pieces: frames split over sends and several in one.
    for i in range(0, len(blob), 7001):
        conn.sendall(blob[i:i + 7001])

def command(conn, rd, first):
    mtype, channel, session, payload = parse(first)
    while True:
        say("cmd %d %d %d %s" % (mtype, channel, session, payload.hex()))
        if mtype == 1:
            conn.sendall(msg(1, channel, status=a.hello_status))
        elif mtype == 2:
            conn.sendall(msg(2, channel, struct.pack(">II", a.login_result, 0)))
        elif mtype == 3:
            conn.sendall(msg(3, channel, a.info.encode()))
        elif mtype == 10 and a.keepalive_reply:
            conn.sendall(msg(10, channel))
        elif mtype == 12:
            conn.sendall(msg(12, channel, payload))
        elif mtype == 20:
            conn.sendall(msg(21, channel, b"\0\0\0\x15") + msg(20, channel, b"\0\0\0\x14"))
        elif mtype == 290:
            conn.sendall(msg(291, channel, struct.pack(">%dI" % (len(payload) // 4),
                                                       *[w + 1 for w in words(payload)])))
        elif mtype == 293:
            conn.sendall(msg(295, channel, struct.pack(">I", 2)))
        elif mtype == 296:
            def late(c=channel):
                time.sleep(1.5)
                conn.sendall(msg(297, c, struct.pack(">I", 297)))
            threading.Thread(target=late, daemon=True).start()
        elif mtype == 299:
            # Split over three sends, then the reply, in one send with the unsolicited one.
            m = msg(500, channel, struct.pack(">I", 500))
            conn.sendall(m[:5]); time.sleep(0.05); conn.sendall(m[5:13]); time.sleep(0.05)
            conn.sendall(m[13:] + msg(300, channel, struct.pack(">I", 300)))
        mtype, channel, session, payload = parse(rd.next())

def serve(conn):
    rd = Reader(conn, "c")
    try:
        first = rd.next()
        mtype, channel, session, payload = parse(first)
        if mtype == 11:
            say("attach %d %d" % (channel, session))
            stream(conn, channel)
            while True:
                m = rd.next()
                t, _, _, pl = parse(m)
                if t == 16:
                    say("talk " + pl.hex())
        else:
            command(conn, rd, first)
    except (EOFError, OSError):
        pass
    finally:
        say("closed")
        conn.close()

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
say("port %d" % srv.getsockname()[1])
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
