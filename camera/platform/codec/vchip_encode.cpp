// Encoder threads of the virtual chip: each running encoder codes pictures
// (or audio blocks) at its own rate, writes one QBox per access unit into its
// part of the bitstream region and reports it with a blocks-ready event. A
// block's memory is reused only after the host released it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "kandor_host.h"
#include "vchip_internal.h"

namespace vchip {

namespace {

using Clock = std::chrono::steady_clock;

// The decoder input sorts on these codes too: take_box puts types 2 and 13 in the video buffer and
// lets type 9 fall to the audio buffer.
constexpr uint16_t kTypeH264 = 2, kTypeG711 = 9, kTypeJpeg = 13;
// Says that a qmed box precedes the payload; without this flag take_box buffers G.711 but does not
// decode it.
constexpr uint32_t kSampleQmed = 0x200;

void be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// A version-1 inline QBox around prefix + data, padded to a multiple of 4.
void build_qbox(std::vector<uint8_t>& box, uint16_t type, uint32_t stream_id, uint32_t sample_flags, uint64_t cts,
                const uint8_t* prefix, size_t prefix_n, const uint8_t* data, size_t n) {
  // The header takes 28 bytes because version 1 carries a 64-bit time stamp. With no prefix and
  // 101 data bytes, raw is 129 and total 132, so three zero bytes follow the data.
  size_t raw = 28 + prefix_n + n;
  size_t total = (raw + 3) & ~size_t(3);
  box.assign(total, 0);
  uint8_t* p = box.data();
  be32(p, static_cast<uint32_t>(total));
  std::memcpy(p + 4, "qbox", 4);
  // The size field includes the padding, so bit 0x04 is the header's only sign that the last one
  // to three bytes are not data.
  uint32_t flags = 0x01 | (total != raw ? 0x04 : 0);
  be32(p + 8, (1u << 24) | flags);
  p[12] = uint8_t(type >> 8);
  p[13] = uint8_t(type);
  p[14] = uint8_t(stream_id >> 8);
  p[15] = uint8_t(stream_id);
  be32(p + 16, sample_flags);
  be32(p + 20, static_cast<uint32_t>(cts >> 32));
  be32(p + 24, static_cast<uint32_t>(cts));
  if (prefix_n) std::memcpy(p + 28, prefix, prefix_n);
  if (n) std::memcpy(p + 28 + prefix_n, data, n);
}

// Call with obj_lock held. The threads keep only the id across unlocked work and look the object
// up again, since it may be gone by then.
Object* find(uint32_t id) {
  Chip& c = chip();
  auto it = c.objects.find(id);
  return it == c.objects.end() ? nullptr : it->second.get();
}

MediawareEvent make_event(uint32_t object, uint32_t code) {
  MediawareEvent e{};
  e.object_id = object;
  e.code = code;
  return e;
}

// Places the box in the object's ring (obj_lock held through lock). Waits for
// releases up to the deadline; false when the picture has to be dropped.
// With a frame budget the chip codes as fast as it can; it then keeps only a
// few blocks outstanding so that the host's queue never congests.
constexpr size_t kBudgetOutstanding = 4;

// Returns with the lock held, as it was on entry. On success the box is copied into the ring and
// its offset reported through offset; the entry in ring.out counts it as outstanding.
bool place_block(Object* o, EncodeRun* run, std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& box,
                 Clock::time_point deadline, uint32_t* offset, bool budget) {
  // The outstanding limit is tested first, so no ring space is allocated while a budgeted run
  // already has four blocks out.
  while ((budget && o->ring.out.size() >= kBudgetOutstanding) ||
         !o->ring.alloc(static_cast<uint32_t>(box.size()), offset)) {
    // Checked only after a failed attempt, so even a deadline that has already passed gets one try
    // at the ring.
    if (run->stop || Clock::now() >= deadline) return false;
    // The wait gives up obj_lock, which lets other threads change the ring meanwhile. It has no
    // predicate: any wake-up, or 5 ms, leads to a new attempt.
    run->cv.wait_for(lock, std::chrono::milliseconds(5));
  }
  uint8_t* dst = bitstream_ptr(*offset);
  if (!dst) return false;
  std::memcpy(dst, box.data(), box.size());
  o->ring.out.emplace_back(*offset, static_cast<uint32_t>(box.size()));
  return true;
}

MediawareEvent blocks_event(uint32_t object, uint32_t code, uint32_t stream_id, uint32_t offset, uint32_t size) {
  MediawareEvent e = make_event(object, code);
  mware_event_set_word(&e, 3, stream_id);
  mware_event_set_word(&e, 4, 1);
  mware_event_set_word(&e, 5, offset);
  mware_event_set_word(&e, 6, size);
  return e;
}

// Sleeps until t unless the run is stopped; true when stopped.
bool wait_until_or_stop(EncodeRun* run, Clock::time_point t) {
  // The predicate is tested under obj_lock, so a stop set before the wait begins is not missed. A
  // time already past returns at once with the current stop state.
  Chip& c = chip();
  std::unique_lock<std::mutex> lock(c.obj_lock);
  return run->cv.wait_until(lock, t, [&] { return run->stop; });
}

void draw_overlays(Picture& pic, const Overlay* ov) {
  int scale = text_scale_for(pic.height);
  for (int r = 0; r < CODEC_OVERLAY_REGIONS; ++r) {
    if (!ov[r].p[0] || !ov[r].text[0]) continue;
    draw_text(pic, ov[r].p[4], ov[r].p[5], ov[r].text, scale, ov[r].p[8] == 2);
  }
}

// Edges that merely touch do not count: a rectangle at x 0 with width 16 does not meet one
// starting at x 16.
bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The chain's stages. An encoder codes its pre-processor's output size; only
// an output larger than the size it was made for (its buffers) is scaled
// down to that.
bool encoder_stages(const Object* o, std::vector<VppStage>* stages) {
  // False means there is nothing to code yet; the encoder threads then idle and ask again.
  if (!vpp_chain_running(o->source) || !vpp_snapshot(o->source, stages)) return false;
  const VppStage& last = stages->back();
  // One oversized dimension is enough to scale both to the encoder's exact size, without keeping
  // the aspect ratio. With an encoder made for 1280x720, 1920x1080 gains a stage while 640x480 is
  // coded as it is. An encoder size below 16 switches this off.
  if (o->width >= 16 && o->height >= 16 && (last.out_w > o->width || last.out_h > o->height)) {
    VppStage st;
    st.src_w = last.out_w;
    st.src_h = last.out_h;
    st.crop = Rect{0, 0, last.out_w, last.out_h};
    st.out_w = o->width;
    st.out_h = o->height;
    stages->push_back(st);
  }
  return true;
}

// Periods are in 90 kHz ticks: 300 is 300 pictures a second and 900000 is one every ten seconds. A
// value outside that range, including an unset 0, becomes 3000, or 30 a second.
int period_ticks(int32_t period) { return period >= 300 && period <= 900000 ? period : 3000; }

// Called under obj_lock and only once a picture has its block, so dropped pictures never replace
// the stored luma.
void keep_luma(Object* o, const Picture& pic) {
  o->last_w = pic.width;
  o->last_h = pic.height;
  o->last_luma = pic.y;
}

// Each round copies the settings under obj_lock, then waits, renders and encodes without it, and
// takes it again to place the box and update the counters. Whatever the slow middle part needs
// must therefore be in the local copies, not read through the object.
void avc_thread(uint32_t id, EncodeRun* run) {
  Chip& c = chip();
  AvcCodec* codec = nullptr;
  AvcSettings cur;
  Picture pic, a, b;
  std::vector<uint8_t> au, box;
  std::vector<VppStage> stages;
  uint64_t index = 0;
  uint32_t stream_id = 0;
  Clock::time_point next = Clock::now();
  for (;;) {
    AvcSettings s;
    bool key = false, motion_on = true;
    int budget = 0, ticks = 3000, detail = 1;
    Overlay ov[CODEC_OVERLAY_REGIONS];
    MotionRegion mr[CODEC_MOTION_REGIONS];
    {
      std::unique_lock<std::mutex> lock(c.obj_lock);
      if (run->stop) break;
      Object* o = find(id);
      if (!o) break;
      budget = c.run_cfg.frame_budget;
      detail = c.run_cfg.detail;
      // Dropped pictures use up the budget as well, so a budgeted run ends even if the host
      // releases nothing.
      if ((budget > 0 && o->frames + o->dropped >= static_cast<uint32_t>(budget)) || !encoder_stages(o, &stages)) {
        run->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return run->stop; });
        // Restarting the schedule after an idle spell keeps the thread from rushing out pictures
        // for the time it was paused.
        next = Clock::now();
        continue;
      }
      // Not faster than the pictures the chain delivers.
      ticks = std::max(period_ticks(o->param(AVC_PARAM_PERIOD, 0)), chain_period(stages));
      s.width = stages.back().out_w;
      s.height = stages.back().out_h;
      // Rounds to the nearest whole rate: 3003 ticks give 91501 / 3003 = 30, where plain division
      // would give 29. Very long periods round to 0 and are raised to 1.
      s.fps = std::max(1, (90000 + ticks / 2) / ticks);
      s.profile = o->profile;
      s.level = o->level;
      s.bitrate = o->bitrate;
      s.qp = o->qp;
      s.gop = o->gop;
      s.threads = c.run_cfg.x264_threads;
      key = o->key_request;
      // Read and cleared under the same lock, so a request arriving during the encode stays set
      // for the next picture.
      o->key_request = false;
      std::copy(std::begin(o->ov), std::end(o->ov), ov);
      std::copy(std::begin(o->mr), std::end(o->mr), mr);
      stream_id = o->stream_id;
      motion_on = o->param(AVC_PARAM_MOTION, 1) != 0;
    }
    if (budget <= 0) {
      if (wait_until_or_stop(run, next)) break;
      // Advances from the planned time, not from now, so rendering and encoding time does not add
      // up as drift; 3000 ticks add 33333 microseconds.
      next += std::chrono::microseconds(static_cast<int64_t>(ticks) * 1000000 / 90000);
      // More than a second behind, the schedule is dropped instead of being caught up with a
      // burst.
      if (next < Clock::now() - std::chrono::seconds(1)) next = Clock::now();
    }
    int64_t now_us = host_now_us();
    render_chain(stages, index, now_us, pic, a, b, detail);
    draw_overlays(pic, ov);
    // Only a change that same_stream rejects reopens the codec, and the new stream must begin with
    // a key picture. Other changes reach the running codec through s in the encode call.
    if (!codec || !cur.same_stream(s)) {
      avc_close(codec);
      codec = avc_open(s);
      cur = s;
      key = true;
      if (!codec) {
        // The codec is still null, so the next round tries to open it again; the pause keeps a
        // lasting failure from spinning.
        if (wait_until_or_stop(run, Clock::now() + std::chrono::milliseconds(100))) break;
        continue;
      }
    }
    AvcFrameInfo info;
    auto t0 = Clock::now();
    bool coded = avc_encode(codec, s, pic, static_cast<int64_t>(index), key, au, &info);
    auto enc_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    if (!coded || au.empty()) {
      // The index advances even without output, so later time stamps keep their place.
      ++index;
      continue;
    }
    // Time stamps are in 90 kHz units: picture 30 at 3000 ticks gets 90000, one second.
    uint64_t cts = index * static_cast<uint64_t>(ticks);
    build_qbox(box, kTypeH264, stream_id, 0, cts, nullptr, 0, au.data(), au.size());

