#!/usr/bin/python3
"""Live fan-out: the same H.264 stream served by our streamer's live path
(live_camera: the write streamer fed by the QBox feeder, the "rtp" writer and
the live RTSP server) and by GstRtspServer (gst_server.py, one shared media,
no transcoding) to 1, 4 and 11 `ffmpeg -c copy` clients over UDP and TCP.

For every run it prints the server's CPU seconds per delivered megabit, its
resident memory and the time from PLAY to the first frame and to the end of
the first key frame (a fresh client under load), then the ratio ours /
GStreamer. Lower is better.

    live_fanout.py --camera PATH/live_camera [--seconds 20] [--repeat 1]
                   [--clients 1,4,11] [--transports udp,tcp]
                   [--size 1280x720] [--bitrate 4M]

Both servers are measured alike: the CPU time of every thread of the server
process (user and system, from the scheduler's nanosecond run time of each
thread, not the 10 ms ticks of /proc/PID/stat) over the same window, while
the same clients receive the same stream; what the clients and the kernel
spend outside the server's threads is left out on both sides. With
--repeat N the two servers take turns N times for each row; each turn is
printed indented and the row gives the sums over the turns (the time to the
first frame: the median).
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLK_TCK = os.sysconf("SC_CLK_TCK")
FPS = 25


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def thread_cpu(pid):
    """CPU seconds of each thread of the process: {tid: seconds}. The first
    field of schedstat is the thread's run time in nanoseconds; where the
    kernel has no schedstat, utime + stime of the thread in clock ticks."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                out[tid] = int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            try:
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                out[tid] = (int(fields[11]) + int(fields[12])) / CLK_TCK
            except (OSError, ValueError, IndexError):
                pass
    return out


def cpu_since(pid, before):
    """CPU seconds the process's threads used since the snapshot `before`
    (threads started since then count from zero)."""
    now = thread_cpu(pid)
    return sum(v - before.get(tid, 0.0) for tid, v in now.items())


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def make_media(work, size, bitrate, seconds):
    es = os.path.join(work, "feed.h264")
    mkv = os.path.join(work, "feed.mkv")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%s:rate=%d" % (size, FPS), "-t", str(seconds), "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", str(FPS), "-bf", "0",
                    "-b:v", bitrate, "-maxrate", bitrate, "-bufsize", bitrate,
                    "-x264-params", "repeat-headers=1", "-f", "h264", es], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", es, "-c", "copy", mkv], check=True)
    return es, mkv


class Server:
    def __init__(self, kind, args, env, url):
        self.kind = kind
        self.url = url
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        deadline = time.time() + 20
        line = ""
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if line.startswith("READY") or not line:
                break
        if not line.startswith("READY"):
            raise RuntimeError("%s server did not start" % kind)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Client:
    """ffmpeg copying the video to a pipe; the bytes that arrive are counted."""

    def __init__(self, url, transport):
        self.bytes = 0
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i", url,
                                      "-map", "0:v", "-c", "copy", "-f", "h264", "-"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.bytes += len(chunk)

    def received(self):
        with self.lock:
            return self.bytes

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def rtsp_request(sock, buf, text):
    sock.sendall(text.encode())
    while b"\r\n\r\n" not in buf[0]:
        data = sock.recv(65536)
        if not data:
            raise RuntimeError("connection closed")
        buf[0] += data
    head, rest = buf[0].split(b"\r\n\r\n", 1)
    length = 0
    m = re.search(rb"Content-Length:\s*(\d+)", head, re.I)
    if m:
        length = int(m.group(1))
    while len(rest) < length:
        rest += sock.recv(65536)
    buf[0] = rest[length:]
    return head.decode(errors="replace"), rest[:length].decode(errors="replace")


def nal_type(pkt):
    """NAL unit type of an H.264 RTP packet (the fragmented unit's for FU-A)."""
    if len(pkt) < 14:
        return -1
    t = pkt[12] & 0x1f
    return pkt[13] & 0x1f if t == 28 else t


