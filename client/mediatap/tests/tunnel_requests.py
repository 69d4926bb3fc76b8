#!/usr/bin/python3
# The RTSP requests a client sent on the POST half of an RTSP-in-HTTP tunnel,
# from tcp_recorder.py's connection files: the Base64 body after the POST
# head, decoded four characters at a time (every request is encoded on its
# own, so padding ends each one). Writes the requests to standard output,
# separated by a line "----".
#   tunnel_requests.py CONN_FILE...
import base64
import sys


def main():
    for path in sys.argv[1:]:
        data = open(path, "rb").read()
        if not data.startswith(b"POST "):
            continue
        body = data[data.index(b"\r\n\r\n") + 4:]
        text = b"".join(base64.b64decode(body[i:i + 4]) for i in range(0, len(body) - len(body) % 4, 4))
        for request in text.decode("latin-1").split("\r\n\r\n")[:-1]:
            sys.stdout.write(request + "\r\n\r\n----\n")


if __name__ == "__main__":
    main()
