# After the repair of repaired.py, recording goes on: 10:20:36 becomes block 3,
# written where block 2 ends.
D = 20131105
B3 = 4352 + 2 * 704
EXPECT = {
    "block_count": {1: 3},
    "file_header": {1: {"last_time": 102036000, "data_end": B3 + 704}},
    "blocks": {(1, 3): {"stream": {"offset": B3, "prev_offset": 4352 + 704},
                        "block": {"block_no": 3, "time": 102036000, "prev_copy": 4352 + 704 + 96,
                                  "copy_offset": B3 + 96, "file_video_bytes": 420, "segment": 0}}},
}
