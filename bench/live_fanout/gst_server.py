#!/usr/bin/python3
"""The reference server of the fan-out benchmark: GstRtspServer serving the
benchmark's H.264 stream through one shared media, without transcoding.

    gst_server.py PORT FILE SECONDS

FILE is the elementary stream copied into Matroska (ffmpeg -c copy): the
container gives every frame its time stamp, which a raw stream would leave to
h264parse (it stamps only DTS, and the payloader needs PTS).
"""
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    if (len(sys.argv) != 4 or not sys.argv[1].isdigit() or not 0 < int(sys.argv[1]) < 65536
            or not os.path.isfile(sys.argv[2]) or not sys.argv[3].isdigit()):
        sys.exit("usage: gst_server.py PORT FILE SECONDS  (FILE an existing Matroska file)")
    port, path, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    # The server's sinks pace the frames by their time stamps.
    factory.set_launch(
        "( filesrc location=%s ! matroskademux ! h264parse ! "
        "rtph264pay name=pay0 pt=96 config-interval=1 )" % path)
    factory.set_shared(True)
    server.get_mount_points().add_factory("/ch1/stream0", factory)
    server.attach(None)
    print("READY", port, flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
