#!/usr/bin/python3
# A TCP relay that keeps what the clients send: listens on a free loopback
# port (prints "port N"), relays every connection to TARGET_PORT and writes
# each connection's client bytes to DIR/conn-N.bin, for SECONDS.
#   tcp_recorder.py TARGET_PORT DIR SECONDS
import os
import socket
import sys
import threading
import time


def pipe(src, dst, log):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if log:
                log.write(data)
                log.flush()
            dst.sendall(data)
    except OSError:
        pass
    for s in (dst, src):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    target, where, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    srv.settimeout(0.2)
    print("port %d" % srv.getsockname()[1], flush=True)
    n = 0
    end = time.time() + seconds
    while time.time() < end:
        try:
            c, _ = srv.accept()
        except socket.timeout:
            continue
        u = socket.create_connection(("127.0.0.1", target))
        log = open(os.path.join(where, "conn-%d.bin" % n), "wb")
        n += 1
        threading.Thread(target=pipe, args=(c, u, log), daemon=True).start()
        threading.Thread(target=pipe, args=(u, c, None), daemon=True).start()


if __name__ == "__main__":
    main()
