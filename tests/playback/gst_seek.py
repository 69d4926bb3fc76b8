#!/usr/bin/python3
"""GStreamer as a playback viewer: rtspsrc over the HTTP tunnel in ONVIF mode,
one seek, and what arrives after it.

    gst_seek.py URL MODE POSITION SECONDS

MODE is "normal" (rate 1.0), "fast" (rate 4.0, key units, Rate-Control: no)
or "reverse" (rate -1.0, key units). POSITION is the seek target in Unix
seconds (UTC); in ONVIF mode rtspsrc counts positions from 1900. After the
seek the script watches the parsed H.264 buffers of the seek's new segment
for SECONDS from the first one (at most SECONDS + 15 when none comes) and
prints one line per buffer, "BUF <monotonic seconds> <0 key | 1 delta>", with
"EVENT <monotonic seconds> <name>" for the flush and segment events after the
seek among them, then "DONE".
"""
import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

NTP_OFFSET = 2208988800  # seconds from 1900 to 1970


def main():
    url, mode, position, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    Gst.init(None)
    rate_control = "false" if mode == "fast" else "true"
    pipe = Gst.parse_launch(
        "rtspsrc name=src location=%s onvif-mode=true onvif-rate-control=%s latency=0 ! "
        "rtponvifparse ! rtph264depay ! h264parse name=parse ! fakesink sync=false" % (url, rate_control))
    seeked = {"done": False, "at": None, "first": False, "flushed": False}
    lines = []

    def on_event(pad, info):
        # Buffers still in flight from before the seek pass until the new
        # segment that the seek's PLAY starts. "done" is set before the seek
        # is sent: the new segment may pass while pipe.seek() still returns.
        ev = info.get_event()
        if seeked["done"] and ev.type in (Gst.EventType.FLUSH_STOP, Gst.EventType.SEGMENT):
            lines.append("EVENT %.6f %s" % (time.monotonic(), Gst.EventType.get_name(ev.type)))
            if ev.type == Gst.EventType.SEGMENT:
                seeked["flushed"] = True
        return Gst.PadProbeReturn.OK

    def on_buffer(pad, info):
        if seeked["flushed"]:
            buf = info.get_buffer()
            delta = 1 if buf.has_flags(Gst.BufferFlags.DELTA_UNIT) else 0
            lines.append("BUF %.6f %d" % (time.monotonic(), delta))
            if not seeked["first"]:
                # The watch window starts with the first buffer after the seek,
                # however long the server took to get there.
                seeked["first"] = True
                GLib.timeout_add(int(seconds * 1000), loop.quit)
        elif not seeked["done"] and seeked["at"] is None:
            seeked["at"] = time.monotonic()
        return Gst.PadProbeReturn.OK

    src_pad = pipe.get_by_name("parse").get_static_pad("src")
    src_pad.add_probe(Gst.PadProbeType.BUFFER, on_buffer)
    src_pad.add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM | Gst.PadProbeType.EVENT_FLUSH, on_event)
    loop = GLib.MainLoop()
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
    pipe.set_state(Gst.State.PLAYING)

    def do_seek():
        if seeked["at"] is None:
            return True  # nothing played yet
        target = (position + NTP_OFFSET) * Gst.SECOND
        flags = Gst.SeekFlags.FLUSH
        seeked["done"] = True
        if mode == "normal":
            ok = pipe.seek(1.0, Gst.Format.TIME, flags, Gst.SeekType.SET, target, Gst.SeekType.NONE, -1)
        else:
            flags |= Gst.SeekFlags.KEY_UNIT | Gst.SeekFlags.TRICKMODE | Gst.SeekFlags.TRICKMODE_KEY_UNITS
            if mode == "fast":
                ok = pipe.seek(4.0, Gst.Format.TIME, flags, Gst.SeekType.SET, target, Gst.SeekType.NONE, -1)
            else:
                ok = pipe.seek(-1.0, Gst.Format.TIME, flags, Gst.SeekType.SET, 0, Gst.SeekType.SET, target)
        print("SEEK %s %.6f" % (ok, time.monotonic()), flush=True)
        # Bound for a seek after which nothing arrives (reverse play, where
        # GStreamer drops what runs backwards).
        GLib.timeout_add(int((seconds + 15) * 1000), loop.quit)
        return False

    GLib.timeout_add(100, do_seek)
    GLib.timeout_add(60000, loop.quit)  # bound
    loop.run()
    for line in lines:
        print(line)
    print("DONE", flush=True)
    pipe.set_state(Gst.State.NULL)


if __name__ == "__main__":
    main()
