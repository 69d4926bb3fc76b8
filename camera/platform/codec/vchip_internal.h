// Inside the virtual codec chip: memory, mailbox, firmware threads and the
// object model. Not for camera code.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec_protocol.h"
#include "mware_records.h"
#include "vchip.h"

namespace vchip {

// Physical layout of the firmware's own records.
constexpr uint32_t GPB_OFF = 0x1000;
constexpr uint32_t CMD_OFF = 0x1100;
constexpr uint32_t HOSTTIME_OFF = 0x1200;
constexpr uint32_t SYSCTL_OFF = 0x1800;
constexpr uint32_t RING_OFF = 0x2000;
constexpr uint32_t HEAP_OFF = 0x100000;
constexpr uint32_t HEAP_END = 0x2000000;
constexpr uint32_t SRAM_SIZE = 0x1000;
constexpr int MAX_RING = 1023;

inline uint32_t codec_addr(uint32_t phys) { return VCHIP_CODEC_BASE + phys; }

// ---- pictures -----------------------------------------------------------------
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;  // 4:2:0, chroma (width+1)/2 x (height+1)/2
  void resize(int w, int h);
  int cw() const { return (width + 1) / 2; }
  int ch() const { return (height + 1) / 2; }
};
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
// The capture picture of frame index k at the given size; box is where the
// moving object is drawn (capture pixels).
void render_capture(Picture& out, int width, int height, uint64_t frame, int64_t time_us, Rect* box, int detail = 1);
// The moving object's rectangle at frame k (capture pixels).
Rect box_at(int width, int height, uint64_t frame);
// Crop src to crop and scale into out (out's size already set).
void crop_scale(const Picture& src, const Rect& crop, Picture& out);
// Burns text into the picture at (x, y) with a 5x7 font scaled by scale;
// inverted draws dark on light.
void draw_text(Picture& pic, int x, int y, const char* text, int scale, bool inverted);
int text_scale_for(int height);

// ---- encoders (libavcodec) ------------------------------------------------------
struct AvcSettings {
  int width = 0, height = 0, fps = 30;
  uint32_t profile = CODEC_PROFILE_HIGH;
  int level = 40;
  uint32_t bitrate = 4000000;
  int qp = 0;  // > 0: constant quantiser
  int gop = 32;
  int threads = 1;
  bool same_stream(const AvcSettings& o) const {
    return width == o.width && height == o.height && fps == o.fps && profile == o.profile && level == o.level &&
           qp == o.qp && gop == o.gop && threads == o.threads;
  }
};
struct AvcFrameInfo {
  bool key = false;
  int qp = 0;
  uint32_t distortion = 0;  // mean squared error of luma
  int pict_type = 0;        // 1 I, 2 P, 3 B
};
struct AvcCodec;
AvcCodec* avc_open(const AvcSettings& s);
void avc_close(AvcCodec* c);
// Codes one picture; out receives the access unit as 4-byte length-prefixed
// NAL units (SPS and PPS first on key frames). false on failure.
bool avc_encode(AvcCodec* c, const AvcSettings& s, const Picture& pic, int64_t pts, bool force_key,
                std::vector<uint8_t>& out, AvcFrameInfo* info);

struct JpegCodec;
JpegCodec* jpeg_open(int width, int height);
void jpeg_close(JpegCodec* c);
bool jpeg_encode(JpegCodec* c, const Picture& pic, int quality, std::vector<uint8_t>& out);

uint8_t g711_alaw(int16_t pcm);
uint8_t g711_ulaw(int16_t pcm);
int16_t g711_alaw_decode(uint8_t code);
int16_t g711_ulaw_decode(uint8_t code);

