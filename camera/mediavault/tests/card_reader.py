#!/usr/bin/env python3
"""Independent reader of a record card's device folder, written from the card
tables (little-endian, offsets in bytes). It shares no code with the library.

  card_reader.py check DEVICE_DIR GOLDEN.py   compare the card with a golden description
  card_reader.py dump DEVICE_DIR              print what the card holds
  card_reader.py verify DEVICE_DIR            check that the card agrees with itself (below)
  card_reader.py seconds DEVICE_DIR           one line "file block date time" per listed block
  card_reader.py payload DEVICE_DIR FILE N    write the video payloads of block N of FILE to stdout

A golden file is Python that defines EXPECT, a dict:
  "files": {"rec.info": b"...", ...}            exact file contents
  "sizes": {"1.rec": 134217728, ...}             file sizes
  "file_header": {n: {field: value}}             fields of record file n's header
  "blocks": {(n, i): {"stream": {...}, "block": {...}, "frames": [{...}, ...]}}
  "block_count": {n: count}                      blocks in file n
  "timeindex": {slot: {field: value} or None}    None = entry all zero
  "timeindex_header": slot
  "eventlist_header": (count, newest)
  "events": {index: {field: value}}
  "calendar": [(slot, day, hour, minute, day_word, hour_word, min_word, (file, offset))]
  "calendar_zero_slots": [slot, ...]             slots whose four tables are all zero
Only the fields named are compared.
"""
import os
import struct
import sys

FILE_SIZE = 134217728

FILE_HEADER = [  # (name, offset, format)
    ("magic", 0, "<I"), ("version", 4, "<I"), ("word8", 8, "<I"), ("device_name", 1036, "12s"),
    ("one_1048", 1048, "<I"), ("one_1052", 1052, "<I"), ("one_1056", 1056, "<I"), ("one_1060", 1060, "<I"),
    ("first_date", 1084, "<I"), ("first_time", 1088, "<I"), ("file_size", 1092, "<Q"),
    ("last_date", 1100, "<I"), ("last_time", 1104, "<I"), ("data_end", 1108, "<Q"), ("block_count", 1116, "<I"),
]
STREAM_HEADER = [
    ("type", 0, "<I"), ("prev_offset", 4, "<Q"), ("offset", 12, "<Q"), ("end_offset", 20, "<Q"),
    ("video_code", 28, "<B"), ("width", 40, "<I"), ("height", 44, "<I"), ("sps_offset", 48, "<I"),
    ("sps_length", 52, "<I"), ("pps_offset", 56, "<I"), ("pps_length", 60, "<I"), ("audio_code", 68, "<B"),
    ("audio_param", 80, "<I"), ("audio_bits", 84, "<B"),
]
BLOCK_HEADER = [
    ("type", 0, "<I"), ("block_no", 4, "<I"), ("segment", 8, "<I"), ("bytes", 12, "<I"),
    ("stream_offset", 20, "<Q"), ("prev_copy", 28, "<Q"), ("copy_offset", 36, "<Q"), ("next_copy", 44, "<Q"),
    ("date", 52, "<I"), ("time", 56, "<I"), ("last_date", 60, "<I"), ("last_time", 64, "<I"),
    ("first_frame", 68, "<Q"), ("key_offset", 76, "<Q"), ("key_length", 84, "<I"),
    ("video_frames", 88, "<I"), ("audio_frames", 92, "<I"), ("event_frames", 96, "<I"),
    ("video_bytes", 100, "<Q"), ("audio_bytes", 108, "<Q"), ("event_bytes", 116, "<Q"),
    ("file_video_bytes", 124, "<Q"), ("file_audio_bytes", 132, "<Q"), ("file_event_bytes", 140, "<Q"),
    ("video_mask", 148, "<I"), ("audio_mask", 152, "<I"), ("event_states", 156, "<Q"),
]
FRAME_HEADER = [
    ("type", 0, "<I"), ("channel", 4, "<I"), ("word8", 8, "<I"), ("length", 12, "<I"), ("kind", 20, "<I"),
    ("key", 24, "<I"), ("date", 28, "<I"), ("time", 32, "<I"), ("block_copy", 36, "<Q"),
    ("key_offset", 44, "<Q"), ("next", 52, "<Q"),
]
TIMEINDEX = ["valid", "year", "month", "start_date", "start_time", "start_file", "start_offset",
             "end_date", "end_time", "end_file", "end_offset"]
