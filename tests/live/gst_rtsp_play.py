#!/usr/bin/python3
"""GStreamer as a live viewer: rtspsrc, the video pad decoded to a fake sink,
every other pad (audio, metadata) into a fake sink of its own.

    gst_rtsp_play.py LOCATION PROTOCOLS BUFFERS [USER PASSWORD]

PROTOCOLS is rtspsrc's "protocols" value ("udp", "tcp", "udp-mcast", or ""
for its default). Exits 0 once BUFFERS decoded pictures have arrived, 1 on an
error or when none has after 40 seconds. Linking the pads by hand (rather
than gst-launch's delayed linking) keeps an audio or metadata pad that comes
first from leaving the video unlinked.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main():
    location, protocols, wanted = sys.argv[1], sys.argv[2], int(sys.argv[3])
    user = sys.argv[4] if len(sys.argv) > 4 else ""
    password = sys.argv[5] if len(sys.argv) > 5 else ""
    Gst.init(None)
    pipe = Gst.Pipeline.new("viewer")
    src = Gst.ElementFactory.make("rtspsrc", "src")
    src.set_property("location", location)
    src.set_property("latency", 200)
    if protocols:
        src.set_property("protocols", protocols)
    if user:
        src.set_property("user-id", user)
        src.set_property("user-pw", password)
    pipe.add(src)
    state = {"pictures": 0, "video": False, "rc": 1}
    loop = GLib.MainLoop()

    def on_picture(_sink, _buf, _pad):
        state["pictures"] += 1
        if state["pictures"] == wanted:
            state["rc"] = 0
            GLib.idle_add(loop.quit)

    def on_pad(_src, pad):
        caps = pad.get_current_caps() or pad.query_caps(None)
        media = caps.get_structure(0).get_value("media") if caps and caps.get_size() else None
        if media == "video" and not state["video"]:
            state["video"] = True
            names = ["rtph264depay", "h264parse", "avdec_h264", "fakesink"]
        else:
            names = ["fakesink"]
        chain = [Gst.ElementFactory.make(n) for n in names]
        for e in chain:
            pipe.add(e)
        for a, b in zip(chain, chain[1:]):
            a.link(b)
        if names[-1] == "fakesink" and len(names) > 1:
            chain[-1].set_property("signal-handoffs", True)
            chain[-1].connect("handoff", on_picture)
        for e in chain:
            e.sync_state_with_parent()
        pad.link(chain[0].get_static_pad("sink"))

    src.connect("pad-added", on_pad)
    bus = pipe.get_bus()
    bus.add_signal_watch()

    def on_message(_bus, msg):
        if msg.type == Gst.MessageType.ERROR:
            err, dbg = msg.parse_error()
            print("ERROR %s %s" % (err, dbg), flush=True)
            loop.quit()
        elif msg.type == Gst.MessageType.EOS:
            loop.quit()

    bus.connect("message", on_message)
    GLib.timeout_add(40000, loop.quit)  # bound
    pipe.set_state(Gst.State.PLAYING)
    loop.run()
    print("PICTURES %d" % state["pictures"], flush=True)
    pipe.set_state(Gst.State.NULL)
    return state["rc"]


if __name__ == "__main__":
    sys.exit(main())
