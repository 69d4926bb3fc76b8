# The ring of wrap_overwrite.py with overwrite off: after files 1, 2, 3 hold
# seconds 10:20:30 .. 10:20:41 the card is full; later seconds are not written
# and file 1 keeps its first recording.
D = 20131105
BLK = 26215004
EXPECT = {
    "files": {"rec.info": b"start_file:1.rec\r\nend_file:3.rec", "overwrite.info": b"\x01\0\0\0"},
    "block_count": {1: 4, 2: 4, 3: 4},
    "file_header": {1: {"first_time": 102030000, "last_time": 102033000},
                    3: {"last_time": 102041000}},
    "timeindex_header": 0,
    "timeindex": {0: {"valid": 1, "start_time": 102030000, "start_file": 1, "start_offset": 4448, "end_date": 0},
                  1: None},
    "calendar": [(0, 5, 10, 20, 1, 1, 1, (1, 4448))],
}