EVENT = ["zero", "date", "time", "segment", "file", "offset", "state"]


def fields(buf, table):
    out = {}
    for name, off, fmt in table:
        (v,) = struct.unpack_from(fmt, buf, off)
        if isinstance(v, bytes):
            v = v.rstrip(b"\0")
        out[name] = v
    return out


class Card:
    def __init__(self, d):
        self.d = d

    def raw(self, name, off=0, n=None):
        with open(os.path.join(self.d, name), "rb") as f:
            f.seek(off)
            return f.read() if n is None else f.read(n)

    def file_header(self, n):
        return fields(self.raw("%d.rec" % n, 0, 4096), FILE_HEADER)

    def block_list_entry(self, n, i):
        return fields(self.raw("%d.rec" % n, FILE_SIZE - i * 168, 168), BLOCK_HEADER)

    def block(self, n, i):
        """Block i of file n as the list gives it, with its stream header, header copy and frames."""
        entry = self.block_list_entry(n, i)
        data = self.raw("%d.rec" % n, entry["stream_offset"], entry["next_copy"] - 96 - entry["stream_offset"])
        stream = fields(data, STREAM_HEADER)
        copy = fields(data[96:264], BLOCK_HEADER)
        frames = []
        at = entry["first_frame"]
        base = entry["stream_offset"]
        while at:
            fh = fields(data[at - base:at - base + 60], FRAME_HEADER)
            fh["offset"] = at
            fh["payload"] = data[at - base + 60:at - base + 60 + fh["length"]]
            frames.append(fh)
            at = fh["next"]
            if len(frames) > 100000:
                raise ValueError("frame chain does not end")
        return {"stream": stream, "block": entry, "copy": copy, "frames": frames}

    def timeindex(self, slot):
        w = struct.unpack_from("<6IQ3IQ", self.raw("timeindex.info", slot * 52, 52))
        return dict(zip(TIMEINDEX, w))

    def event(self, i):
        w = struct.unpack_from("<5IQI", self.raw("eventlist.info", i * 32, 32))
        return dict(zip(EVENT, w))

    def cal(self, s, d, h, m):
        day = struct.unpack_from("<I", self.raw("calendar.info", s * 124 + d * 4 - 4, 4))[0]
        hour = struct.unpack_from("<I", self.raw("calendar.info", 15776 + s * 2976 + d * 96 + h * 4, 4))[0]
        mi = struct.unpack_from("<I", self.raw("calendar.info", 391040 + s * 178560 + d * 5760 + h * 240 + m * 4, 4))[0]
        pos = struct.unpack_from("<II", self.raw("calendar.info",
                                                 23240960 + s * 357120 + d * 11520 + h * 480 + m * 8, 8))
        return day, hour, mi, pos

    def cal_slot_zero(self, s):
        parts = [(s * 124, 124), (15776 + s * 2976 + 96, 2976), (391040 + s * 178560 + 5760, 178560),
                 (23240960 + s * 357120 + 11520, 357120)]
        return all(self.raw("calendar.info", o, n) == b"\0" * n for o, n in parts)


def compare(where, got, want, errors):
    for k, v in want.items():
        if k not in got:
            errors.append("%s: no field %s" % (where, k))
        elif got[k] != v:
            errors.append("%s.%s: card %r, expected %r" % (where, k, got[k], v))