// ---- objects ------------------------------------------------------------------
struct Overlay {
  int32_t p[CODEC_OVERLAY_PARAMS] = {};
  char text[CODEC_OVERLAY_TEXT_MAX + 1] = {};
  bool time_on = false;
  int time_x = 0, time_y = 0;
  int64_t last_refresh_sec = -1;
};
struct MotionRegion {
  bool added = false;
  int w = 0, h = 0, x = 0, y = 0, channel = 0;  // 16-pixel units
  int32_t p[3] = {0, 0, 0};                     // enable, sensitivity, time
};
// Bitstream memory of one encoder: a ring of whole blocks inside the region.
struct BitRing {
  uint32_t base = 0, size = 0, head = 0;          // offsets from the region start
  std::deque<std::pair<uint32_t, uint32_t>> out;  // (offset, bytes) not yet released
  bool alloc(uint32_t bytes, uint32_t* offset);
  void release_through(uint32_t offset, uint32_t count);
};
// An encoder's thread.
struct EncodeRun {
  std::thread th;
  bool stop = false;  // guarded by obj_lock
  std::condition_variable cv;
};

struct Object {
  uint32_t id = 0;
  uint32_t kind = CODEC_KIND_NONE;
  char name[CODEC_NAME_MAX + 1] = {};
  uint32_t cargs[MWARE_CMD_ARGS - 5] = {};
  std::map<uint32_t, int32_t> params;   // active
  std::map<uint32_t, int32_t> pending;  // set, applied by OP_APPLY or OP_COMMIT
  int state = 0;                        // 0 created, 1 running, 2 stopped
  uint32_t source = 0;
  uint32_t stream_id = 0, output_kind = 0;
  int width = 0, height = 0;
  uint32_t setup[6] = {};
  // encoders
  uint32_t bitrate = 0;
  int qp = 0;
  uint32_t profile = CODEC_PROFILE_HIGH;
  int level = 40;
  int gop = 32;
  uint32_t coding = CODEC_CODING_FRAME;
  bool key_request = false;
  int quality = 50;
  int take_requests = 0;
  Overlay ov[CODEC_OVERLAY_REGIONS];
  MotionRegion mr[CODEC_MOTION_REGIONS];
  BitRing ring;
  uint32_t frames = 0, blocks = 0, dropped = 0, keyframes = 0, motion_events = 0, overlay_events = 0;
  std::vector<uint32_t> subscribed;
  std::unique_ptr<EncodeRun> run;
  std::vector<uint8_t> last_luma;
  int last_w = 0, last_h = 0;
  // decoder: buffer 0 audio, 1 video
  uint32_t dec_capacity[2] = {100000, 1000000};
  uint32_t dec_unit_capacity[2] = {64, 64};
  uint32_t dec_fill[2] = {0, 0};
  uint32_t dec_units[2] = {0, 0};
  std::deque<std::pair<int, uint32_t>> dec_queue;  // (buffer, bytes) in arrival order
  uint32_t dec_overflows = 0;
  uint64_t dec_bytes_in = 0;
  int dec_sink = -1;  // decoded audio (16-bit PCM) goes here
  int32_t param(uint32_t id, int32_t fallback) const {
    auto it = params.find(id);
    return it == params.end() ? fallback : it->second;
  }
};

// ---- the chip -----------------------------------------------------------------
struct Chip {
  std::mutex power_lock;  // power state, memory mapping
  VChipConfig cfg;
  bool powered = false, reset_done = false, loaded = false;
  int pm_open = 0;
  uint32_t clocks[2] = {};
  uint32_t qmm_params[32] = {};
  int qmm_verbose = 0;

  // Memory: the SRAM page holds the GPB pointer; the rest is the file.
  std::mutex mem_lock;
  uint8_t sram[SRAM_SIZE] = {};
  int mem_fd = -1;
  uint8_t* mem = nullptr;

  // Mailbox 1.
  std::mutex mbox_lock;
  std::condition_variable mbox_cv;
  uint32_t to_host = 0;     // pending codec-to-host events
  bool cmd_ready = false;   // host-to-codec
  bool event_done = false;  // host-to-codec
  uint32_t fail_next_wait = 0;
  bool hold_commands = false;
  uint64_t interrupt_gen = 0;

  // Firmware threads.
  std::atomic<bool> stop{false};
  std::thread cmd_thread, pump_thread;
  // The boot thread runs detached (it ends on its own, and a process that
  // exits with the chip loaded must not leave a finished thread unjoined);
  // a stop waits for boot_running to clear.
  std::mutex boot_lock;
  std::condition_variable boot_cv;
  bool boot_running = false;

