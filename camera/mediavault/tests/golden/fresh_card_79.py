# A network target of 10 GiB: 10 * 8 - 1 = 79 record files, the capacity text.
FS = 134217728
EXPECT = {
    "files": {"rec.info": b"start_file:1.rec\r\nend_file:1.rec", "filecount.info": b"79", "capacity.info": b"10",
              "version.info": b"01 01 00"},
    "sizes": {"1.rec": FS, "79.rec": FS, "calendar.info": 68963840},
    "file_header": {1: {"magic": 0, "block_count": 0}},
}
