#!/usr/bin/python3
"""Independent reader of the snapshot segments, as an outside process reads
them: attaches JPEG_SHM_CTRL (9129) and JPEG_SHM_DATA (9009) read-only by key
(plus CAMERA_IPC_BASE), and writes every stored picture of the ring to
OUTDIR/entry_NN.jpg. Prints one line per entry and the newest index:
  entry N offset O size S wrapped W
  newest N available A end E
"""
import ctypes
import os
import struct
import sys

libc = ctypes.CDLL(None, use_errno=True)
libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmat.restype = ctypes.c_void_p
SHM_RDONLY = 0o10000
DATA_SIZE = 1048576


def attach(key, size):
    shm = libc.shmget(key, size, 0)
    if shm < 0:
        sys.exit("shmget %d failed: %d" % (key, ctypes.get_errno()))
    addr = libc.shmat(shm, None, SHM_RDONLY)
    if addr in (None, ctypes.c_void_p(-1).value):
        sys.exit("shmat %d failed" % key)
    return ctypes.string_at(addr, size)


def main():
    base_key = int(os.environ.get("CAMERA_IPC_BASE", "0"), 0)
    outdir = sys.argv[1]
    ctrl = attach(9129 + base_key, 824)
    data = attach(9009 + base_key, DATA_SIZE)
    (base,) = struct.unpack_from("<I", ctrl, 0)
    available = ctrl[4]
    in_use = ctrl[780] or 16
    (end,) = struct.unpack_from("<I", ctrl, 808)
    newest = ctrl[817]
    for n in range(in_use):
        at = 8 + 48 * n
        index, parity = ctrl[at + 4], ctrl[at + 5]
        addr, size = struct.unpack_from("<II", ctrl, at + 8)
        if size == 0:
            continue
        off = (addr - base) & 0xFFFFFFFF
        if off >= DATA_SIZE or size > DATA_SIZE:
            print("entry %d bad offset %d size %d" % (n, off, size))
            continue
        first = min(size, DATA_SIZE - off)
        picture = data[off:off + first] + data[:size - first]
        with open(os.path.join(outdir, "entry_%02d.jpg" % n), "wb") as f:
            f.write(picture)
        print("entry %d offset %d size %d wrapped %d index %d parity %d" % (
            n, off, size, 1 if size > first else 0, index, parity))
    print("newest %d available %d end %d" % (newest, available, (end - base) & 0xFFFFFFFF))


main()
