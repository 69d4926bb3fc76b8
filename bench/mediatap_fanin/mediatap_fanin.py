#!/usr/bin/python3
"""Live fan-in: N sessions of one H.264 stream (GstRtspServer, one shared
media, 1280x720 at 4 Mbit/s by default) received by one CMediaTap
(fanin_host, whole frames handed to a counting receiver) and by N
`ffmpeg -c copy -f null -` clients, over UDP and TCP, in one run.

For each transport it prints the receivers' CPU seconds per delivered megabit
and their resident memory (the library's one process against the sum of the
ffmpeg processes; the null muxer counts no bytes, so ffmpeg's megabits are
the stream's rate as our side measured it times the clients' time), then the ratio ours / ffmpeg. Lower is better.

    mediatap_fanin.py --host PATH/fanin_host [--sessions 16] [--seconds 15]
                      [--transports udp,tcp] [--size 1280x720] [--bitrate 4M]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "live_fanout"))
from live_fanout import Server, cpu_seconds, free_port, make_media, rss_mib  # noqa: E402

METHOD = {"udp": 1, "tcp": 2}


def run_ours(url, port, transport, args):
    proc = subprocess.Popen([args.host, url, str(port), str(METHOD[transport]), str(args.sessions),
                             str(args.seconds)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = proc.stdout.readline()
    m = re.match(r"connected (\d+)", first)
    if not m or int(m.group(1)) != args.sessions:
        proc.kill()
        raise RuntimeError("fanin_host connected %r" % first.strip())
    cpu0 = cpu_seconds(proc.pid)
    rss = 0.0
    deadline = time.time() + args.seconds
    while time.time() < deadline - 0.5:
        time.sleep(0.5)
        rss = max(rss, rss_mib(proc.pid))
    line = proc.stdout.readline()
    cpu1 = cpu_seconds(proc.pid)
    proc.wait(30)
    m = re.match(r"frames (\d+) bytes (\d+) seconds ([0-9.]+)", line)
    if not m:
        raise RuntimeError("fanin_host printed %r" % line.strip())
    mbit = int(m.group(2)) * 8 / 1e6
    return {"cpu": cpu1 - cpu0, "mbit": mbit, "rss": rss, "frames": int(m.group(1)), "seconds": float(m.group(3))}


def run_ffmpeg(url, transport, args, rate_mbit):
    """N ffmpeg clients copying to the null muxer; what they received is the
    stream's rate (measured on our side, the same shared media) times their
    time, since the null muxer counts no bytes."""
    procs = [subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i", url,
                               "-map", "0:v", "-c", "copy", "-f", "null", "-"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for _ in range(args.sessions)]
    time.sleep(2)   # every client past its connect
    running = [p for p in procs if p.poll() is None]
    cpu0 = sum(cpu_seconds(p.pid) for p in running)
    begin = time.time()
    rss = 0.0
    while time.time() < begin + args.seconds:
        time.sleep(0.5)
        rss = max(rss, sum(rss_mib(p.pid) for p in running))
    cpu1 = sum(cpu_seconds(p.pid) for p in running)
    took = time.time() - begin
    for p in procs:
        p.terminate()
    for p in procs:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    return {"cpu": cpu1 - cpu0, "mbit": rate_mbit * took * len(running), "rss": rss, "clients": len(running)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--sessions", type=int, default=16)
    p.add_argument("--seconds", type=int, default=15)
    p.add_argument("--transports", default="udp,tcp")
    p.add_argument("--size", default="1280x720")
    p.add_argument("--bitrate", default="4M")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="fanin.")
    transports = args.transports.split(",")
    # Long enough for every run of both sides (the server plays it once).
    media = make_media(work, args.size, args.bitrate, len(transports) * (2 * args.seconds + 10) + 30)
    port = free_port()
    url = "rtsp://127.0.0.1:%d/ch1/stream0" % port
    server = Server("gstreamer", ["/usr/bin/python3", os.path.join(HERE, "..", "live_fanout", "gst_server.py"),
                                  str(port), media[1], "900"], dict(os.environ), url)
    rows = []
    try:
        for transport in transports:
            ours = run_ours(url, port, transport, args)
            rate = ours["mbit"] / ours["seconds"] / args.sessions
            ff = run_ffmpeg(url, transport, args, rate)
            rows.append((transport, ours, ff))
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%-5s %8s %12s %12s %10s %10s %8s %8s" % ("", "sessions", "ours s/Mbit", "ffmpeg s/Mbit", "ours MiB",
                                                     "ffmpeg MiB", "cpu x", "mem x"))
    for transport, ours, ff in rows:
        o = ours["cpu"] / ours["mbit"] if ours["mbit"] else float("inf")
        f = ff["cpu"] / ff["mbit"] if ff["mbit"] else float("inf")
        print("%-5s %8d %12.4f %12.4f %10.1f %10.1f %8.2f %8.2f" % (
            transport, args.sessions, o, f, ours["rss"], ff["rss"], o / f if f else float("inf"),
            ours["rss"] / ff["rss"] if ff["rss"] else float("inf")))


if __name__ == "__main__":
    main()
