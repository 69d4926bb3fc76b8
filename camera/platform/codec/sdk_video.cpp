// Video objects of the codec SDK: pre-processors, H.264 and JPEG encoders.
#include <cstdio>
#include <cstring>

#include "codec_sdk.h"
#include "sdk_internal.h"

namespace {

// Creates, configures, runs and destroys the codec's pre-processors, H.264 encoders and JPEG
// encoders, keeping a host-side object for each codec object. Settings are checked where a rule is
// known, packed into 32-bit words and sent through the object's head. Source and stream ids kept
// on the host change after the codec has accepted the command. Consumed bitstream blocks come back
// through the release calls, which gather them into batches and run under the registry lock.
// Creation therefore marks an encoder live and registers its event handler last, and destruction
// undoes both before the codec object and the memory go.
uint32_t profile_code(const char* name) {
  if (name && std::strcmp(name, "baseline") == 0) return CODEC_PROFILE_BASELINE;
  if (name && std::strcmp(name, "main") == 0) return CODEC_PROFILE_MAIN;
  return CODEC_PROFILE_HIGH;
}

// A null or unknown name falls back to frame coding without an error, unlike profile names, which
// the setters below reject.
uint32_t coding_code(const char* name) {
  if (!name) return CODEC_CODING_FRAME;
  if (std::strcmp(name, "field") == 0) return CODEC_CODING_FIELD;
  if (std::strcmp(name, "mbaff") == 0) return CODEC_CODING_MBAFF;
  if (std::strcmp(name, "paff") == 0) return CODEC_CODING_PAFF;
  return CODEC_CODING_FRAME;
}

// Needed because profile_code turns an unknown name into the high profile: a misspelt "mian" would
// be sent as high instead of being refused.
bool valid_profile(const char* name) {
  return name &&
         (std::strcmp(name, "baseline") == 0 || std::strcmp(name, "main") == 0 || std::strcmp(name, "high") == 0);
}

// Levels are written in tenths, so 41 stands for level 4.1. Both ends of the range, 10 and 51, are
// accepted.
bool level_ok(int level) {
  if (level >= 10 && level <= 51) return true;
  std::printf("You put a level of %d, it should be between 10 and 51\n", level);
  return false;
}

const CodecObjectHead* head(const AVCEncoder* e) { return e ? &e->head : nullptr; }
const CodecObjectHead* head(const JpegEncoder* e) { return e ? &e->head : nullptr; }
const CodecObjectHead* head(const VideoPreProcessor* v) { return v ? &v->head : nullptr; }

// Shared by the four preset calls, which differ in the preset number sent as the first word. The
// checks run from left to right, so the level message is printed just for a real encoder with a
// valid profile.
int preset(AVCEncoder* enc, uint32_t which, const char* profile, int level, uint32_t bitrate, int gop,
           const char* coding) {
  if (!enc || !valid_profile(profile) || !level_ok(level) || gop < 0) return -1;
  uint32_t a[6] = {which,   profile_code(profile),      static_cast<uint32_t>(level),
                   bitrate, static_cast<uint32_t>(gop), coding_code(coding)};
  return CodecObject_Command(head(enc), OP_AVC_CONFIG, a, 6);
}

int region_text(const CodecObjectHead* h, int region, const char* text, int length) {
  if (region < 0 || region >= CODEC_OVERLAY_REGIONS || length < 0) return -1;
  // A null text is treated as an empty one, whatever length came with it, so the packing loop
  // below gets a length of 0.
  if (!text) length = 0;
  // Text that is too long is cut, not refused.
  if (length > CODEC_OVERLAY_TEXT_MAX) length = CODEC_OVERLAY_TEXT_MAX;
  // Ten words: region, length and eight words of text, which have room for 32 bytes. The eight are
  // sent even for a short text.
  uint32_t a[10] = {static_cast<uint32_t>(region), static_cast<uint32_t>(length)};
  for (int w = 0; w < 8; ++w) a[2 + w] = codec_pack_text_word(text, length, w);
  return CodecObject_Command(h, OP_OVERLAY_TEXT, a, 10);
}

int region_param(const CodecObjectHead* h, int region, int param, int32_t value) {
  // Both indexes are checked as signed values, since a negative one would turn into a huge number
  // in the casts below.
  if (region < 0 || region >= CODEC_OVERLAY_REGIONS || param < 0 || param >= CODEC_OVERLAY_PARAMS) return -1;
  uint32_t a[3] = {static_cast<uint32_t>(region), static_cast<uint32_t>(param), static_cast<uint32_t>(value)};
  return CodecObject_Command(h, OP_OVERLAY_PARAM, a, 3);
}

// The batch rule shared by the encoder kinds: blocks are returned every
// `batch` consumed blocks with the offset of the last one.
int release_block(const CodecObjectHead* h, EncoderRelease& rel, uint32_t offset, uint32_t size) {
  // An empty block is reported as success and does not count towards the batch.
  if (!h || size == 0) return 0;
  uint32_t count = 0, last = 0;
  {
    std::lock_guard<std::mutex> lock(rel.lock);
    // With a batch of 4, the first three calls return 0 and send nothing; the fourth sends its own
    // offset with a count of 4. The codec is thus told about earlier blocks by count, which
    // requires blocks to be released in the order they were handed out.
    ++rel.consumed;
    rel.last_offset = offset;
    uint32_t batch = rel.batch.load();
    // A batch of 0 means that blocks are returned one by one.
    if (batch == 0) batch = 1;
    // The test is not for equality because the batch size can change between calls: with 5 blocks
    // waiting and the batch lowered from 8 to 4, the next call sends all 6.
    if (rel.consumed < batch) return 0;
    count = rel.consumed;
    last = rel.last_offset;
    // Copied and cleared under one lock, so no block is reported twice. The command itself is sent
    // after this lock is dropped.
    rel.consumed = 0;
  }
  rel.commands.fetch_add(1);
  uint32_t a[2] = {last, count};
  return CodecObject_Command(h, OP_RELEASE, a, 2);
}

}  // namespace