    std::vector<MediawareEvent> events;
    {
      std::unique_lock<std::mutex> lock(c.obj_lock);
      Object* o = find(id);
      if (!o) break;
      // A live encoder waits about one picture period for space, 34 ms at 3000 ticks, before
      // dropping. A budgeted run has no pace to keep and waits up to ten seconds.
      auto deadline = Clock::now() + (budget > 0 ? std::chrono::milliseconds(10000)
                                                 : std::chrono::milliseconds(ticks * 1000 / 90000 + 1));
      uint32_t off = 0;
      if (!place_block(o, run, lock, box, deadline, &off, budget > 0)) {
        ++o->dropped;
        ++index;
        if (run->stop) break;
        continue;
      }
      ++o->frames;
      ++o->blocks;
      if (info.key) ++o->keyframes;
      keep_luma(o, pic);
      events.push_back(blocks_event(id, CODEC_EV_AVC_BLOCKS, stream_id, off, static_cast<uint32_t>(box.size())));
      MediawareEvent st = make_event(id, CODEC_EV_AVC_STATS);
      // The picture type goes into the word twice, at bits 21 and 13, above the quantiser in the
      // low byte: type 2 with quantiser 30 gives 0x40401e.
      uint32_t type = static_cast<uint32_t>(info.pict_type & 3);
      mware_event_set_word(&st, 3, stream_id);
      mware_event_set_word(&st, 4, static_cast<uint32_t>(cts >> 32));
      mware_event_set_word(&st, 5, static_cast<uint32_t>(cts));
      mware_event_set_word(&st, 6, (type << 21) | (type << 13) | static_cast<uint32_t>(info.qp & 0xff));
      mware_event_set_word(&st, 7, static_cast<uint32_t>(au.size()));
      mware_event_set_word(&st, 8, info.distortion);
      mware_event_set_word(&st, 10, static_cast<uint32_t>(enc_us));
      events.push_back(st);
      int64_t sec = now_us / 1000000;
      for (int r = 0; r < CODEC_OVERLAY_REGIONS; ++r) {
        // Works on the object's own regions, not the copy in ov, because the second of the last
        // refresh must survive to the next round. At 30 pictures a second only the first one
        // stored in a new second raises the event.
        if (!o->ov[r].time_on || o->ov[r].last_refresh_sec == sec) continue;
        o->ov[r].last_refresh_sec = sec;
        ++o->overlay_events;
        MediawareEvent e = make_event(id, CODEC_EV_AVC_OVERLAY);
        mware_event_set_word(&e, 3, static_cast<uint32_t>(r));
        mware_event_set_word(&e, 4, stream_id);
        events.push_back(e);
      }
      if (motion_on) {
        // The moving box is computed in source coordinates for the index this picture was rendered
        // with, then carried through the crops and scalings, so it can be compared with regions
        // given in coded pixels.
        Rect boxr = map_rect(stages, box_at(stages[0].src_w, stages[0].src_h, index));
        for (int r = 0; r < CODEC_MOTION_REGIONS; ++r) {
          if (!mr[r].added || !mr[r].p[0]) continue;
          // Regions are stored in units of 16 pixels: x 2 with width 3 covers columns 32 to 79.
          Rect region{mr[r].x * 16, mr[r].y * 16, mr[r].w * 16, mr[r].h * 16};
          if (!intersects(region, boxr)) continue;
          ++o->motion_events;
          MediawareEvent e = make_event(id, CODEC_EV_AVC_MOTION);
          // Only the low 32 bits of the microsecond clock fit, so the value wraps about every 71.6
          // minutes.
          mware_event_set_word(&e, 2, static_cast<uint32_t>(now_us));
          mware_event_set_word(&e, 3, static_cast<uint32_t>(mr[r].channel & 0xf));
          mware_event_set_word(&e, 4, static_cast<uint32_t>(r & 0xf) << 16);
          events.push_back(e);
        }
      }
    }
    // Posted after obj_lock is released, in the order collected: the blocks event comes before the
    // statistics, overlay and motion events of its picture.
    for (const MediawareEvent& e : events) post_event(e);
    ++index;
  }
  // Reached by every way out of the loop, also when the object is gone, so it follows all other
  // events of this thread. The stream id is the last one read, or 0 if no settings were ever
  // taken.
  MediawareEvent e = make_event(id, CODEC_EV_AVC_STOPPED);
  mware_event_set_word(&e, 3, stream_id);
  post_event(e);
  avc_close(codec);
}

