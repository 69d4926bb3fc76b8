# A ring of 3 files and frames of 5 MiB (IDR 5242880 + 24 bytes of start codes,
# SPS and PPS; P 5242880 + 4): one second is a block of
#   264 + 5 * 60 + 5242904 + 4 * 5242884 = 26215004 bytes,
# so a file takes 4 blocks (a fifth would end past 131072000). Seconds
# 10:20:30 .. 10:20:43 are written: files 1, 2, 3 fill, then the 13th second
# wraps to file 1 (new segment 1); file 1 holds seconds 42 and 43.
D = 20131105
BLK = 26215004
VID = 5242904 + 4 * 5242884
EXPECT = {
    "files": {"rec.info": b"start_file:2.rec\r\nend_file:1.rec", "overwrite.info": b"\x01\0\0\0"},
    "block_count": {1: 2, 2: 4, 3: 4},
    "file_header": {1: {"first_time": 102042000, "last_time": 102043000, "data_end": 4352 + 2 * BLK},
                    2: {"first_time": 102034000, "last_time": 102037000},
                    3: {"first_time": 102038000, "last_time": 102041000, "data_end": 4352 + 4 * BLK}},
    "blocks": {(1, 1): {"block": {"segment": 1, "block_no": 1, "prev_copy": 0, "time": 102042000,
                                  "file_video_bytes": VID, "copy_offset": 4448}},
               (1, 2): {"block": {"segment": 1, "file_video_bytes": 2 * VID, "prev_copy": 4448}},
               (3, 4): {"block": {"segment": 0, "time": 102041000, "copy_offset": 4352 + 3 * BLK + 96,
                                  "file_video_bytes": 4 * VID}}},
    "timeindex_header": 1,
    "timeindex": {0: {"valid": 1, "start_date": D, "start_time": 102034000, "start_file": 2, "start_offset": 4448,
                      "end_date": D, "end_time": 102041000, "end_file": 3, "end_offset": 4352 + 3 * BLK + 96},
                  1: {"valid": 1, "start_date": D, "start_time": 102042000, "start_file": 1, "start_offset": 4448,
                      "end_date": 0}},
    "calendar": [(0, 5, 10, 20, 1, 1, 1, (2, 4448)), (1, 5, 10, 20, 1, 1, 1, (1, 4448))],
}