// ---- pre-processors -------------------------------------------------------------------

VideoPreProcessor* VPP_CreateLvpp(const SystemControl* sys, const char* name, int input_port, int width, int height) {
  auto* v = new VideoPreProcessor();
  uint32_t a[3] = {static_cast<uint32_t>(input_port), static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  // The head is filled in place by the create call. On failure the host object is deleted and the
  // caller gets null, so there is nothing to destroy.
  if (CodecObject_Create(sys, CODEC_KIND_LVPP, name, a, 3, &v->head) != 0) {
    delete v;
    return nullptr;
  }
  v->width = width;
  v->height = height;
  return v;
}

VideoPreProcessor* VPP_CreateNvpp(const SystemControl* sys, const char* name, const VideoPreProcessor* source,
                                  int width, int height) {
  auto* v = new VideoPreProcessor();
  // Id 0 stands for no source; VPP_SetSource can connect one later.
  uint32_t src = source ? source->head.object_id : 0;
  uint32_t a[3] = {src, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  if (CodecObject_Create(sys, CODEC_KIND_NVPP, name, a, 3, &v->head) != 0) {
    delete v;
    return nullptr;
  }
  v->width = width;
  v->height = height;
  v->source_id = src;
  return v;
}

int VPP_Setup(const VideoPreProcessor* vpp, int src_width, int src_height, int deinterlace, int mode, int block_w,
              int block_h) {
  // Zero sizes pass; negative ones are stopped before the cast makes them huge.
  if (src_width < 0 || src_height < 0) return -1;
  uint32_t a[6] = {static_cast<uint32_t>(src_width),   static_cast<uint32_t>(src_height),
                   static_cast<uint32_t>(deinterlace), static_cast<uint32_t>(mode),
                   static_cast<uint32_t>(block_w),     static_cast<uint32_t>(block_h)};
  return CodecObject_Command(head(vpp), OP_VPP_SETUP, a, 6);
}

int VPP_SetParam(const VideoPreProcessor* vpp, uint32_t id, int32_t value) {
  return CodecObject_SetParam(head(vpp), id, value);
}
int VPP_Commit(const VideoPreProcessor* vpp) { return CodecObject_Commit(head(vpp)); }

int VPP_SetSource(VideoPreProcessor* vpp, const VideoPreProcessor* source) {
  int rc = CodecObject_Connect(head(vpp), head(source));
  // The recorded id changes only after the codec has accepted the connection, so a failed switch
  // leaves the old source on record.
  if (rc >= 0 && vpp) vpp->source_id = source->head.object_id;
  return rc;
}

int VPP_Start(const VideoPreProcessor* vpp) { return CodecObject_Start(head(vpp)); }
int VPP_Stop(const VideoPreProcessor* vpp) { return CodecObject_Stop(head(vpp)); }
int VPP_Status(const VideoPreProcessor* vpp, int verbose) { return CodecObject_Status(head(vpp), verbose); }

void VPP_Destroy(const SystemControl* sys, VideoPreProcessor* vpp) {
  if (!vpp) return;
  // The codec object goes first, because the command to destroy it needs the head stored in the
  // memory freed next.
  CodecObject_Destroy(sys, &vpp->head);
  delete vpp;
}

// ---- H.264 encoder ----------------------------------------------------------------------

AVCEncoder* AVCEncoder_Create(const SystemControl* sys, const char* name, const VideoPreProcessor* vpp, int width,
                              int height, int ref_slots, uint32_t buffer_size, int units, WriteStreamer* writer,
                              int32_t stream_id, AVCEncoderEventHook hook, void* hook_owner) {
  // The new object belongs to the caller, who gives it back through AVCEncoder_Destroy. The writer
  // and the hook owner are kept as plain pointers and are not freed there.
  auto* e = new AVCEncoder();
  uint32_t vid = vpp ? vpp->head.object_id : 0;
  uint32_t a[6] = {
      vid,         static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(ref_slots),
      buffer_size, static_cast<uint32_t>(units)};
  if (CodecObject_Create(sys, CODEC_KIND_AVCENC, name, a, 6, &e->head) != 0) {
    delete e;
    return nullptr;
  }
  // These fields are filled in before the handler is registered below, because events carry this
  // object as their context and can arrive from then on.
  e->width = width;
  e->height = height;
  e->vpp_id = vid;
  e->writer = writer;
  e->stream_id = stream_id;
  e->event_hook = hook;
  e->hook_owner = hook_owner;
  // Held for the encoder's whole life and handed back in AVCEncoder_Destroy.
  e->burnin_bit = sdk_alloc_bit();
  // Until this call AVCEncoder_Release answers -1 for the object, so it must come before blocks
  // can reach the writer.
  sdk_live_add(e);
  CodecObject_SetStream(&e->head, stream_id, 8);
  // A zero result means no free handler slot. The encoder is still returned and accepts commands,
  // but its events have no handler.
  if (!sdk_register(e->head.mware, SDK_HANDLER_AVC, e, e->head.object_id)) {
    std::fprintf(stderr, "AVCEncoder: no room for the event handler of %s\n", e->head.name);
  }
  return e;
}

int AVCEncoder_SetConfigPreset1(AVCEncoder* enc, const char* profile, int level, uint32_t bitrate, int gop,
                                const char* coding) {
  // The preset number selects the set of values to fill; the other arguments follow the same rules
  // in all four calls.
  return preset(enc, 1, profile, level, bitrate, gop, coding);
}
int AVCEncoder_SetConfigPreset2(AVCEncoder* enc, const char* profile, int level, uint32_t bitrate, int gop,
                                const char* coding) {
  return preset(enc, 2, profile, level, bitrate, gop, coding);
}
int AVCEncoder_SetConfigPreset3(AVCEncoder* enc, const char* profile, int level, uint32_t bitrate, int gop,
                                const char* coding) {
  return preset(enc, 3, profile, level, bitrate, gop, coding);
}
int AVCEncoder_SetConfigPreset4(AVCEncoder* enc, const char* profile, int level, uint32_t bitrate, int gop,
                                const char* coding) {
  return preset(enc, 4, profile, level, bitrate, gop, coding);
}

int AVCEncoder_SetProfile(AVCEncoder* enc, const char* profile, int value) {
  if (!valid_profile(profile)) return -1;
  uint32_t a[2] = {profile_code(profile), static_cast<uint32_t>(value)};
  return CodecObject_Command(head(enc), OP_AVC_PROFILE, a, 2);
}

// Bitrate, profile and level travel in one command, so one result covers the three of them.
int AVCEncoder_SetRateLevel(AVCEncoder* enc, uint32_t bitrate, const char* profile, int level) {
  if (!enc || !valid_profile(profile) || !level_ok(level)) return -1;
  uint32_t a[3] = {bitrate, profile_code(profile), static_cast<uint32_t>(level)};
  return CodecObject_Command(head(enc), OP_AVC_RATE_LEVEL, a, 3);
}

int AVCEncoder_SetMode(AVCEncoder* enc, int mode) {
  uint32_t a[1] = {static_cast<uint32_t>(mode)};
  return CodecObject_Command(head(enc), OP_AVC_MODE, a, 1);
}

int AVCEncoder_SetParam(AVCEncoder* enc, uint32_t id, int32_t value) {
  return CodecObject_SetParam(head(enc), id, value);
}

int AVCEncoder_SetBitrate(AVCEncoder* enc, int rate_index, uint32_t bitrate) {
  uint32_t a[2] = {static_cast<uint32_t>(rate_index), bitrate};
  return CodecObject_Command(head(enc), OP_SET_BITRATE, a, 2);
}

int AVCEncoder_ApplyParams(AVCEncoder* enc) { return CodecObject_Apply(head(enc)); }
int AVCEncoder_Commit(AVCEncoder* enc) { return CodecObject_Commit(head(enc)); }

int AVCEncoder_SetSource(AVCEncoder* enc, const VideoPreProcessor* vpp) {
  int rc = CodecObject_Connect(head(enc), head(vpp));
  // Kept in step with the codec: a refused connection leaves the earlier pre-processor id in
  // place.
  if (rc >= 0 && enc) enc->vpp_id = vpp->head.object_id;
  return rc;
}

int AVCEncoder_SetOutput(AVCEncoder* enc, int32_t stream_id, uint32_t output_kind) {
  int rc = CodecObject_SetStream(head(enc), stream_id, output_kind);
  // Status prints this copy, so it changes only once the codec has taken the new stream.
  if (rc >= 0 && enc) enc->stream_id = stream_id;
  return rc;
}

int AVCEncoder_Start(AVCEncoder* enc) { return CodecObject_Start(head(enc)); }

namespace {
// Stopping is split into stages 0 to 3, one command each. The stages sent so far are not recorded
// here, so the caller runs the sequence and checks each result.
int stop_stage(AVCEncoder* enc, uint32_t stage) {
  uint32_t a[1] = {stage};
  return CodecObject_Command(head(enc), OP_STOP_STAGE, a, 1);
}
}  // namespace

int AVCEncoder_StopCoding(AVCEncoder* enc) { return stop_stage(enc, 0); }
int AVCEncoder_StopInput(AVCEncoder* enc) { return stop_stage(enc, 1); }
int AVCEncoder_StopOutput(AVCEncoder* enc) { return stop_stage(enc, 2); }
int AVCEncoder_StopFinish(AVCEncoder* enc) { return stop_stage(enc, 3); }
int AVCEncoder_Flush(AVCEncoder* enc) { return CodecObject_Flush(head(enc)); }
int AVCEncoder_RequestKeyFrame(AVCEncoder* enc) { return CodecObject_Command(head(enc), OP_KEYFRAME, nullptr, 0); }

int AVCEncoder_SetRegionParam(AVCEncoder* enc, int region, int param, int32_t value) {
  return region_param(head(enc), region, param, value);
}

int AVCEncoder_SetRegionText(AVCEncoder* enc, int region, const char* text, int length) {
  return region_text(head(enc), region, text, length);
}

int AVCEncoder_SetTimeOverlay(AVCEncoder* enc, int region, int on, int frame_rate, int x, int y, int style) {
  if (!enc || region < 0 || region >= CODEC_OVERLAY_REGIONS) return -1;
  uint32_t a[6] = {static_cast<uint32_t>(region), static_cast<uint32_t>(on != 0), static_cast<uint32_t>(frame_rate),
                   static_cast<uint32_t>(x),      static_cast<uint32_t>(y),       static_cast<uint32_t>(style)};
  int rc = CodecObject_Command(head(enc), OP_TIME_OVERLAY, a, 6);
  // The host's flag follows the codec's: if the command fails, the region keeps its earlier date
  // and time state.
  if (rc >= 0) enc->overlay[region].datetime.store(on != 0);
  return rc;
}

int AVCEncoder_SetPositionedText(AVCEncoder* enc, int region, int frame_rate, int x, int y, const char* text) {
  if (!enc || !text) return -1;
  int len = static_cast<int>(std::strlen(text));
  // The region is not checked here, since both helpers refuse a bad one. Parameters 4 and 5 carry
  // the position, 9 the frame rate and 10 the text length; the text goes last, when its placement
  // has been sent.
  int rc = region_param(head(enc), region, 0, 1);
  // The results are merged with OR, so one negative result makes the total negative. A failure
  // does not stop the remaining commands, and the exact code can be lost: -2 | -3 gives -1. Test
  // for below zero, not for a certain code.
  rc |= region_param(head(enc), region, 4, x);
  rc |= region_param(head(enc), region, 5, y);
  rc |= region_param(head(enc), region, 9, frame_rate);
  rc |= region_param(head(enc), region, 10, len);
  rc |= region_text(head(enc), region, text, len);
  return rc;
}

int AVCEncoder_SetOverlayMinuteMark(AVCEncoder* enc, int region, int option) {
  if (!enc || region < 0 || region >= CODEC_OVERLAY_REGIONS) return -1;
  // Kept on the host alone; no command is sent, so success here says nothing about the codec.
  enc->overlay[region].minute_mark.store(option);
  return 0;
}

int AVCEncoder_AddMotionRegion(AVCEncoder* enc, int region, int width, int height, int x, int y, int channel) {
  // Zero sizes and positions are allowed. The region index selects the slot that the remove and
  // parameter calls refer to later.
  if (region < 0 || region >= CODEC_MOTION_REGIONS || width < 0 || height < 0 || x < 0 || y < 0) return -1;
  uint32_t a[6] = {static_cast<uint32_t>(region), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                   static_cast<uint32_t>(x),      static_cast<uint32_t>(y),     static_cast<uint32_t>(channel)};
  return CodecObject_Command(head(enc), OP_MOTION_ADD, a, 6);
}

int AVCEncoder_RemoveMotionRegion(AVCEncoder* enc, int region) {
  if (region < 0 || region >= CODEC_MOTION_REGIONS) return -1;
  uint32_t a[1] = {static_cast<uint32_t>(region)};
  return CodecObject_Command(head(enc), OP_MOTION_REMOVE, a, 1);
}

int AVCEncoder_SetMotionRegionParam(AVCEncoder* enc, int region, int param, int32_t value) {
  // Three parameters exist, numbered 0 to 2.
  if (region < 0 || region >= CODEC_MOTION_REGIONS || param < 0 || param > 2) return -1;
  uint32_t a[3] = {static_cast<uint32_t>(region), static_cast<uint32_t>(param), static_cast<uint32_t>(value)};
  return CodecObject_Command(head(enc), OP_MOTION_PARAM, a, 3);
}

int AVCEncoder_SetMotionBoost(AVCEncoder* enc, int on, uint32_t high_bitrate, uint32_t normal_bitrate, int32_t high_p28,
                              int32_t normal_p28, int hold_seconds) {
  if (!enc || hold_seconds < 0) return -1;
  // No command is sent; these are stored for later use. The switch is stored last, so a thread
  // that sees boost turned on also sees the rates and hold time that were set with it.
  enc->high_bitrate.store(high_bitrate);
  enc->normal_bitrate.store(normal_bitrate);
  enc->high_p28.store(high_p28);
  enc->normal_p28.store(normal_p28);
  enc->boost_hold_s.store(hold_seconds);
  enc->boost_on.store(on != 0);
  return 0;
}

int AVCEncoder_SetQualityLog(AVCEncoder* enc, int enable, const char* file_name) {
  if (!enc) return -1;
  // Turning the log on needs a name that fits the buffer with its terminating zero, so the copy
  // below is not cut. Turning it off may pass null, which keeps the old name.
  if (enable && (!file_name || !*file_name || std::strlen(file_name) >= sizeof(enc->qlog_name))) return -1;
  {
    // The lock keeps another thread that takes it from reading a half-written name. The enable
    // flag is set after the name is complete.
    std::lock_guard<std::mutex> lock(enc->qlog_lock);
    if (file_name) std::snprintf(enc->qlog_name, sizeof(enc->qlog_name), "%s", file_name);
  }
  enc->qlog_enable.store(enable != 0);
  return 0;
}

int AVCEncoder_Release(AVCEncoder* enc, uint32_t offset, uint32_t size) {
  if (!enc) return -1;
  // The pointer is looked up as a plain address first and followed only if it is live, so a late
  // release of a destroyed encoder returns -1 without touching freed memory. The release command
  // runs under the registry lock, so a slow one holds up releases of other encoders too.
  return sdk_with_live(enc, [&] { return release_block(&enc->head, enc->release, offset, size); });
}

int AVCEncoder_Status(AVCEncoder* enc, int verbose) {
  uint32_t w[MWARE_CMD_RETVALS] = {};
  // Asks for the values without the shared printout, because this function prints its own text
  // with the host's interval statistics added.
  int rc = CodecObject_Status(head(enc), 0, w);
  if (rc >= 0 && verbose) {
    std::fprintf(stderr,
                 "AVCEncoder [%s id %u] stream %d state %d\n\tcoded %u, dropped %u, outstanding %u, bitrate %u\n"
                 "\tblock interval min/max/avg %d/%d/%d ms, last 2 s window %u bytes\n",
                 enc->head.name, enc->head.object_id, enc->stream_id, enc->state.load(), w[1], w[2], w[3], w[4],
                 enc->stats.min_interval, enc->stats.max_interval, enc->stats.avg_interval,
                 enc->stats.last_window_bytes.load());
  }
  return rc;
}

void AVCEncoder_Destroy(const SystemControl* sys, AVCEncoder* enc) {
  if (!enc) return;
  // Must come first: it waits for a release in progress and makes later ones return -1. Events are
  // cut off next, and only then do the codec object, the burn-in bit and the log file go, so
  // neither path can reach a half-destroyed encoder.
  sdk_live_remove(enc);
  sdk_unregister(enc->head.mware, SDK_HANDLER_AVC, enc->head.object_id);
  CodecObject_Destroy(sys, &enc->head);
  sdk_free_bit(enc->burnin_bit);
  if (enc->qlog) std::fclose(enc->qlog);
  delete enc;
}

// ---- JPEG encoder ------------------------------------------------------------------------

JpegEncoder* JpegEncoder_Create(const SystemControl* sys, const char* name, const VideoPreProcessor* vpp, int width,
                                int height, uint32_t buffer_size, WriteStreamer* writer, int32_t stream_id) {
  auto* e = new JpegEncoder();
  uint32_t vid = vpp ? vpp->head.object_id : 0;
  uint32_t a[4] = {vid, static_cast<uint32_t>(width), static_cast<uint32_t>(height), buffer_size};
  if (CodecObject_Create(sys, CODEC_KIND_JPEGENC, name, a, 4, &e->head) != 0) {
    delete e;
    return nullptr;
  }
  e->width = width;
  e->height = height;
  e->vpp_id = vid;
  e->writer = writer;
  e->stream_id = stream_id;
  // Same order as for the H.264 encoder: fields first, then live, then the event handler. A full
  // handler table is again reported but does not fail the creation.
  sdk_live_add(e);
  CodecObject_SetStream(&e->head, stream_id, 3);
  if (!sdk_register(e->head.mware, SDK_HANDLER_JPEG, e, e->head.object_id)) {
    std::fprintf(stderr, "JpegEncoder: no room for the event handler of %s\n", e->head.name);
  }
  return e;
}

int JpegEncoder_SetParam(JpegEncoder* enc, uint32_t id, int32_t value) {
  return CodecObject_SetParam(head(enc), id, value);
}
int JpegEncoder_Commit(JpegEncoder* enc) { return CodecObject_Commit(head(enc)); }
int JpegEncoder_ApplyParams(JpegEncoder* enc) { return CodecObject_Apply(head(enc)); }

int JpegEncoder_SetSource(JpegEncoder* enc, const VideoPreProcessor* vpp) {
  int rc = CodecObject_Connect(head(enc), head(vpp));
  // Changes only on success, so the id names the last pre-processor that was accepted.
  if (rc >= 0 && enc) enc->vpp_id = vpp->head.object_id;
  return rc;
}

int JpegEncoder_SetOutput(JpegEncoder* enc, int32_t stream_id, uint32_t output_kind) {
  int rc = CodecObject_SetStream(head(enc), stream_id, output_kind);
  if (rc >= 0 && enc) enc->stream_id = stream_id;
  return rc;
}

int JpegEncoder_SetQuality(JpegEncoder* enc, int quality) {
  // The quality is passed on unchecked; the codec's result is the one returned.
  uint32_t a[1] = {static_cast<uint32_t>(quality)};
  return CodecObject_Command(head(enc), OP_QUALITY, a, 1);
}

int JpegEncoder_SetRateControl(JpegEncoder* enc, uint32_t bitrate, int frame_rate, int mode) {
  uint32_t a[3] = {bitrate, static_cast<uint32_t>(frame_rate), static_cast<uint32_t>(mode)};
  return CodecObject_Command(head(enc), OP_RATE_CONTROL, a, 3);
}

int JpegEncoder_Start(JpegEncoder* enc) { return CodecObject_Start(head(enc)); }
int JpegEncoder_Stop(JpegEncoder* enc) { return CodecObject_Stop(head(enc)); }
int JpegEncoder_Flush(JpegEncoder* enc) { return CodecObject_Flush(head(enc)); }
int JpegEncoder_TakePicture(JpegEncoder* enc) { return CodecObject_Command(head(enc), OP_TAKE_PICTURE, nullptr, 0); }

int JpegEncoder_SetRegionParam(JpegEncoder* enc, int region, int param, int32_t value) {
  return region_param(head(enc), region, param, value);
}

int JpegEncoder_SetRegionText(JpegEncoder* enc, int region, const char* text, int length) {
  return region_text(head(enc), region, text, length);
}

int JpegEncoder_Release(JpegEncoder* enc, uint32_t offset, uint32_t size) {
  if (!enc) return -1;
  // Batching works as for H.264, but the counters belong to this encoder, so the two kinds do not
  // fill each other's batches.
  return sdk_with_live(enc, [&] { return release_block(&enc->head, enc->release, offset, size); });
}

int JpegEncoder_Status(JpegEncoder* enc, int verbose) { return CodecObject_Status(head(enc), verbose); }

void JpegEncoder_Destroy(const SystemControl* sys, JpegEncoder* enc) {
  if (!enc) return;
  // Releases are shut out before events, and both before the codec object and the memory, for the
  // same reasons as in AVCEncoder_Destroy.
  sdk_live_remove(enc);
  sdk_unregister(enc->head.mware, SDK_HANDLER_JPEG, enc->head.object_id);
  CodecObject_Destroy(sys, &enc->head);
  delete enc;
}
