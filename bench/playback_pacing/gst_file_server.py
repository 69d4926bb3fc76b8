#!/usr/bin/python3
"""The reference of the playback pacing benchmark: GstRtspServer playing the
benchmark's H.264 content from a Matroska file at "/1/stream1".

    gst_file_server.py FILE SECONDS

Prints "READY <port>" once it listens; ends after SECONDS.
"""
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit() or not os.path.isfile(sys.argv[1]):
        sys.exit("usage: gst_file_server.py FILE SECONDS  (FILE an existing Matroska file)")
    path, seconds = sys.argv[1], int(sys.argv[2])
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( filesrc location=%s ! matroskademux ! h264parse ! "
                       "rtph264pay name=pay0 pt=96 config-interval=1 )" % path)
    server.get_mount_points().add_factory("/1/stream1", factory)
    server.attach(None)
    print("READY", server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