def check(d, golden_path):
    g = {}
    with open(golden_path) as f:
        exec(compile(f.read(), golden_path, "exec"), g)
    want = g["EXPECT"]
    card = Card(d)
    errors = []
    for name, content in want.get("files", {}).items():
        got = card.raw(name)
        if got != content:
            errors.append("%s: card %r, expected %r" % (name, got[:80], content[:80]))
    for name, size in want.get("sizes", {}).items():
        got = os.stat(os.path.join(d, name)).st_size
        if got != size:
            errors.append("size of %s: %d, expected %d" % (name, got, size))
    for n, flds in want.get("file_header", {}).items():
        compare("file %d header" % n, card.file_header(n), flds, errors)
    for n, c in want.get("block_count", {}).items():
        got = card.file_header(n)["block_count"]
        if got != c:
            errors.append("file %d: %d blocks, expected %d" % (n, got, c))
    for (n, i), parts in want.get("blocks", {}).items():
        try:
            b = card.block(n, i)
        except Exception as e:  # a broken chain or offset is a finding too
            errors.append("block %d/%d unreadable: %s" % (n, i, e))
            continue
        if b["copy"] != b["block"]:
            errors.append("block %d/%d: header copy differs from the list entry" % (n, i))
        compare("block %d/%d stream" % (n, i), b["stream"], parts.get("stream", {}), errors)
        compare("block %d/%d block" % (n, i), b["block"], parts.get("block", {}), errors)
        if "frames" in parts:
            if len(b["frames"]) != len(parts["frames"]):
                errors.append("block %d/%d: %d frames, expected %d" % (n, i, len(b["frames"]), len(parts["frames"])))
            for j, (gf, wf) in enumerate(zip(b["frames"], parts["frames"])):
                compare("block %d/%d frame %d" % (n, i, j), gf, wf, errors)
    for slot, flds in want.get("timeindex", {}).items():
        got = card.timeindex(slot)
        if flds is None:
            if any(got.values()):
                errors.append("timeindex %d: expected empty, card %r" % (slot, got))
        else:
            compare("timeindex %d" % slot, got, flds, errors)
    if "timeindex_header" in want:
        got = struct.unpack("<I", card.raw("timeindex_header.info"))[0]
        if got != want["timeindex_header"]:
            errors.append("timeindex_header: %d, expected %d" % (got, want["timeindex_header"]))
    if "eventlist_header" in want:
        got = struct.unpack("<II", card.raw("eventlist_header.info"))
        if got != tuple(want["eventlist_header"]):
            errors.append("eventlist_header: %r, expected %r" % (got, want["eventlist_header"]))
    for i, flds in want.get("events", {}).items():
        compare("event %d" % i, card.event(i), flds, errors)
    for s, d_, h, m, dw, hw, mw, pos in want.get("calendar", []):
        got = card.cal(s, d_, h, m)
        if pos is None:  # position not pinned, only that it is set
            got = got[:3] + (None,) if got[3][0] else got
        if got != (dw, hw, mw, None if pos is None else tuple(pos)):
            errors.append("calendar %d/%d %02d:%02d: card %r, expected %r" % (s, d_, h, m, got, (dw, hw, mw, pos)))
    for s in want.get("calendar_zero_slots", []):
        if not card.cal_slot_zero(s):
            errors.append("calendar slot %d not empty" % s)
    for e in errors:
        print(e)
    print("%d passed, %d failed" % (1 if not errors else 0, 1 if errors else 0))
    return 1 if errors else 0


