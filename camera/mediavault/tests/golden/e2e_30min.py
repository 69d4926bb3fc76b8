# 2013-11-05 10:00:00 .. 10:29:59 recorded continuously from a 1280x720 stream
# (10:29:57 .. 59 are still in the ring when the recorder stops). One segment
# in slot 0, starting with file 1's first block; the calendar has every
# minute 10:00 .. 10:29 and none after.
D = 20131105
EXPECT = {
    "files": {"overwrite.info": b"\0\0\0\0"},
    "file_header": {1: {"first_date": D, "first_time": 100000000}},
    "blocks": {(1, 1): {"stream": {"video_code": 5, "width": 1280, "height": 720, "sps_offset": 4},
                        "block": {"time": 100000000, "video_frames": 5, "segment": 0, "copy_offset": 4448}}},
    "timeindex_header": 0,
    "timeindex": {0: {"valid": 1, "year": 2013, "month": 11, "start_date": D, "start_time": 100000000,
                      "start_file": 1, "start_offset": 4448, "end_date": 0}, 1: None},
    "calendar": [(0, 5, 10, 0, 1, 1, 1, (1, 4448)), (0, 5, 10, 29, 1, 1, 1, None), (0, 5, 10, 30, 1, 1, 0, (0, 0)),
                 (0, 5, 11, 0, 1, 0, 0, (0, 0))],
}
