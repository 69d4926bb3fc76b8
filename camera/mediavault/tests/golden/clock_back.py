# Seconds 10:20:30 .. 10:20:33 recorded, then the clock is set back two
# minutes and 10:18:30 .. 10:18:33 follow. The first block after the step
# starts segment 1 (slot 1): the time index closes slot 0 at the last block
# before the step and opens slot 1; the calendar of slot 1 has the 10:18 minute.
D = 20131105
S = 4352
EXPECT = {
    "block_count": {1: 5},
    "blocks": {(1, 4): {"block": {"segment": 0, "time": 102033000}},
               (1, 5): {"block": {"segment": 1, "time": 101830000, "block_no": 5}}},
    "timeindex_header": 1,
    "timeindex": {0: {"valid": 1, "start_date": D, "start_time": 102030000, "start_file": 1,
                      "start_offset": S + 96, "end_date": D, "end_time": 102033000, "end_file": 1,
                      "end_offset": S + 3 * 704 + 96},
                  1: {"valid": 1, "year": 2013, "month": 11, "start_date": D, "start_time": 101830000,
                      "start_file": 1, "start_offset": S + 4 * 704 + 96, "end_date": 0}},
    "calendar": [(0, 5, 10, 20, 1, 1, 1, (1, S + 96)), (1, 5, 10, 18, 1, 1, 1, (1, S + 4 * 704 + 96)),
                 (1, 5, 10, 20, 1, 1, 0, (0, 0))],
}
