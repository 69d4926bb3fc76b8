# A card just made with 3 record files: file 1 has an empty header, "rec.info"
# names file 1 twice, every index is zero.
FS = 134217728
EXPECT = {
    "files": {"rec.info": b"start_file:1.rec\r\nend_file:1.rec", "overwrite.info": b"\0" * 4,
              "timeindex_header.info": b"\0" * 4, "eventlist_header.info": b"\0" * 8,
              "version.info": b"01 01 00", "filecount.info": b"3", "capacity.info": b"0"},
    "sizes": {"1.rec": FS, "2.rec": FS, "3.rec": FS, "timeindex.info": 6656, "eventlist.info": 1048576,
              "calendar.info": 68963840},
    "file_header": {1: {"magic": 0, "version": 0, "block_count": 0, "data_end": 0}},
    "timeindex": {s: None for s in range(128)},
    "calendar_zero_slots": list(range(0, 128, 9)),
}