  // Events waiting to go into the ring (the pump waits on mbox_cv).
  std::mutex ev_lock;
  std::deque<MediawareEvent> pending;
  bool batch_out = false;
  uint32_t ring_size = 64, ring_write = 0, ring_read = 0;
  uint64_t events_dropped = 0;
  uint32_t corrupt_state = 0;  // announce the next batch with this state word

  // Objects. run_cfg is the configuration as the firmware threads read it
  // (under obj_lock; they never take power_lock).
  std::mutex obj_lock;
  VChipConfig run_cfg;
  std::map<uint32_t, std::unique_ptr<Object>> objects;
  uint32_t next_id = 16;
  uint32_t bitstream_next = 0;  // allocation of the region, from its start
  uint32_t heap_next = HEAP_OFF;
  uint32_t input_format[4] = {};
  std::map<uint32_t, int32_t> sys_params, sys_props;
  std::atomic<int> box_x{-1}, box_y{-1};

  std::vector<uint8_t> bs_in;  // decoder input not yet parsed into boxes (obj_lock)
  uint32_t bs_errors = 0;
  std::atomic<uint32_t> command_count{0};
  MediawareCommand last_command{};
};
Chip& chip();

// Memory helpers (take mem_lock). Physical offsets.
bool mem_write(uint32_t phys, const void* data, uint32_t length);
bool mem_read(uint32_t phys, void* data, uint32_t length);
// Codec address to physical offset; false when outside memory.
bool codec_to_phys(uint32_t address, uint32_t length, uint32_t* phys);
uint8_t* bitstream_ptr(uint32_t offset);

// Posts an event into the ring (queued behind the batch the host is reading).
void post_event(const MediawareEvent& e);

// The command interpreter (takes obj_lock).
void execute(MediawareCommand& cmd);
// TV compositor and synchroniser commands beyond the generic ones, their
// commit, and forgetting an object (obj_lock held).
int32_t tv_command(Object* o, MediawareCommand& cmd);
void tv_commit(Object* o);
void tv_forget(uint32_t id);
void tv_forget_all();
// Stops every encoder thread and forgets the objects.
void objects_shutdown();

// Encoder threads.
void encoder_start(Object* obj);       // obj_lock held
void encoder_stop_async(Object* obj);  // obj_lock held: asks the thread to end
void encoder_join(Object* obj);        // obj_lock NOT held
void encoder_wake(Object* obj);        // obj_lock held: a release or a take arrived
void encoder_reset(Object* obj);       // obj_lock held, after encoder_join
// Decoder objects (vchip_decoder.cpp).
void decoder_thread(uint32_t id, EncodeRun* run);
int32_t decoder_command(Object* o, MediawareCommand& cmd);  // obj_lock held
void decoder_release(Object* o);                            // obj_lock held: closes the sink

// A VPP chain, from the capture outward: each stage crops its source and
// scales the crop to its output size.
bool vpp_chain_running(uint32_t vpp);  // obj_lock held
struct VppStage {
  int src_w, src_h;
  Rect crop;
  int out_w, out_h;
  int divider = 1;    // NVPP: pictures of its source per picture it passes on
  int in_period = 0;  // LVPP: ticks per captured picture (0 = not set)
};
// Ticks between the pictures a chain delivers: the capture period times
// every NVPP's divider.
int chain_period(const std::vector<VppStage>& stages);
bool vpp_snapshot(uint32_t vpp, std::vector<VppStage>* stages);  // obj_lock held
// Where a capture rectangle lands in the chain's picture.
Rect map_rect(const std::vector<VppStage>& stages, const Rect& capture_rect);
// Renders the chain's picture of frame k (obj_lock not held).
void render_chain(const std::vector<VppStage>& stages, uint64_t frame, int64_t time_us, Picture& out,
                  Picture& scratch_a, Picture& scratch_b, int detail);

}  // namespace vchip