// Runs the same cycle as avc_thread, but a picture can also be asked for singly through
// take_requests.
void jpeg_thread(uint32_t id, EncodeRun* run) {
  Chip& c = chip();
  JpegCodec* codec = nullptr;
  int cw = 0, chh = 0;
  Picture pic, a, b;
  std::vector<uint8_t> jpg, box;
  std::vector<VppStage> stages;
  uint64_t index = 0;
  uint32_t stream_id = 0;
  Clock::time_point next = Clock::now();
  for (;;) {
    int budget = 0, ticks = 3000, quality = 50, detail = 1;
    bool periodic = true, take = false;
    Overlay ov[CODEC_OVERLAY_REGIONS];
    int width = 0, height = 0;
    {
      std::unique_lock<std::mutex> lock(c.obj_lock);
      if (run->stop) break;
      Object* o = find(id);
      if (!o) break;
      budget = c.run_cfg.frame_budget;
      detail = c.run_cfg.detail;
      // Periodic unless the parameter is explicitly 0; left unset it reads as -1.
      periodic = o->param(JPEG_PARAM_REPEAT, -1) != 0;
      take = o->take_requests > 0;
      bool over_budget = budget > 0 && o->frames + o->dropped >= static_cast<uint32_t>(budget);
      // A request is honoured even after the budget is used up. Without periodic mode, requests
      // are the only reason to code.
      bool want = periodic ? !over_budget || take : take;
      if (!want || !encoder_stages(o, &stages)) {
        run->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return run->stop; });
        next = Clock::now();
        continue;
      }
      // Consumed only once the chain has proved to be running, so a request made while it is
      // stopped stays pending. Several requests are worked off one per round.
      if (take) --o->take_requests;
      int32_t own = o->param(JPEG_PARAM_PERIOD, 0);
      // With no period of its own the encoder follows the chain exactly, even faster than 30 a
      // second, whereas avc_thread treats an unset period as 3000 and never goes below that.
      ticks = own ? std::max(period_ticks(own), chain_period(stages)) : chain_period(stages);
      quality = o->quality;
      std::copy(std::begin(o->ov), std::end(o->ov), ov);
      stream_id = o->stream_id;
      width = stages.back().out_w;
      height = stages.back().out_h;
    }
    // A requested picture is taken at once and leaves next alone, so the periodic schedule does
    // not shift.
    if (budget <= 0 && periodic && !take) {
      if (wait_until_or_stop(run, next)) break;
      next += std::chrono::microseconds(static_cast<int64_t>(ticks) * 1000000 / 90000);
      if (next < Clock::now() - std::chrono::seconds(1)) next = Clock::now();
    }
    int64_t now_us = host_now_us();
    render_chain(stages, index, now_us, pic, a, b, detail);
    draw_overlays(pic, ov);
    // Only a new size needs a new codec; the quality is passed with each picture.
    if (!codec || cw != width || chh != height) {
      jpeg_close(codec);
      codec = jpeg_open(width, height);
      cw = width;
      chh = height;
      if (!codec) {
        if (wait_until_or_stop(run, Clock::now() + std::chrono::milliseconds(100))) break;
        continue;
      }
    }
    if (!jpeg_encode(codec, pic, quality, jpg) || jpg.empty()) {
      ++index;
      continue;
    }
    uint64_t cts = index * static_cast<uint64_t>(ticks);
    build_qbox(box, kTypeJpeg, stream_id, 0, cts, nullptr, 0, jpg.data(), jpg.size());
    std::vector<MediawareEvent> events;
    {
      std::unique_lock<std::mutex> lock(c.obj_lock);
      Object* o = find(id);
      if (!o) break;
      auto deadline = Clock::now() + (budget > 0 ? std::chrono::milliseconds(10000)
                                                 : std::chrono::milliseconds(ticks * 1000 / 90000 + 1));
      uint32_t off = 0;
      if (!place_block(o, run, lock, box, deadline, &off, budget > 0)) {
        ++o->dropped;
        ++index;
        if (run->stop) break;
        continue;
      }
      ++o->frames;
      ++o->blocks;
      keep_luma(o, pic);
      events.push_back(blocks_event(id, CODEC_EV_JPEG_BLOCKS, stream_id, off, static_cast<uint32_t>(box.size())));
      int64_t sec = now_us / 1000000;
      for (int r = 0; r < CODEC_OVERLAY_REGIONS; ++r) {
        // Parameter 6 = 1: the host refreshes the region's date and time.
        if (!o->ov[r].p[0] || o->ov[r].p[6] != 1 || o->ov[r].last_refresh_sec == sec) continue;
        o->ov[r].last_refresh_sec = sec;
        ++o->overlay_events;
        MediawareEvent e = make_event(id, CODEC_EV_JPEG_OVERLAY);
        mware_event_set_word(&e, 3, static_cast<uint32_t>(r));
        events.push_back(e);
      }
    }
    for (const MediawareEvent& e : events) post_event(e);
    ++index;
  }
  MediawareEvent e = make_event(id, CODEC_EV_JPEG_STOPPED);
  mware_event_set_word(&e, 3, stream_id);
  post_event(e);
  jpeg_close(codec);
}