def verify(d, quiet=False):
    """The card agrees with itself: every listed block describes exactly the
    data at its offset (stream header, header copy, frame chain, counts), the
    file headers match their lists, and the time index, the calendar and the
    event list point only at blocks that are listed. Prints one line per
    finding and a summary line; returns the number of findings."""
    card = Card(d)
    errors = []
    present = {}  # (file, header-copy offset) -> block list entry
    n = 1
    while os.path.exists(os.path.join(d, "%d.rec" % n)):
        fh = card.file_header(n)
        count = fh["block_count"]
        if count > (FILE_SIZE - 4352) // (96 + 2 * 168):
            errors.append("file %d: block count %d cannot fit" % (n, count))
            count = 0
        prev_end = 4352
        for i in range(1, count + 1):
            where = "file %d block %d" % (n, i)
            try:
                b = card.block(n, i)
            except Exception as e:
                errors.append("%s unreadable: %s" % (where, e))
                break
            e, st = b["block"], b["stream"]
            if b["copy"] != e:
                errors.append("%s: header copy at %d differs from the list entry" % (where, e["copy_offset"]))
            if e["type"] != 4 or st["type"] != 3:
                errors.append("%s: types %d/%d" % (where, e["type"], st["type"]))
            if e["block_no"] != i:
                errors.append("%s: block number %d" % (where, e["block_no"]))
            if e["stream_offset"] != prev_end or st["offset"] != e["stream_offset"]:
                errors.append("%s: starts at %d (stream header says %d), previous block ended at %d"
                              % (where, e["stream_offset"], st["offset"], prev_end))
            end = e["next_copy"] - 96
            if e["copy_offset"] != e["stream_offset"] + 96 or st["end_offset"] != end:
                errors.append("%s: copy %d, end %d, stream end %d" % (where, e["copy_offset"], end, st["end_offset"]))
            counts = {"video": 0, "audio": 0, "event": 0}
            nbytes = 0
            last_at = 0
            for f in b["frames"]:
                if f["type"] != 5 or f["block_copy"] != e["copy_offset"] or f["date"] != e["date"] or \
                        f["offset"] <= last_at or f["offset"] < e["stream_offset"] + 264 or \
                        f["offset"] + 60 + f["length"] > end:
                    errors.append("%s: frame at %d does not belong to it" % (where, f["offset"]))
                    break
                last_at = f["offset"]
                counts["video" if f["kind"] == 1 else "audio" if f["kind"] == 2 else "event"] += 1
                nbytes += 60 + f["length"]
            if (counts["video"], counts["audio"], counts["event"]) != \
                    (e["video_frames"], e["audio_frames"], e["event_frames"]) or nbytes != e["bytes"]:
                errors.append("%s: frames %r and %d bytes, the entry says %r and %d"
                              % (where, counts, nbytes, (e["video_frames"], e["audio_frames"], e["event_frames"]),
                                 e["bytes"]))
            if i == 1 and (fh["first_date"], fh["first_time"]) != (e["date"], e["time"]):
                errors.append("file %d: first second %d %d, block 1 holds %d %d"
                              % (n, fh["first_date"], fh["first_time"], e["date"], e["time"]))
            if i == count:
                if (fh["last_date"], fh["last_time"]) != (e["last_date"], e["last_time"]) or fh["data_end"] != end:
                    errors.append("file %d: last second %d %d end %d, block %d holds %d %d end %d"
                                  % (n, fh["last_date"], fh["last_time"], fh["data_end"], i, e["last_date"],
                                     e["last_time"], end))
            present[(n, e["copy_offset"])] = e
            prev_end = end
        n += 1

    def points(where, f, off, date, time, slot=None):
        e = present.get((f, off))
        if e is None:
            errors.append("%s points at file %d offset %d: no such block" % (where, f, off))
        elif (date is not None and (e["date"], e["time"]) != (date, time)) or \
                (slot is not None and e["segment"] % 128 != slot):
            errors.append("%s points at file %d offset %d: that block is %d %d segment %d"
                          % (where, f, off, e["date"], e["time"], e["segment"]))
        return e

    for slot in range(128):
        t = card.timeindex(slot)
        if not t["valid"]:
            continue
        where = "timeindex %d" % slot
        points(where + " start", t["start_file"], t["start_offset"], t["start_date"], t["start_time"], slot)
        if t["end_date"]:
            points(where + " end", t["end_file"], t["end_offset"], t["end_date"], t["end_time"], slot)
        # The calendar of the segment, from its start on (readers ignore what lies before).
        start = (t["start_date"] % 100, t["start_time"] // 10000000, t["start_time"] // 100000 % 100)
        days = struct.unpack_from("<31I", card.raw("calendar.info", slot * 124, 124))
        for dd in range(1, 32):
            if not days[dd - 1]:
                continue
            hours = struct.unpack_from("<24I", card.raw("calendar.info", 15776 + slot * 2976 + dd * 96, 96))
            for h in range(24):
                if not hours[h]:
                    continue
                mins = struct.unpack_from("<60I", card.raw("calendar.info",
                                                           391040 + slot * 178560 + dd * 5760 + h * 240, 240))
                for m in range(60):
                    if not mins[m] or (dd, h, m) < start:
                        continue
                    _, _, _, pos = card.cal(slot, dd, h, m)
                    cw = "calendar %d/%d %02d:%02d" % (slot, dd, h, m)
                    e = points(cw, pos[0], pos[1], None, None, slot)
                    if e and (e["date"] % 100, e["time"] // 10000000, e["time"] // 100000 % 100) != (dd, h, m):
                        errors.append("%s points at a block of %d %d" % (cw, e["date"], e["time"]))
    count, newest = struct.unpack("<II", card.raw("eventlist_header.info"))
    for k in range(min(count, 32768)):
        i = (newest - k) % 32768
        ev = card.event(i)
        points("event %d" % i, ev["file"], ev["offset"], ev["date"], ev["time"])
    for e in errors:
        print(e)
    if not quiet or errors:
        print("%d blocks listed, %d findings" % (len(present), len(errors)))
    return len(errors)


def seconds(d):
    card = Card(d)
    n = 1
    while os.path.exists(os.path.join(d, "%d.rec" % n)):
        for i in range(1, card.file_header(n)["block_count"] + 1):
            e = card.block_list_entry(n, i)
            print(n, i, e["date"], e["time"])
        n += 1
    return 0


def dump(d):
    card = Card(d)
    print("rec.info", card.raw("rec.info"))
    print("overwrite", struct.unpack("<I", card.raw("overwrite.info"))[0])
    n = 1
    while os.path.exists(os.path.join(d, "%d.rec" % n)):
        fh = card.file_header(n)
        print("file", n, fh)
        for i in range(1, min(fh["block_count"], 8) + 1):
            b = card.block(n, i)
            print("  block", i, b["block"], "frames", len(b["frames"]))
        n += 1
    print("timeindex_header", struct.unpack("<I", card.raw("timeindex_header.info"))[0])
    for s in range(128):
        t = card.timeindex(s)
        if any(t.values()):
            print("timeindex", s, t)
    print("eventlist_header", struct.unpack("<II", card.raw("eventlist_header.info")))


def summary(d):
    """Per file: block count, and over all blocks the video frame counts seen;
    the minutes of slot 0's calendar that are set; the valid time-index slots."""
    import json
    card = Card(d)
    out = {"files": {}, "frames_per_block": {}, "blocks": 0, "minutes": 0, "slots": []}
    n = 1
    while os.path.exists(os.path.join(d, "%d.rec" % n)):
        c = card.file_header(n)["block_count"]
        out["files"][n] = c
        for i in range(1, c + 1):
            b = card.block(n, i)
            k = str(sum(1 for f in b["frames"] if f["kind"] == 1))
            out["frames_per_block"][k] = out["frames_per_block"].get(k, 0) + 1
            out["blocks"] += 1
        n += 1
    cal = card.raw("calendar.info", 391040, 178560 * 1 + 5760 * 32)
    for s in range(1):
        for dd in range(1, 32):
            for h in range(24):
                for m in range(60):
                    off = s * 178560 + dd * 5760 + h * 240 + m * 4
                    if struct.unpack_from("<I", cal, off)[0]:
                        out["minutes"] += 1
    out["slots"] = [s for s in range(128) if card.timeindex(s)["valid"]]
    print(json.dumps(out, sort_keys=True))
    return 0


def payload(d, n, i):
    b = Card(d).block(n, i)
    out = b"".join(f["payload"] for f in b["frames"] if f["kind"] == 1)
    sys.stdout.buffer.write(out)
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    if sys.argv[1] == "dump":
        dump(sys.argv[2])
        sys.exit(0)
    if sys.argv[1] == "verify":
        sys.exit(1 if verify(sys.argv[2]) else 0)
    if sys.argv[1] == "seconds":
        sys.exit(seconds(sys.argv[2]))
    if sys.argv[1] == "summary":
        sys.exit(summary(sys.argv[2]))
    if sys.argv[1] == "payload":
        sys.exit(payload(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    sys.exit(2)
