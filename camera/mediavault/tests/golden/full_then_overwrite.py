# full_no_overwrite.py, then overwrite switched on: seconds 10:20:42 and 43
# found the card full and were dropped; 44 (flushed after the setting change)
# is the first second written again, 45 follows it. It enters file 1 as segment 1; files 2
# and 3 keep seconds 34 .. 41.
D = 20131105
BLK = 26215004
EXPECT = {
    "files": {"rec.info": b"start_file:2.rec\r\nend_file:1.rec", "overwrite.info": b"\x01\0\0\0"},
    "block_count": {1: 2, 2: 4, 3: 4},
    "file_header": {1: {"first_time": 102044000, "last_time": 102045000, "data_end": 4352 + 2 * BLK},
                    2: {"first_time": 102034000, "last_time": 102037000},
                    3: {"first_time": 102038000, "last_time": 102041000, "data_end": 4352 + 4 * BLK}},
    "blocks": {(1, 1): {"block": {"segment": 1, "block_no": 1, "prev_copy": 0, "time": 102044000,
                                  "copy_offset": 4448}},
               (3, 1): {"block": {"segment": 0, "block_no": 1, "time": 102038000, "copy_offset": 4448}},
               (3, 4): {"block": {"segment": 0, "time": 102041000, "copy_offset": 4352 + 3 * BLK + 96}}},
    "timeindex_header": 1,
    "timeindex": {0: {"valid": 1, "start_date": D, "start_time": 102034000, "start_file": 2, "start_offset": 4448,
                      "end_date": D, "end_time": 102041000, "end_file": 3, "end_offset": 4352 + 3 * BLK + 96},
                  1: {"valid": 1, "start_date": D, "start_time": 102044000, "start_file": 1, "start_offset": 4448,
                      "end_date": 0}},
    "calendar": [(0, 5, 10, 20, 1, 1, 1, (2, 4448)), (1, 5, 10, 20, 1, 1, 1, (1, 4448))],
}