def time_to_first_frame(url, transport):
    """Seconds from sending PLAY to the first RTP packet that ends a frame,
    and to the end of the first key frame (the first picture a decoder can
    show); None where none came."""
    host_port = url.split("/")[2]
    host, port = host_port.rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=10)
    buf = [b""]
    head, sdp = rtsp_request(sock, buf, "DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n" % url)
    base = url
    m = re.search(r"Content-Base:\s*(\S+)", head, re.I)
    if m:
        base = m.group(1)
    video = sdp.split("m=video", 1)[1].split("\nm=", 1)[0]
    control = re.search(r"a=control:(\S+)", video).group(1)
    if not control.startswith("rtsp://"):
        control = base + ("" if base.endswith("/") else "/") + control
    udp = None
    if transport == "tcp":
        tr = "RTP/AVP/TCP;unicast;interleaved=0-1"
    else:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for p in range(41000, 42000, 2):
            try:
                udp.bind(("127.0.0.1", p))
                break
            except OSError:
                continue
        tr = "RTP/AVP;unicast;client_port=%d-%d" % (udp.getsockname()[1], udp.getsockname()[1] + 1)
    head, _ = rtsp_request(sock, buf, "SETUP %s RTSP/1.0\r\nCSeq: 2\r\nTransport: %s\r\n\r\n" % (control, tr))
    session = re.search(r"Session:\s*([^;\r\n]+)", head).group(1)
    start = time.time()
    sock.sendall(("PLAY %s RTSP/1.0\r\nCSeq: 3\r\nSession: %s\r\nRange: npt=0.000-\r\n\r\n" % (base, session)).encode())
    deadline = start + 10
    result = None
    key = None
    pending = buf[0]

    def seen(pkt):
        nonlocal result, key
        if len(pkt) <= 12 or not pkt[1] & 0x80:
            return
        now = time.time() - start
        if result is None:
            result = now
        if key is None and nal_type(pkt) == 5:
            key = now

    while time.time() < deadline and key is None:
        if transport == "tcp":
            data = sock.recv(65536)
            if not data:
                break
            pending += data
            while True:
                if pending.startswith(b"$"):
                    if len(pending) < 4:
                        break
                    n = int.from_bytes(pending[2:4], "big")
                    if len(pending) < 4 + n:
                        break
                    channel, pkt, pending = pending[1], pending[4:4 + n], pending[4 + n:]
                    if channel == 0:
                        seen(pkt)
                elif b"\r\n\r\n" in pending:
                    head, pending = pending.split(b"\r\n\r\n", 1)
                else:
                    break
        else:
            udp.settimeout(max(0.01, deadline - time.time()))
            try:
                pkt = udp.recv(65536)
            except socket.timeout:
                break
            seen(pkt)
    sock.close()
    if udp:
        udp.close()
    return result, key


def run_one(kind, transport, clients, args, media, work):
    port = free_port()
    env = dict(os.environ)
    if kind == "ours":
        root = tempfile.mkdtemp(prefix="fanout-root-", dir=work)
        os.makedirs(os.path.join(root, "mnt/user/conf.d"))
        with open(os.path.join(root, "mnt/user/conf.d/users"), "w") as f:
            f.write("3:admin:secret\n")
        with open(os.path.join(root, "mnt/user/conf.d/secure"), "w") as f:
            f.write("enable=0\n")  # anonymous viewing, as the reference server
        env.update(CAMERA_ROOT=root, CAMERA_IP="127.0.0.2")
        cmd = [args.camera, "--port", str(port), "--h264", media[0], "--fps", str(FPS), "--audio", "0",
               "--rtp-start", "44000", "--rtp-end", "44200", "--seconds", "600"]
    else:
        cmd = ["/usr/bin/python3", os.path.join(HERE, "gst_server.py"), str(port), media[1], "600"]
    url = "rtsp://127.0.0.1:%d/ch1/stream0" % port
    server = Server(kind, cmd, env, url)
    try:
        # The time to the first frame of a client that joins the others; the
        # last player starts after it (the camera admits at most 11).
        players = [Client(url, transport) for _ in range(clients - 1)]
        time.sleep(2)
        ttff, ttkey = time_to_first_frame(url, transport)
        players.append(Client(url, transport))
        time.sleep(3)  # every client playing
        cpu0 = thread_cpu(server.proc.pid)
        got0 = sum(p.received() for p in players)
        rss = 0.0
        t0 = time.time()
        while time.time() - t0 < args.seconds:
            time.sleep(0.5)
            rss = max(rss, rss_mib(server.proc.pid))
        cpu = cpu_since(server.proc.pid, cpu0)
        mbit = (sum(p.received() for p in players) - got0) * 8 / 1e6
        alive = sum(1 for p in players if p.proc.poll() is None)
        for p in players:
            p.stop()
    finally:
        server.stop()
    return {"cpu": cpu, "mbit": mbit, "rss": rss, "ttff": ttff, "ttkey": ttkey, "alive": alive}


def print_row(label, transport, n, r):
    per = r["cpu"] / r["mbit"] if r["mbit"] > 0 else float("nan")
    ttff = "%7.0f ms" % (r["ttff"] * 1000) if r["ttff"] is not None else "   none  "
    ttkey = "%7.0f ms" % (r["ttkey"] * 1000) if r["ttkey"] is not None else "   none  "
    print("%-5s %-4s %3d | %-9s %8.2f %9.1f %11.5f %8.1f %9s %9s %6d" %
          (label, transport, n, "", r["cpu"], r["mbit"], per, r["rss"], ttff, ttkey, r["alive"]))
    sys.stdout.flush()


