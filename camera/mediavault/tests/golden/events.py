# Continuous recording off, pre-event 2 s, post-event 2 s. Seconds 10:20:30
# .. 10:20:37 are fed; an event of type 1 (alarm input 1: flag 0x02, state 64)
# starts and stops during 10:20:33. Recorded: the event second and the two
# before it (pre-event, event state 64, one event frame each with the input
# number as payload) and 10:20:34 (post-event countdown, no event state).
#   block with event = 264 + 5 * 60 + 140 + (60 + 4) = 768, without = 704
D = 20131105
S = 4352
b1, b2, b3, b4 = S, S + 768, S + 2 * 768, S + 3 * 768


EXPECT = {
    "block_count": {1: 4},
    "blocks": {
        (1, 1): {"block": {"time": 102031000, "event_states": 64, "event_frames": 1, "event_bytes": 64,
                           "file_event_bytes": 64, "bytes": 768 - 264, "next_copy": b2 + 96},
                 "frames": [{"kind": 1, "key": 1}, {"kind": 1}, {"kind": 1}, {"kind": 1}, {"kind": 1, "next": b1 + 264 + 104 + 4 * 84},
                            {"kind": 64, "length": 4, "time": 102031999, "block_copy": b1 + 96, "next": 0,
                             "payload": b"\x01\0\0\0"}]},
        (1, 2): {"block": {"time": 102032000, "event_states": 64, "event_frames": 1, "file_event_bytes": 128}},
        (1, 3): {"block": {"time": 102033000, "event_states": 64, "event_frames": 1, "file_event_bytes": 192,
                           "next_copy": b4 + 96}},
        (1, 4): {"block": {"time": 102034000, "event_states": 0, "event_frames": 0, "file_event_bytes": 192,
                           "bytes": 704 - 264}},
    },
    "eventlist_header": (1, 1),
    "events": {1: {"zero": 0, "date": D, "time": 102031000, "segment": 0, "file": 1, "offset": b1 + 96,
                   "state": 64},
               2: {"state": 0, "date": 0}},
    "calendar": [(0, 5, 10, 20, 1, 1, 1, (1, b1 + 96))],
}