// The running sample count is the time base: it sets both the phase of the generated tone and the
// time stamps.
void audio_thread(uint32_t id, EncodeRun* run) {
  Chip& c = chip();
  std::vector<uint8_t> pcm, box;
  uint64_t samples = 0;
  uint32_t stream_id = 0;
  Clock::time_point next = Clock::now();
  for (;;) {
    int budget = 0, rate = 8000, frame = 256, tone = 1000;
    bool alaw = false, g711 = true;
    {
      std::unique_lock<std::mutex> lock(c.obj_lock);
      if (run->stop) break;
      Object* o = find(id);
      if (!o) break;
      budget = c.run_cfg.audio_budget;
      // Null both for an encoder without a source and for a source that no longer exists. The next
      // line tells them apart: the first runs on default values, the second idles.
      const Object* in = o->source ? find(o->source) : nullptr;
      bool source_ok = !o->source || (in && in->state == 1);
      g711 = o->cargs[0] == CODEC_AUDIO_G711;
      // Only stored blocks count against the audio budget; unlike in the video threads, dropped
      // ones do not.
      if ((budget > 0 && o->frames >= static_cast<uint32_t>(budget)) || !source_ok || !g711) {
        run->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return run->stop; });
        next = Clock::now();
        continue;
      }
      // The encoder's own rate comes first, then its source's, then 8000.
      rate = o->param(AUD_PARAM_RATE, in ? in->param(AUDIN_PARAM_RATE, 8000) : 8000);
      if (rate < 4000 || rate > 48000) rate = 8000;
      frame = in ? in->param(AUDIN_PARAM_FRAME, 256) : 256;
      if (frame < 32 || frame > 4096) frame = 256;
      tone = in ? in->param(AUDIN_PARAM_TONE, 1000) : 1000;
      // A tone above half the sample rate cannot be represented, so it falls back to 1000, which
      // fits even the lowest accepted rate of 4000.
      if (tone < 50 || tone > rate / 2) tone = 1000;
      alaw = o->param(AUD_PARAM_MODE, 2) == 1;
      stream_id = o->stream_id;
    }
    if (budget <= 0) {
      if (wait_until_or_stop(run, next)) break;
      // A block of 256 samples at 8000 a second lasts 32000 microseconds.
      next += std::chrono::microseconds(static_cast<int64_t>(frame) * 1000000 / rate);
      if (next < Clock::now() - std::chrono::seconds(1)) next = Clock::now();
    }
    pcm.resize(static_cast<size_t>(frame));
    for (int i = 0; i < frame; ++i) {
      // Counting from the start of the run, not of the block, keeps the sine continuous across
      // block borders.
      double t = static_cast<double>(samples + static_cast<uint64_t>(i)) / rate;
      auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * tone * t)));
      pcm[static_cast<size_t>(i)] = alaw ? g711_alaw(v) : g711_ulaw(v);
    }
    uint8_t qmed[32] = {};
    be32(qmed, sizeof(qmed));
    std::memcpy(qmed + 4, "qmed", 4);
    be32(qmed + 12, 9);
    // Must agree with take_box, which decodes 0 as A-law and any other value as mu-law.
    be32(qmed + 16, alaw ? 0 : 1);
    // The exact sample count lets take_box leave out the padding. With 50 samples the box grows
    // from 110 to 112 bytes, so 52 bytes follow the qmed box, but only 50 are decoded.
    be32(qmed + 24, static_cast<uint32_t>(frame));
    be32(qmed + 28, 16);
    uint64_t cts = samples * 90000 / static_cast<uint64_t>(rate);
    build_qbox(box, kTypeG711, stream_id, kSampleQmed, cts, qmed, sizeof(qmed), pcm.data(), pcm.size());
    // Advanced before the block is placed, so a dropped block leaves a gap in the time stamps and
    // later audio keeps its proper time.
    samples += static_cast<uint64_t>(frame);
    MediawareEvent ev{};
    {
      std::unique_lock<std::mutex> lock(c.obj_lock);
      Object* o = find(id);
      if (!o) break;
      auto deadline = Clock::now() + (budget > 0 ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(40));
      uint32_t off = 0;
      if (!place_block(o, run, lock, box, deadline, &off, budget > 0)) {
        ++o->dropped;
        if (run->stop) break;
        continue;
      }
      ++o->frames;
      ++o->blocks;
      ev = blocks_event(id, CODEC_EV_AUD_BLOCKS, stream_id, off, static_cast<uint32_t>(box.size()));
    }
    post_event(ev);
  }
  MediawareEvent e = make_event(id, CODEC_EV_AUD_STOPPED);
  mware_event_set_word(&e, 3, stream_id);
  post_event(e);
}

}  // namespace

