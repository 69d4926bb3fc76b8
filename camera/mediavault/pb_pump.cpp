// The playback stream pump: one block of the recording per call, read by the
// record reader, packetised frame by frame, written to the client's GET
// connection and paced by the play mode. Runs under the session's lock; it
// waits without it (between two frames of a paced block, and at the end of a
// call, when it is done with the session), so the viewer's requests are served
// meanwhile.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

#include "camlog.h"
#include "kandor_list.h"
#include "kandor_timefmt.h"
#include "playback.h"
#include "rtp_formats.h"
#include "strm.h"
#include "sysutil.h"

#define PB_TAG "MediaVault"
#define PB_SRC "playback_pump"

namespace {

// Packet kinds in the low byte of a packet header's first word.
constexpr uint32_t kKindVideo = 1, kKindImage = 2, kKindAudio = 3;
constexpr int kWriteWaitMs = 5000;  // a viewer that takes nothing this long is dropped

bool closing(const PlaybackClient& c) { return c.flags == 0 || (c.flags & PBC_CLOSING); }

void set_reader_flags(RecordReaderState& r) {
  switch (r.current_mode) {
    case PBM_NORMAL:
    case PBM_STEP_FORWARD: r.reverse = 0, r.key_frames_only = 0; break;
    case PBM_FAST_FORWARD: r.reverse = 0, r.key_frames_only = 1; break;
    case PBM_REVERSE:
    case PBM_FAST_REVERSE:
    case PBM_STEP_REVERSE: r.reverse = 1, r.key_frames_only = 1; break;
    case PBM_ALL_FRAMES: r.key_frames_only = 0; break;
    default: break;
  }
}

// Where the last frame record of channel 0 starts (-1 when none).
int64_t last_frame_at(const uint8_t* buf, int64_t len) {
  int64_t at = 0, last = -1;
  while (at + int64_t(sizeof(RecFrameHeader)) <= len) {
    RecFrameHeader f;
    std::memcpy(&f, buf + at, sizeof f);
    if (f.type != REC_TYPE_FRAME || f.channel != 0 || f.length > uint64_t(len - at) - sizeof f) break;
    last = at;
    at += int64_t(sizeof f) + f.length;
  }
  return last;
}

struct SendCtx {
  PlaybackSession* s;
  int index;
  bool pace;
  int64_t pause_us;
  int64_t step_us;      // media time between two video frames of the block
  int64_t block_us;     // media time of the block's first frame (-1: not seen yet)
  int64_t frame;        // video frames of the block paced so far
  uint32_t generation;  // of the client the block was made for
  int32_t mode, speed;  // the play the block belongs to
  bool cut;             // the rest of the block was dropped: the play changed
  bool gone;            // the client left or was replaced while the lock was free
};

// The session still holds the client the block was made for.
bool same_client(const SendCtx& ctx) {
  const PlaybackClient& c = ctx.s->clients[0];
  return (ctx.s->in_use.load() & PBS_TAKEN) && c.flags != 0 && c.generation == ctx.generation;
}

// After a pacing wait without the lock: false when the rest of the block must
// not go out. Replies the receiver queued meanwhile are sent first, between
// two frames, in order with the media.
bool still_playing(SendCtx& ctx) {
  if (!same_client(ctx)) {
    ctx.gone = true;
    return false;
  }
  PlaybackSession* s = ctx.s;
  int changed = PBS_SendReplies(s, ctx.index);
  const PlaybackClient& c = s->clients[0];
  if (changed || closing(c) || !(c.flags & PBC_PLAYING) || s->seek || s->req_mode != ctx.mode ||
      s->req_speed != ctx.speed) {
    ctx.cut = true;
    return false;
  }
  return true;
}

// Normal pace: a block is one second of media; its video frames are spread
// evenly over it. Every frame leaves when the pacing clock (monotonic) has run
// as far as its media time has since the clock started (the first frame of a
// play starts it), so that neither the time spent reading and writing nor a
// sleep's overshoot adds up over a play. The clock starts afresh for a new
// client, when the media time goes back or jumps by more than kPaceGapUs (a
// seek, a gap in the recording), and when the frames are more than
// kPaceLateUs late (a slow card or viewer: no burst to catch up).
constexpr int64_t kPaceGapUs = 2000000;
constexpr int64_t kPaceLateUs = 500000;

// The wait after the frame of media time media_us has gone out, until the
// next frame (step_us later) is due.
int64_t pace_wait(PlaybackSession* s, uint32_t generation, int64_t media_us, int64_t step_us) {
  int64_t now = pb_now_us();
  bool restart = s->pace_anchor_us == 0 || s->pace_generation != generation || media_us < s->pace_last_us ||
                 media_us - s->pace_last_us > kPaceGapUs ||
                 now - (s->pace_anchor_us + (media_us - s->pace_media_us)) > kPaceLateUs;
  if (restart) {
    s->pace_anchor_us = now;
    s->pace_media_us = media_us;
    s->pace_generation = generation;
  }
  s->pace_last_us = media_us;
  return s->pace_anchor_us + (media_us + step_us - s->pace_media_us) - now;
}

int send_stream_data(void* item, void* arg) {
  auto* ctx = static_cast<SendCtx*>(arg);
  auto* obj = static_cast<StrmObject*>(item);
  StreamDataHeader* h = nullptr;
  uint8_t* data = nullptr;
  if (!STRM_GetData(obj, &h, nullptr, &data) || !h || !data) return 0;
  PlaybackSession* s = ctx->s;
  uint32_t ch = sdh_channel(h);
  if (ch != 0) return 0;  // one channel per session
  PlaybackClient& c = s->clients[ch];
  if (closing(c)) return 0;
  if (!pb_write_all(c.send_sock, data, int(h->length))) {
    CAM_ERR(PB_TAG, PB_SRC, "(send_stream_data #) write failed (sock : %d)\n", c.send_sock);
    PRTSP_SetStatus(s, ctx->index, int(ch), PBQ_SEND_ERROR, 0, 0);
    return 0;
  }
  uint32_t kind = sdh_type(h);
  if (ctx->pace && (kind == kKindVideo || kind == kKindImage)) {
    ++s->sent_frames;
    // Frames with a media time wait for the next one's due time; without
    // one, a fixed pause follows each.
    int64_t wait = ctx->pause_us;
    if (h->capture_sec != 0 && ctx->step_us > 0) {
      if (ctx->block_us < 0) ctx->block_us = int64_t(h->capture_sec) * 1000000;
      wait = pace_wait(s, ctx->generation, ctx->block_us + ctx->frame * ctx->step_us, ctx->step_us);
      ++ctx->frame;
    }
    if (wait > 0) pb_sleep_unlocked(s, wait);
    if (!still_playing(*ctx)) return -1;
  }
  return 0;
}

int take_packet(void* item, void* arg) {
  static_cast<std::vector<void*>*>(arg)->push_back(item);
  return 0;
}

// Sends the block's packets; the pause to make after the block (us) through
// *pause. PB_SENT, PB_CUT (the play changed between two frames) or PB_GONE
// (the client left while the lock was free: the session is not the caller's
// to change any more).
enum { PB_SENT = 1, PB_CUT = 2, PB_GONE = 3 };
int send_block(PlaybackSession* s, int index, int64_t* pause_out) {
  RecordReaderState& r = s->reader;
  s->sent_frames = 0;
  SendCtx ctx{s, index, false, 0, 0, -1, 0, s->clients[0].generation, s->req_mode, s->req_speed, false, false};
  if (r.current_mode == PBM_NORMAL && !r.key_frames_only) {
    ctx.pace = true;
    int64_t n = r.video_frames;
    ctx.step_us = n > 0 ? 1000000 / n : 0;
    int64_t us = n > 0 ? 1000000 / n - (int64_t(r.buffer_length) / 131072) * 1700 - 2000 : 0;
    ctx.pause_us = us > 0 ? us : 1000;
  } else {
    s->pace_anchor_us = 0;  // back at normal pace, the clock starts afresh
  }
  // The packets leave the session's list first: a receiver that removes the
  // last client during a pacing wait clears that list.
  std::vector<void*> block;
  LIST_Traverse(s->packets, take_packet, &block);
  LIST_Clear(s->packets, nullptr);
  for (void* item : block)
    if (send_stream_data(item, &ctx) < 0) break;
  for (void* item : block) fn_free_data(item);
  int64_t pause = 0;
  if (!r.key_frames_only) {
    if (r.current_mode == PBM_ALL_FRAMES) pause = 1000;
  } else if (r.current_mode == PBM_REVERSE) {
    pause = 1000000;
  } else if (r.current_mode == PBM_FAST_FORWARD || r.current_mode == PBM_FAST_REVERSE) {
    pause = s->req_speed == 1 ? 300000 : s->req_speed == 2 ? 150000 : s->req_speed == 3 ? 30000 : 0;
  }
  *pause_out = ctx.gone || ctx.cut ? 0 : pause;
  return ctx.gone ? PB_GONE : ctx.cut ? PB_CUT : PB_SENT;
}

}  // namespace

