# A file whose header claimed an impossible block count over a noisy list is
# taken as empty when the writer opens it; the first second written afterwards
# is its block 1 at 4352 (see two_blocks.py for the block itself).
D = 20131105
EXPECT = {
    "block_count": {1: 1},
    "file_header": {1: {"magic": 1, "version": 10100, "first_time": 102030000, "last_time": 102030000,
                        "data_end": 4352 + 704}},
    "blocks": {(1, 1): {"block": {"block_no": 1, "copy_offset": 4448, "next_copy": 4352 + 704 + 96,
                                  "video_frames": 5, "time": 102030000}}},
}