// A stage with its own input period replaces what was worked out so far, dividers included; each
// divider then lengthens the result. Input period 1500 with divider 2 gives 3000, and a following
// stage with only divider 3 gives 9000.
int chain_period(const std::vector<VppStage>& stages) {
  int64_t period = 3000;
  for (const VppStage& st : stages) {
    if (st.in_period > 0) period = period_ticks(st.in_period);
    period *= st.divider > 0 ? st.divider : 1;
  }
  return static_cast<int>(std::min<int64_t>(period, 900000));
}

// Each stage subtracts the crop origin and scales by output over crop size. With a crop at x 100,
// 800 wide, scaled to 400, x 200 and width 100 become 50 and 50. The result is not clipped and may
// lie partly outside the picture; an empty crop ends early, before it could divide by zero.
Rect map_rect(const std::vector<VppStage>& stages, const Rect& r0) {
  Rect r = r0;
  for (const VppStage& st : stages) {
    if (st.crop.w <= 0 || st.crop.h <= 0) return Rect{};
    Rect n;
    n.x = (r.x - st.crop.x) * st.out_w / st.crop.w;
    n.y = (r.y - st.crop.y) * st.out_h / st.crop.h;
    n.w = r.w * st.out_w / st.crop.w;
    n.h = r.h * st.out_h / st.crop.h;
    r = n;
  }
  return r;
}

