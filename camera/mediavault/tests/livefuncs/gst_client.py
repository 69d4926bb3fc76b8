#!/usr/bin/python3
"""GStreamer RTSP client walk for the request captures: PLAY, a GET_PARAMETER
and a SET_PARAMETER of "framerate", PAUSE, TEARDOWN.

  gst_client.py URL tcp|udp|udp-mcast
"""
import sys
import gi
gi.require_version("Gst", "1.0")
from gi.repository import Gst, GLib

Gst.init(None)
url, proto = sys.argv[1], sys.argv[2]
pipe = Gst.Pipeline.new("p")
src = Gst.ElementFactory.make("rtspsrc")
src.set_property("location", url)
src.set_property("protocols", {"tcp": 4, "udp": 1, "udp-mcast": 2}[proto])
src.set_property("timeout", 0)
src.set_property("tcp-timeout", 3000000)
pipe.add(src)


def pad_added(_src, pad):
    sink = Gst.ElementFactory.make("fakesink")
    sink.set_property("async", False)
    pipe.add(sink)
    sink.sync_state_with_parent()
    pad.link(sink.get_static_pad("sink"))


src.connect("pad-added", pad_added)
loop = GLib.MainLoop()
step = [0]


def tick():
    step[0] += 1
    if step[0] == 1:
        print("get", src.emit("get-parameter", "framerate", "text/parameters", Gst.Promise.new()))
    elif step[0] == 2:
        print("set", src.emit("set-parameter", "framerate", "15", "text/parameters", Gst.Promise.new()))
    elif step[0] == 3:
        pipe.set_state(Gst.State.PAUSED)
    else:
        pipe.set_state(Gst.State.NULL)
        loop.quit()
        return False
    return True


pipe.set_state(Gst.State.PLAYING)
GLib.timeout_add(700, tick)
GLib.timeout_add(6000, lambda: loop.quit())
loop.run()
pipe.set_state(Gst.State.NULL)