int compare_by_time(void* first, void* second) {
  auto field = [](void* p) -> uint32_t {
    StreamDataHeader* h = nullptr;
    if (!STRM_GetData(static_cast<StrmObject*>(p), &h, nullptr, nullptr) || !h) return 0;
    return (h->packed >> 12) & 0x3FF;
  };
  return field(first) >= field(second) ? 1 : -1;
}

int pb_write_all(int sock, const uint8_t* data, int length) {
  if (sock <= 0 || !data || length < 0) return 0;
  int done = 0;
  while (done < length) {
    ssize_t n = send(sock, data + done, size_t(length - done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += int(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Full: wait for room instead of spinning, but not for ever.
      pollfd p{sock, POLLOUT, 0};
      int r = poll(&p, 1, kWriteWaitMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return 0;
      continue;
    }
    return 0;
  }
  return 1;
}

int PRTP_DeleteStream(PlaybackSession* s) {
  if (!s || !s->packets) return 0;
  LIST_Clear(s->packets, fn_free_data);
  return 1;
}

int PRTP_MakeStream(PlaybackSession* s, int seek) {
  if (!s) return 0;
  RecordReaderState& r = s->reader;
  const uint8_t* buf = r.frame_buffer;
  int64_t len = r.buffer_length;
  if (!buf || len <= 0) return 1;
  const RecStreamHeader& bs = r.current_block.stream;
  const RecBlockHeader& bb = r.current_block.block;
  int64_t last = last_frame_at(buf, len);
  bool key_seen = false;
  int64_t at = 0;
  while (at + int64_t(sizeof(RecFrameHeader)) <= len) {
    RecFrameHeader f;
    std::memcpy(&f, buf + at, sizeof f);
    if (f.type != REC_TYPE_FRAME || f.channel != 0 || f.length > uint64_t(len - at) - sizeof f) break;
    const uint8_t* payload = buf + at + sizeof f;
    int64_t frame_at = at;
    at += int64_t(sizeof f) + f.length;
    PlaybackClient& c = s->clients[0];
    bool video = f.kind == 1, audio = f.kind == 2;
    if (!video && !audio) continue;
    if (video && f.key) key_seen = true;
    if (video && !key_seen && (seek || f.key_offset == 0)) continue;
    if (closing(c)) continue;
    if (audio && (r.current_mode == PBM_STEP_FORWARD || !(c.flags & PBC_AUDIO_SETUP))) continue;
    int end = frame_at == last && r.end_of_data ? 1 : 0;
    StreamDataHeader h{};
    h.packed = 0;
    uint32_t date = f.date, time = f.time;
    if (r.key_frames_only) {
      date = bb.date;
      time = bb.time;
    }
    uint32_t seconds = 0, sub = 0;
    if (get_ntp_time(date, time, &seconds, &sub) != 0) seconds = sub = 0;
    // The media second the pacing goes by (not sent).
    h.capture_sec = seconds;
    uint8_t* out = nullptr;
    int n = 0;
    if (video) {
      int code = bs.video_code;
      if (code == 1) {
        h.packed = sdh_pack(kKindImage, 0, 0, false);
        n = RTP_MakeJPEGImageStreamForPB(payload, int(f.length), &c.video.next_seq, c.video_rtp_base, c.video.ssrc,
                                         seconds, sub, int(bs.width & 0xFFF), int(bs.height & 0xFFF), end, &out);
      } else if (code >= 2 && code <= 4) {
        h.packed = sdh_pack(kKindVideo, 0, 0, f.key != 0);
        n = RTP_MakeMPEG4VideoStreamForPB(payload, int(f.length), &c.video.next_seq, c.video_rtp_base, c.video.ssrc,
                                          seconds, sub, f.key != 0, end, &out);
      } else if (code >= 5 && code <= 8) {
        h.packed = sdh_pack(kKindVideo, 0, 0, f.key != 0);
        H264NalLayout l{};
        if (f.key) {
          l.sps_length = bs.sps_length;
          l.pps_start = bs.pps_offset;
          l.pps_length = bs.pps_length;
          l.nal_start = bs.pps_offset + bs.pps_length + 4;
        } else {
          l.nal_start = 4;
        }
        l.nal_length = f.length > l.nal_start ? f.length - l.nal_start : 0;
        n = RTP_MakeH264VideoStreamForPB(payload, int(f.length), &c.video.next_seq, c.video_rtp_base, c.video.ssrc,
                                         seconds, sub, f.key != 0, &l, end, &out);
      } else {
        continue;
      }
    } else {
      int pt;
      switch (bs.audio_code) {
        case 1:
        case 2:
        case 5:
        case 6: pt = 97; break;
        case 4: pt = 8; break;
        case 3: pt = 0; break;
        default: continue;
      }
      h.packed = sdh_pack(kKindAudio, 0, 0, false);
      n = RTP_MakeGenericAudioStreamForPB(payload, int(f.length), &c.audio.next_seq, c.audio_rtp_base, c.audio.ssrc,
                                          seconds, sub, pt, end, &out);
    }
    if (n <= 0 || !out) {
      std::free(out);
      continue;  // no packets for this frame
    }
    h.length = uint32_t(n);
    StrmObject* obj = STRM_Create(&h, out, 1, 0);
    if (!obj) {
      std::free(out);
      return 0;
    }
    if (!LIST_Add(s->packets, obj)) {
      fn_free_data(obj);
      return 0;
    }
  }
  return 1;
}

int PRTP_Send(PlaybackSession* s, int index) {
  if (!s) return 0;
  int64_t pause = 0;
  if (send_block(s, index, &pause) == PB_GONE) return 0;
  if (pause > 0) pb_sleep_unlocked(s, pause);
  return 1;
}

int on_send_stream(PlaybackSession* s, int* index, void*, void*) {
  if (!s || !index) return 0;
  PlaybackClient& c = s->clients[0];
  RecordReaderState& r = s->reader;
  r.playing = (c.flags & PBC_PLAYING) ? 1 : 0;
  r.audio = r.playing && (c.flags & PBC_AUDIO_SETUP) ? 1 : 0;
  if (!r.playing) {
    pb_sleep_unlocked(s, 500000);
    return 0;
  }
  r.current_mode = s->req_mode;
  r.current_speed = s->req_speed;
  set_reader_flags(r);
  int seek = s->seek;
  if (seek) {
    s->seek = 0;
    // The reader turns its HHMMSS into HHMMSSmmm while seeking: a fresh copy each time.
    r.date = s->req_date;
    r.time = s->req_time;
    r.end_date = s->req_end_date;
    r.end_time = s->req_end_time;
    r.occurrence = s->req_occurrence;
  }
  if (r.current_mode <= PBM_STOPPED || r.current_mode > PBM_ALL_FRAMES) {
    pb_sleep_unlocked(s, 500000);
    return 0;
  }
  const int32_t mode = r.current_mode;
  if (!pb_read_block(&r, seek)) {
    s->req_mode = PBM_STOPPED;
    s->seek = 0;
    SAPI_DeletePBStream(&r);
    pb_sleep_unlocked(s, 500000);
    return 0;
  }
  // The reader marks the end of the recording by stopping its mode; the last
  // block still goes out paced as its play mode says.
  const bool reader_ended = r.current_mode == PBM_STOPPED;
  r.current_mode = mode;
  // The recording's codec changed under the viewer: it must describe again.
  const RecStreamHeader& sh = s->stream_header.stream;
  const RecStreamHeader& bh = r.current_block.stream;
  if ((sh.video_code && bh.video_code && sh.video_code != bh.video_code) ||
      (sh.audio_code && bh.audio_code && (sh.audio_code != bh.audio_code || sh.audio_bits != bh.audio_bits))) {
    c.flags = PBC_CLOSING;
    s->req_mode = PBM_STOPPED;
    SAPI_DeletePBStream(&r);
    r.previous_mode = r.current_mode;
    pb_sleep_unlocked(s, 500000);
    return 0;
  }
  // End of the requested range: the block is still sent, the client closed after it.
  bool close_after = false, send = true;
  if (r.end_date && !r.end_of_data) {
    uint32_t E = r.end_date, T = r.end_time * 1000;
    const RecBlockHeader& nb = r.next_block.block;
    const RecBlockHeader& cb = r.current_block.block;
    if (E < nb.date || (E == nb.date && T < nb.time) || E < cb.date) {
      close_after = true;
    } else if (E == cb.date) {
      if (T == cb.time)
        close_after = true;
      else if (T < cb.time)
        send = false;
    }
    if (close_after || !send) {
      r.end_of_data = 1;
      s->req_mode = PBM_STOPPED;
    }
  }
  int result = 0;
  int64_t pause = 0;
  if (send) {
    int make_seek = r.previous_mode != r.current_mode ? 1 : seek;
    if (PRTP_MakeStream(s, make_seek)) {
      int sent = send_block(s, *index, &pause);
      // The viewer left during a pacing wait: the session may hold another one now.
      if (sent == PB_GONE) return 0;
      result = 1;
      // A block cut short by a new request leaves the play as that request made it.
      if (sent == PB_SENT && (mode == PBM_STEP_FORWARD || mode == PBM_STEP_REVERSE || reader_ended))
        s->req_mode = PBM_STOPPED;
    } else {
      s->req_mode = PBM_STOPPED;
    }
  }
  if (close_after || !send) c.flags = PBC_CLOSING;
  PRTP_DeleteStream(s);
  SAPI_DeletePBStream(&r);
  r.previous_mode = r.current_mode;
  // The waits come last, without the lock: nothing of the session is touched after them.
  if (pause > 0) pb_sleep_unlocked(s, pause);
  if (Check_CPU_High()) {
    pb_sleep_unlocked(s, 500000);
    Set_CPU_High(0);
  }
  return result;
}
