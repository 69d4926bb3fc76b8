#!/usr/bin/python3
"""Sends forged H.264 RTP packets (garbage IDR slices with the marker set, the
server's SSRC, random sequence numbers) from SOURCE to each of the UDP PORTS
on 127.0.0.1, ROUNDS times 20 ms apart.
    forge_rtp.py SOURCE SSRC ROUNDS PORT...
"""
import os
import socket
import struct
import sys
import time


def main():
    source, ssrc, rounds = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3])
    ports = [int(p) for p in sys.argv[4:]]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    for r in range(rounds):
        for port in ports:
            seq, ts = struct.unpack("!HI", os.urandom(6))
            header = struct.pack("!BBHII", 0x80, 0x80 | 96, seq, ts, ssrc)
            s.sendto(header + b"\x65" + os.urandom(300), ("127.0.0.1", port))
        time.sleep(0.02)


if __name__ == "__main__":
    main()
