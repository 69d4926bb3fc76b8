#!/usr/bin/python3
"""An RTSP server for the library's client functions: GstRtspServer on
127.0.0.1 serving an MPEG-4 part 2 stream at "/1/stream1" (its fmtp carries
"config=") and an H.264 one at "/1/stream2", each from a Matroska file (the
server's sinks pace the frames by their time stamps).

    gst_rtsp_server.py SECONDS MPEG4_MKV H264_MKV

Prints "READY <port>" once it listens; ends after SECONDS.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    seconds, mpeg4, h264 = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    mounts = server.get_mount_points()
    for path, launch in (
            ("/1/stream1", "filesrc location=%s ! matroskademux ! mpeg4videoparse ! "
                           "rtpmp4vpay name=pay0 pt=96 config-interval=1" % mpeg4),
            ("/1/stream2", "filesrc location=%s ! matroskademux ! h264parse ! rtph264pay name=pay0 pt=96" % h264)):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch("( " + launch + " )")
        mounts.add_factory(path, factory)
    server.attach(None)
    print("READY", server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