def median(values):
    v = sorted(x for x in values if x is not None)
    if not v:
        return None
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def pooled(turns):
    """One figure for the turns of a row: CPU and megabits summed (their
    ratio is the CPU per megabit over all turns), the largest RSS, the
    median times to the first frame and the fewest clients alive."""
    return {"cpu": sum(t["cpu"] for t in turns), "mbit": sum(t["mbit"] for t in turns),
            "rss": max(t["rss"] for t in turns), "ttff": median(t["ttff"] for t in turns),
            "ttkey": median(t["ttkey"] for t in turns), "alive": min(t["alive"] for t in turns)}


def main():
    ap = argparse.ArgumentParser(description="Live fan-out: our live path beside GstRtspServer.")
    ap.add_argument("--camera", required=True)
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--clients", default="1,4,11")
    ap.add_argument("--transports", default="udp,tcp")
    ap.add_argument("--size", default="1280x720")
    ap.add_argument("--bitrate", default="4M")
    args = ap.parse_args()
    if not (os.path.isfile(args.camera) and os.access(args.camera, os.X_OK)):
        ap.error("--camera: %s is not an executable file" % args.camera)
    if not 1 <= args.seconds <= 3600:
        ap.error("--seconds must be from 1 to 3600")
    if not 1 <= args.repeat <= 20:
        ap.error("--repeat must be from 1 to 20")
    if not re.fullmatch(r"\d+(,\d+)*", args.clients) or not all(
            1 <= int(n) <= 64 for n in args.clients.split(",")):
        ap.error("--clients must be a comma-separated list of numbers from 1 to 64")
    if not all(t in ("udp", "tcp") for t in args.transports.split(",")):
        ap.error("--transports must be a comma-separated list of udp and tcp")
    if not re.fullmatch(r"[1-9]\d{1,3}x[1-9]\d{1,3}", args.size):
        ap.error("--size must be WIDTHxHEIGHT, such as 1280x720")
    if not re.fullmatch(r"[1-9]\d*[kM]?", args.bitrate):
        ap.error("--bitrate must be a number with an optional k or M, such as 4M")
    for prog in ("ffmpeg",):
        if not shutil.which(prog):
            sys.exit("%s is needed" % prog)
    work = tempfile.mkdtemp(prefix="live-fanout-")
    try:
        # GStreamer's media ends with its file: the file outlasts a run.
        media = make_media(work, args.size, args.bitrate, max(60, args.seconds + 30))
        rows = []
        head = "%-5s %-4s %3s | %-9s %8s %9s %11s %8s %9s %9s %6s" % (
            "srv", "tr", "n", "", "cpu s", "Mbit", "cpu s/Mbit", "RSS MiB", "PLAY->1st", "PLAY->key", "alive")
        print(head)
        for transport in args.transports.split(","):
            for n in [int(x) for x in args.clients.split(",")]:
                turns = {"ours": [], "gst": []}
                for rep in range(args.repeat):
                    for kind in ("ours", "gst"):
                        r = run_one(kind, transport, n, args, media, work)
                        turns[kind].append(r)
                        if args.repeat > 1:
                            print_row("  #%d %s" % (rep + 1, kind), transport, n, r)
                res = {kind: pooled(t) for kind, t in turns.items()}
                for kind in ("ours", "gst"):
                    print_row(kind, transport, n, res[kind])
                rows.append((transport, n, res))
        print("\nratio ours / GStreamer (below 1: ours is cheaper or faster)")
        print("%-4s %3s %14s %10s %12s %12s" % ("tr", "n", "cpu s/Mbit", "RSS", "PLAY->1st", "PLAY->key"))
        for transport, n, res in rows:
            o, g = res["ours"], res["gst"]
            per_o = o["cpu"] / o["mbit"] if o["mbit"] else float("nan")
            per_g = g["cpu"] / g["mbit"] if g["mbit"] else float("nan")
            cpu_ratio = per_o / per_g if per_g else float("nan")
            rss_ratio = o["rss"] / g["rss"] if g["rss"] else float("nan")
            if o["ttff"] is not None and g["ttff"]:
                ttff_ratio = "%12.2f" % (o["ttff"] / g["ttff"])
            else:
                ttff_ratio = "%12s" % "n/a"
            if o["ttkey"] is not None and g["ttkey"]:
                key_ratio = "%12.2f" % (o["ttkey"] / g["ttkey"])
            else:
                key_ratio = "%12s" % "n/a"
            print("%-4s %3d %14.3f %10.3f %s %s" % (transport, n, cpu_ratio, rss_ratio, ttff_ratio, key_ratio))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
