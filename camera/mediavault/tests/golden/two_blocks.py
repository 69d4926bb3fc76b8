# Fresh card of 4 files, continuous recording, seconds 10:20:30 and 10:20:31
# of 2013-11-05 written (the ring flushes a second when the third one after it
# starts). Frames per second: IDR of 20 bytes at .000 carrying the stored SPS
# (8 bytes) and PPS (4 bytes), then four 20-byte P slices at .040 .. .160.
# Values computed by hand from the card tables:
#   IDR payload = (4 + 8) + (4 + 4) + 4 + 20 = 44, P payload = 4 + 20 = 24
#   block = 96 + 168 + 5 * 60 + 44 + 4 * 24 = 704 bytes
FS = 134217728
D = 20131105
b1, b2 = 4352, 4352 + 704


def frames(start, prev_key, date, hhmmss):
    f = []
    at = start + 264
    lens = [44, 24, 24, 24, 24]
    ms = [1, 40, 80, 120, 160]
    for i, n in enumerate(lens):
        nxt = at + 60 + n if i < 4 else 0
        f.append({"type": 5, "channel": 0, "word8": 0, "length": n, "kind": 1, "key": 1 if i == 0 else 0,
                  "date": date, "time": hhmmss * 1000 + ms[i], "block_copy": start + 96,
                  "key_offset": prev_key if i == 0 else start + 264, "next": nxt, "offset": at})
        at += 60 + n
    return f


EXPECT = {
    "files": {"rec.info": b"start_file:1.rec\r\nend_file:1.rec", "overwrite.info": b"\0\0\0\0",
              "version.info": b"01 01 00", "filecount.info": b"4"},
    "sizes": {"1.rec": FS, "4.rec": FS, "timeindex.info": 6656, "eventlist.info": 1048576,
              "calendar.info": 68963840, "eventlist_header.info": 8, "timeindex_header.info": 4,
              "overwrite.info": 4},
    "file_header": {1: {"magic": 1, "version": 10100, "word8": 1, "device_name": b"00:11:22:33:",
                        "one_1048": 1, "one_1052": 1, "one_1056": 1, "one_1060": 1,
                        "first_date": D, "first_time": 102030000, "file_size": FS,
                        "last_date": D, "last_time": 102031000, "data_end": b2 + 704, "block_count": 2},
                    2: {"magic": 0, "block_count": 0}},
    "blocks": {
        (1, 1): {"stream": {"type": 3, "prev_offset": 0, "offset": b1, "end_offset": b1 + 704, "video_code": 5,
                            "width": 320, "height": 240, "sps_offset": 4, "sps_length": 8, "pps_offset": 16,
                            "pps_length": 4, "audio_code": 0, "audio_bits": 0},
                 "block": {"type": 4, "block_no": 1, "segment": 0, "bytes": 704 - 264, "stream_offset": b1,
                           "prev_copy": 0, "copy_offset": b1 + 96, "next_copy": b1 + 704 + 96,
                           "date": D, "time": 102030000, "last_date": D, "last_time": 102030000,
                           "first_frame": b1 + 264, "key_offset": b1 + 264, "key_length": 44,
                           "video_frames": 5, "audio_frames": 0, "event_frames": 0,
                           "video_bytes": 140, "audio_bytes": 0, "event_bytes": 0,
                           "file_video_bytes": 140, "file_audio_bytes": 0, "file_event_bytes": 0,
                           "video_mask": 1, "audio_mask": 0, "event_states": 0},
                 "frames": frames(b1, 0, D, 102030)},
        (1, 2): {"stream": {"type": 3, "prev_offset": b1, "offset": b2, "end_offset": b2 + 704, "video_code": 5,
                            "width": 320, "height": 240},
                 "block": {"block_no": 2, "segment": 0, "stream_offset": b2, "prev_copy": b1 + 96,
                           "copy_offset": b2 + 96, "next_copy": b2 + 704 + 96, "date": D, "time": 102031000,
                           "first_frame": b2 + 264, "key_offset": b2 + 264, "key_length": 44, "video_frames": 5,
                           "video_bytes": 140, "file_video_bytes": 280, "video_mask": 1},
                 "frames": frames(b2, b1 + 264, D, 102031)},
    },
    "timeindex_header": 0,
    "timeindex": {0: {"valid": 1, "year": 2013, "month": 11, "start_date": D, "start_time": 102030000,
                      "start_file": 1, "start_offset": b1 + 96, "end_date": 0, "end_time": 0, "end_file": 0,
                      "end_offset": 0},
                  1: None},
    "eventlist_header": (0, 0),
    "calendar": [(0, 5, 10, 20, 1, 1, 1, (1, b1 + 96)), (0, 5, 10, 21, 1, 1, 0, (0, 0))],
    "calendar_zero_slots": [1, 127],
}
