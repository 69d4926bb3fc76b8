#!/usr/bin/python3
"""A Sony camera's UDP push for the live-session library's tests.

An HTTP responder: "GET /mpeg4?UdpMode=unicast&UdpPort=N" is answered 200 and
starts a GStreamer push towards 127.0.0.1: MPEG-4 RTP (payload type 96) to
port N from an rtpbin, whose RTCP sender reports go through this script's
own RTCP socket to port N + 1, so whatever the client sends back to the
camera's RTCP source arrives here. Other paths get 404.

Prints, one line each:
  port N                  listening (HTTP)
  request PATH            a request came
  push N                  the push to port N started
  sr LENGTH SSRC          a sender report was passed on (its sender SSRC)
  rtcp-in LENGTH HEX      an RTCP datagram from the client
"""
import argparse, socket, subprocess, sys, threading, time

p = argparse.ArgumentParser()
p.add_argument("--seconds", type=int, default=20)
p.add_argument("--status", type=int, default=200)
a = p.parse_args()
lock = threading.Lock()

def say(t):
    with lock:
        print(t, flush=True)

procs = []

def push(port):
    # The rtpbin's RTCP goes to our relay socket first.
    relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    relay.bind(("127.0.0.1", 0))
    camera = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)   # the camera's RTCP source
    camera.bind(("127.0.0.1", 0))
    fps = 25
    pipeline = (
        "rtpbin name=rb videotestsrc is-live=true num-buffers=%d "
        "! video/x-raw,width=320,height=240,framerate=%d/1 ! avenc_mpeg4 gop-size=10 "
        "! rtpmp4vpay pt=96 config-interval=1 ! rb.send_rtp_sink_0 "
        "rb.send_rtp_src_0 ! udpsink host=127.0.0.1 port=%d sync=false "
        "rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=%d sync=false async=false"
        % (a.seconds * fps, fps, port, relay.getsockname()[1]))
    procs.append(subprocess.Popen(["/usr/bin/gst-launch-1.0", "-q"] + pipeline.split(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    say("push %d" % port)

    def relay_loop():
        while True:
            d, _ = relay.recvfrom(2048)
            if len(d) >= 2 and d[1] == 200:
                camera.sendto(d, ("127.0.0.1", port + 1))
                say("sr %d %s" % (len(d), d[4:8].hex()))

    def back_loop():
        while True:
            d, _ = camera.recvfrom(2048)
            say("rtcp-in %d %s" % (len(d), d.hex()))

    threading.Thread(target=relay_loop, daemon=True).start()
    threading.Thread(target=back_loop, daemon=True).start()

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
say("port %d" % srv.getsockname()[1])
end = time.time() + a.seconds + 30
srv.settimeout(1)
try:
    while time.time() < end:
        try:
            c, _ = srv.accept()
        except socket.timeout:
            continue
        c.settimeout(5)
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                d = c.recv(4096)
                if not d:
                    break
                data += d
        except OSError:
            pass
        line = data.split(b"\r\n", 1)[0].decode("latin-1")
        if not line:
            c.close()
            continue   # the dispatcher's connection, closed unused
        path = line.split(" ")[1] if len(line.split(" ")) > 1 else ""
        say("request %s" % path)
        prefix = "/mpeg4?UdpMode=unicast&UdpPort="
        if path.startswith(prefix) and path[len(prefix):].isdigit() and a.status == 200:
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            c.close()
            push(int(path[len(prefix):]))
        else:
            status = a.status if path.startswith(prefix) else 404
            c.sendall(b"HTTP/1.1 %d Nope\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % status)
            c.close()
finally:
    for pr in procs:
        pr.terminate()
