#!/usr/bin/python3
# GStreamer RTSP server for the client's end-to-end tests: serves one test
# stream at rtsp://127.0.0.1:PORT/ch1/test for a bounded time.
#   gst_rtsp_server.py PORT KIND SECONDS
# GST_RTSP_ADDRESS=ADDRESS serves on that address instead of 127.0.0.1.
# With GST_RTSP_BASIC=USER:PASSWORD in the environment the stream asks for
# Basic authentication. With GST_RTSP_MULTICAST=GROUP-GROUP:PORT-PORT (an
# address pool, for example 224.3.0.1-224.3.0.9:5000-5099) the stream is sent
# by multicast only, with TTL 1, and the session description names its group.
# KIND: h264, mjpeg, pcma, pcmu, aac, g726, h264+pcma, h264stap, mpeg4, h264slices,
# h264+AUDIO (AUDIO of BESIDE below)
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=320,height=240,framerate=25/1"
AUDIO = "audiotestsrc is-live=true freq=440 wave=sine ! audio/x-raw,rate=8000,channels=1"
# One slice per picture: the payloader repeats the parameter sets before
# every IDR slice, which would split a picture of several slices.
H264 = ("x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 threads=1 ! video/x-h264,profile=baseline "
        "! rtph264pay name=pay0 pt=96 config-interval=-1")
LAUNCH = {
    "h264": f"{VIDEO} ! {H264}",
    "h264stap": f"{VIDEO} ! {H264} aggregate-mode=zero-latency",
    # a known SSRC (0x11223344), for the tests that forge the server's packets
    "h264ssrc": f"{VIDEO} ! {H264} ssrc=287454020",
    "mjpeg": f"{VIDEO} ! jpegenc quality=60 ! rtpjpegpay name=pay0 pt=26",
    "pcma": f"{AUDIO} ! alawenc ! rtppcmapay name=pay0 pt=8",
    "pcmu": f"{AUDIO} ! mulawenc ! rtppcmupay name=pay0 pt=0",
    "aac": ("audiotestsrc is-live=true freq=440 ! audio/x-raw,rate=16000,channels=1 ! audioconvert "
            "! avenc_aac ! rtpmp4gpay name=pay0 pt=96"),
    # RFC 3551 bit packing (the payloader's default is the AAL2 order).
    "g726": f"{AUDIO} ! avenc_g726 bitrate=32000 ! rtpg726pay name=pay0 pt=98 force-aal2=false",
    "mpeg4": f"{VIDEO} ! avenc_mpeg4 ! rtpmp4vpay name=pay0 pt=96 config-interval=1",
    # several slices per picture
    "h264slices": (f"{VIDEO} ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 threads=1 "
                   "option-string=slices=4 ! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96"),
    "h264+pcma": f"{VIDEO} ! {H264} {AUDIO} ! alawenc ! rtppcmapay name=pay1 pt=8",
}

# Video with one audio track beside it, "h264+" followed by one of these
# (a 1 kHz tone, for the clients' frequency checks).
TONE = "audiotestsrc is-live=true freq=1000 wave=sine volume=0.5 ! audio/x-raw,channels=1,rate="
BESIDE = {
    "pcmu": f"{TONE}8000 ! mulawenc ! rtppcmupay name=pay1 pt=0",
    "pcma8k": f"{TONE}8000 ! alawenc ! rtppcmapay name=pay1 pt=8",
    "l16-8000": f"{TONE}8000 ! audioconvert ! audio/x-raw,format=S16BE ! rtpL16pay name=pay1 pt=97",
    "l16-16000": f"{TONE}16000 ! audioconvert ! audio/x-raw,format=S16BE ! rtpL16pay name=pay1 pt=97",
    "aac": f"{TONE}16000 ! audioconvert ! avenc_aac ! rtpmp4gpay name=pay1 pt=97",
}
for _bits in (16, 24, 32, 40):
    BESIDE[f"g726-{_bits}"] = (f"{TONE}8000 ! avenc_g726 bitrate={_bits}000 "
                               f"! rtpg726pay name=pay1 pt=98 force-aal2=false")
for _name, _audio in BESIDE.items():
    LAUNCH["h264+" + _name] = f"{VIDEO} ! {H264} {_audio}"


def main():
    port, kind = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    address = os.environ.get("GST_RTSP_ADDRESS", "127.0.0.1")
    server.set_address(address)
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( " + LAUNCH[kind] + " )")
    factory.set_shared(True)
    # GST_RTSP_BASIC=user:password: the mount asks for Basic authentication.
    credentials = os.environ.get("GST_RTSP_BASIC")
    if credentials:
        user, password = credentials.split(":", 1)
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, user)
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_role_from_structure(Gst.Structure.new_from_string(
            f"{user}, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
        factory.set_permissions(permissions)
    pool = os.environ.get("GST_RTSP_MULTICAST")
    if pool:
        groups, ports = pool.split(":", 1)
        first, last = groups.split("-", 1)
        low, high = ports.split("-", 1)
        addresses = GstRtspServer.RTSPAddressPool()
        if not addresses.add_range(first, last, int(low), int(high), 1):
            print("bad multicast pool", flush=True)
            sys.exit(1)
        factory.set_address_pool(addresses)
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP_MCAST)
    server.get_mount_points().add_factory("/ch1/test", factory)
    if server.attach(None) == 0:
        print("cannot serve", flush=True)
        sys.exit(1)
    print(f"serving rtsp://{address}:{port}/ch1/test", flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