// Does nothing while a run exists, even a stopped one, so a restart needs encoder_stop_async,
// encoder_join and encoder_reset first. The run is stored before the thread starts because the
// thread works through that pointer.
void encoder_start(Object* o) {
  if (o->run) return;
  o->run = std::make_unique<EncodeRun>();
  EncodeRun* run = o->run.get();
  uint32_t id = o->id;
  if (o->kind == CODEC_KIND_AVCENC)
    run->th = std::thread(avc_thread, id, run);
  else if (o->kind == CODEC_KIND_JPEGENC)
    run->th = std::thread(jpeg_thread, id, run);
  else if (o->kind == CODEC_KIND_AVDEC)
    run->th = std::thread(decoder_thread, id, run);
  else
    run->th = std::thread(audio_thread, id, run);
}

// Call with obj_lock held, since the threads test stop under it. It only asks: the thread may
// still be encoding and posting events until it is joined.
void encoder_stop_async(Object* o) {
  if (!o->run) return;
  o->run->stop = true;
  o->run->cv.notify_all();
}

void encoder_join(Object* o) {
  // The run stays owned by the object until the caller relocks and resets it.
  EncodeRun* run = o->run.get();
  // Must be called without obj_lock: the thread needs that lock to notice the stop, so holding it
  // here would deadlock.
  if (run && run->th.joinable()) run->th.join();
}

// Makes a thread waiting in place_block retry at once, for instance after a release. The other
// waits test only stop and go back to sleep.
void encoder_wake(Object* o) {
  if (o->run) o->run->cv.notify_all();
}

// Only after encoder_join: the thread uses the run to its end, and destroying a std::thread that
// is still joinable terminates the program.
void encoder_reset(Object* o) { o->run.reset(); }

}  // namespace vchip
