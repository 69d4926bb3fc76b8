# One second (2013-11-05 10:20:30) in which the picture size changes from
# 320x240 to 160x240: IDR + P of each size. The batch holds two blocks, each
# with its own stream header; the first block's next header-copy offset is the
# second block's header copy. Sizes: IDR 44 bytes (SPS and PPS included), P 24.
#   block A = 96 + 168 + 60 + 44 + 60 + 24 = 452, block B = 452
FS = 134217728
D = 20131105
S = 4352
A, B = S, S + 452
EXPECT = {
    "block_count": {1: 2},
    "file_header": {1: {"data_end": S + 904, "block_count": 2, "last_time": 102030000}},
    "blocks": {
        (1, 1): {"stream": {"offset": A, "prev_offset": 0, "end_offset": B, "width": 320, "height": 240,
                            "video_code": 5, "sps_offset": 4, "sps_length": 8},
                 "block": {"block_no": 1, "stream_offset": A, "copy_offset": A + 96, "next_copy": B + 96,
                           "prev_copy": 0, "bytes": 60 + 44 + 60 + 24, "video_frames": 2, "video_bytes": 68,
                           "file_video_bytes": 68, "key_offset": A + 264, "key_length": 44,
                           "first_frame": A + 264, "date": D, "time": 102030000},
                 "frames": [{"offset": A + 264, "length": 44, "key": 1, "next": A + 264 + 104},
                            {"offset": A + 368, "length": 24, "key": 0, "next": 0}]},
        (1, 2): {"stream": {"offset": B, "prev_offset": A, "end_offset": S + 904, "width": 160, "height": 240,
                            "video_code": 5},
                 "block": {"block_no": 2, "stream_offset": B, "copy_offset": B + 96, "next_copy": S + 904 + 96,
                           "prev_copy": A + 96, "video_frames": 2, "video_bytes": 68, "file_video_bytes": 136,
                           "key_offset": B + 264, "first_frame": B + 264, "date": D, "time": 102030000},
                 "frames": [{"offset": B + 264, "length": 44, "key": 1, "key_offset": A + 264,
                             "block_copy": B + 96, "next": B + 368},
                            {"offset": B + 368, "length": 24, "key_offset": B + 264, "next": 0}]},
    },
    "timeindex": {0: {"valid": 1, "start_offset": A + 96, "start_file": 1}},
}
