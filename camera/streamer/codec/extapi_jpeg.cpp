// Stream 2 (Motion JPEG on NVPP 2) and the snapshot path (NVPP 3, fed by
// NVPP 2, with its own JPEG encoder).
#include "codec_sdk.h"
#include "extapi_internal.h"
#include "kandor.h"

// Both paths go through the same stages: a Set call configures the pre-processor and encoder and
// leaves state 2, a Run call binds the encoder to its pre-processor and starts both for state 5,
// and a Stop call ends in state 3. Set comes before Run, which uses the objects whose presence Set
// has checked. Return codes are ORed, so a sequence runs to its end and one negative code makes
// the result negative. A negative combined result in a Set or Run call ends in ea_fatal, which
// parks the calling thread.
#define EA_SRC "extapi_jpeg"

namespace {

ExtApiVideoConfig& V() { return g_extapi.video; }
ExtApiObjects& O() { return g_extapi.obj; }

// Inverts the setting: 0 passes 1 to the pre-processor and 1 passes 0. Values above 1 also give 0,
// where the subtraction would turn 2 into -1.
int nvpp_deinterlace() { return V().deinterlace > 1 ? 0 : 1 - V().deinterlace; }

// The pre-processor set-up both JPEG paths share.
int nvpp_params(VideoPreProcessor* nvpp, const ExtApiEncoderRecord& r, int w, int h, int divider, uint32_t enc_period,
                uint32_t out_period) {
  // The input size is the first window's for both paths, while w and h are the size put out. The
  // caller still has to commit.
  const EaRect& s1 = V().s1win;
  int rc = VPP_Setup(nvpp, s1.w, s1.h, nvpp_deinterlace(), 1, r.block_w, r.block_h);
  rc |= VPP_SetParam(nvpp, 50, 0);
  rc |= VPP_SetParam(nvpp, 7, w);
  rc |= VPP_SetParam(nvpp, 8, h);
  rc |= VPP_SetParam(nvpp, 3, 0);
  rc |= VPP_SetParam(nvpp, 4, 0);
  rc |= VPP_SetParam(nvpp, 23, 1);
  rc |= VPP_SetParam(nvpp, 24, 1);
  rc |= VPP_SetParam(nvpp, 110, divider);
  rc |= VPP_SetParam(nvpp, 94, static_cast<int32_t>(enc_period));
  rc |= VPP_SetParam(nvpp, 95, static_cast<int32_t>(out_period));
  return rc;
}

int jpeg_first_params(JpegEncoder* enc) {
  // Both callers send these on first set-up alone, so a later Set call does not repeat them.
  int rc = JpegEncoder_SetParam(enc, 1, 0);
  rc |= JpegEncoder_SetParam(enc, 4, 400);
  rc |= JpegEncoder_SetParam(enc, 2, -1);
  rc |= JpegEncoder_SetParam(enc, 3, 1);
  return rc;
}

}  // namespace

int ExtApi_SetMjpeg(int writer_mode, int channel) {
  ExtApiSysState& st = g_extapi.state;
  ExtApiVideoConfig& v = V();
  ExtApiObjects& o = O();
  int idx = ExtApi_GetVppEncIdx(EA_CODEC_MJPEG, channel);
  if (idx < 0) {
    EA_ERR("[EA]SetMjpeg Err\n");
    return -1;
  }
  v.mjpeg.nvpp_idx = static_cast<uint32_t>(idx);
  // With current channel 1 this gives 49, the number ExtApi_CreateVideoResource hands the encoder.
  uint32_t sid = g_extapi.net.current_channel + 48;
  if (!o.mjpeg_enc || !o.nvpp[idx]) {
    EA_ERR("[EA]SetMjpeg Err, size:%dx%d, streamID:%d, mjpgVppIdx:%d\n", v.mjpeg.w, v.mjpeg.h, static_cast<int>(sid),
           idx);
    return -1;
  }
  // Sampled before the set-up and tested after it, so a parked system is caught even when the
  // codec calls succeed.
  int last = ea_sys();
  ExtApiEncoderRecord& r = v.nvpp[idx];
  // The fallback also keeps the division below from dividing by zero; a time base of 90000 at 30
  // frames gives a period of 3000.
  uint32_t input = st.input_fps ? st.input_fps : 30;
  v.mjpeg.frame_rate = static_cast<uint8_t>(input);
  v.mjpeg.stream_id = sid;
  r.codec_type = EA_CODEC_MJPEG;
  r.frame_rate = static_cast<uint8_t>(input);
  r.frame_period = v.time_base / input;
  r.stream_id = sid;
  r.writer_mode = v.mjpeg.writer_mode;
  // Both helpers take the record, so its rate, period and stored writer mode must be filled in
  // first; the caller's mode goes in after the commit.
  int div = ea_nvpp_divider(&r);
  r.divider = static_cast<uint8_t>(div);
  r.out_period = ea_nvpp_out_period(&r, div);
  r.out_w = v.mjpeg.w;
  r.out_h = v.mjpeg.h;
  int rc = nvpp_params(o.nvpp[idx], r, v.mjpeg.w, v.mjpeg.h, div, r.frame_period, r.out_period);
  rc |= VPP_Commit(o.nvpp[idx]);
  r.writer_mode = static_cast<uint32_t>(writer_mode);
  // A stopped record is in state 3, so setting it again keeps its source and output and renews
  // just the size, rate and quality.
  if (r.object_state < 2) {
    rc |= VPP_SetSource(o.nvpp[idx], o.lvpp);
    rc |= jpeg_first_params(o.mjpeg_enc);
    rc |= JpegEncoder_Commit(o.mjpeg_enc);
    r.pending &= static_cast<uint8_t>(~EA_PEND_MJPEG);
    rc |= JpegEncoder_SetOutput(o.mjpeg_enc, static_cast<int32_t>(sid), 3);
  }
  rc |= JpegEncoder_SetQuality(o.mjpeg_enc, static_cast<int>(v.mjpeg.quality));
  // The index lookup ignores the channel for this codec, so an out-of-range channel gets this far
  // and must not index the table.
  if (channel >= 0 && channel < EA_CHANNELS) {
    ExtApiStreamEntry& e = g_extapi.net.entry[channel];
    e.enc_idx = static_cast<uint8_t>(idx);
    e.kind = EA_KIND_NVPP;
    e.state = 2;
    e.codec = EA_CODEC_MJPEG;
  }
  r.object_state = 2;
  ea_set(EA_ST_MJPEG, 2);
  if (rc < 0 || last == 2) {
    ea_fatal(last, nullptr, 0, false, rc);
    return -1;
  }
  ea_set(EA_ST_SYSTEM, 5);
  return channel;
}

int ExtApi_RunMjpeg(int channel) {
  ExtApiObjects& o = O();
  ExtApiVideoConfig& v = V();
  int idx = EA_IDX_MJPEG;
  ExtApiEncoderRecord& r = v.nvpp[idx];
  int rc = JpegEncoder_SetSource(o.mjpeg_enc, o.nvpp[idx]);
  // Without a writer the encoder still runs into the write streamer.
  ExtApi_OpenWriteStreamer(&r, 0, channel);
  // The encoder starts first, so it is already running when the pre-processor begins to deliver
  // pictures.
  rc |= JpegEncoder_Start(o.mjpeg_enc);
  rc |= VPP_Start(o.nvpp[idx]);
  r.object_state = 5;
  if (channel >= 0 && channel < EA_CHANNELS) g_extapi.net.entry[channel].state = 5;
  ea_set(EA_ST_MJPEG, 5);
  int last = ea_sys();
  if (rc >= 0 && last != 2) {
    ea_set(EA_ST_SYSTEM, 9);
    return rc;
  }
  ea_fatal(last, "mjpegState", ea_get(EA_ST_MJPEG), false, rc);
  return rc < 0 ? rc : -1;
}

int ExtApi_StopMjpeg(int channel) {
  ExtApiObjects& o = O();
  ExtApiEncoderRecord& r = V().nvpp[EA_IDX_MJPEG];
  r.object_state = 3;
  int rc = JpegEncoder_Stop(o.mjpeg_enc);
  rc |= VPP_Stop(o.nvpp[EA_IDX_MJPEG]);
  // Flushing follows both stops, so that no new picture comes in behind it.
  rc |= JpegEncoder_Flush(o.mjpeg_enc);
  if (channel >= 0 && channel < EA_CHANNELS) g_extapi.net.entry[channel].state = 3;
  ea_set(EA_ST_MJPEG, 3);
  int last = ea_sys();
  if (rc >= 0 && last != 2) {
    ea_set(EA_ST_SYSTEM, 7);
    return rc;
  }
  ea_fatal(last, nullptr, 0, false, rc);
  return rc < 0 ? rc : -1;
}

// Keeps the order of ExtApi_SetMjpeg, but decides on first set-up by EA_ST_SNAPSHOT, stores the
// writer mode for the next call and writes no stream table entry.
int ExtApi_SetSnapshot(int writer_mode, int channel) {
  ExtApiSysState& st = g_extapi.state;
  ExtApiVideoConfig& v = V();
  ExtApiObjects& o = O();
  int idx = ExtApi_GetVppEncIdx(EA_CODEC_JPEG, channel);
  if (idx < 0) {
    EA_ERR("[EA]SetSnapshot Err\n");
    return -1;
  }
  uint32_t sid = g_extapi.net.current_channel + 32;
  if (!o.snap_enc || !o.nvpp[idx]) {
    EA_ERR("[EA]SetSnapshot Err, size:%dx%d, streamID:%d, jpgVppIdx:%d\n", v.snap.w, v.snap.h, static_cast<int>(sid),
           idx);
    return -1;
  }
  int last = ea_sys();
  ExtApiEncoderRecord& r = v.nvpp[idx];
  uint32_t input = st.input_fps ? st.input_fps : 30;
  v.snap.stream_id = sid;
  r.codec_type = EA_CODEC_JPEG;
  r.frame_rate = static_cast<uint8_t>(input);
  r.frame_period = v.time_base / input;
  r.stream_id = sid;
  r.writer_mode = v.snap.writer_mode;
  // The Motion JPEG rate is 0 until ExtApi_SetMjpeg or the defaults store one; below 3 the divider
  // is 1, and a rate of 30 gives 3.
  int div = v.mjpeg.frame_rate < 3 ? 1 : 3;
  r.divider = static_cast<uint8_t>(div);
  r.out_period = r.frame_period;
  r.out_w = v.snap.w;
  r.out_h = v.snap.h;
  int rc = nvpp_params(o.nvpp[idx], r, v.snap.w, v.snap.h, div, r.frame_period, r.out_period);
  rc |= VPP_Commit(o.nvpp[idx]);
  r.writer_mode = static_cast<uint32_t>(writer_mode);
  v.snap.writer_mode = static_cast<uint32_t>(writer_mode);
  // Kept in a variable because the source has to be set before the commit and the output after it.
  bool first = ea_get(EA_ST_SNAPSHOT) < 2;
  if (first) {
    // Snapshots are cut from the Motion JPEG picture when there is one.
    VideoPreProcessor* src = o.nvpp[EA_IDX_MJPEG] ? o.nvpp[EA_IDX_MJPEG] : o.lvpp;
    rc |= VPP_SetSource(o.nvpp[idx], src);
    rc |= jpeg_first_params(o.snap_enc);
  }
  rc |= JpegEncoder_Commit(o.snap_enc);
  v.snap.pending &= static_cast<uint8_t>(~EA_PEND_PREPROC);
  if (first) rc |= JpegEncoder_SetOutput(o.snap_enc, static_cast<int32_t>(sid), 3);
  rc |= JpegEncoder_SetQuality(o.snap_enc, static_cast<int>(v.snap.quality));
  r.object_state = 2;
  ea_set(EA_ST_SNAPSHOT, 2);
  if (rc < 0 || last == 2) {
    ea_fatal(last, nullptr, 0, false, rc);
    return -1;
  }
  ea_set(EA_ST_SYSTEM, 5);
  return 0;
}

int ExtApi_RunSnapshot() {
  ExtApiObjects& o = O();
  ExtApiVideoConfig& v = V();
  VideoPreProcessor* nvpp = o.nvpp[EA_IDX_SNAPSHOT];
  int rc = JpegEncoder_SetSource(o.snap_enc, nvpp);
  rc |= JpegEncoder_Start(o.snap_enc);
  rc |= VPP_Start(nvpp);
  // The state reaches 5 on success alone, and ExtApi_TakeSnapshot refuses anything lower.
  if (rc >= 0) {
    v.nvpp[EA_IDX_SNAPSHOT].object_state = 5;
    v.snap.nvpp_in_use = 1;
    ea_set(EA_ST_SNAPSHOT, 5);
    return rc;
  }
  ea_fatal(ea_sys(), nullptr, 0, false, rc);
  return rc;
}

int ExtApi_StopSnapshot() {
  ExtApiObjects& o = O();
  ExtApiVideoConfig& v = V();
  v.nvpp[EA_IDX_SNAPSHOT].object_state = 3;
  int rc = 0;
  // Set by a successful run and cleared here, so a repeated stop leaves the pre-processor alone.
  if (v.snap.nvpp_in_use) {
    rc |= VPP_Stop(o.nvpp[EA_IDX_SNAPSHOT]);
    v.snap.nvpp_in_use = 0;
  }
  rc |= JpegEncoder_Stop(o.snap_enc);
  ea_set(EA_ST_SNAPSHOT, 3);
  rc |= JpegEncoder_Flush(o.snap_enc);
  // Holds the calling thread for half a second after the flush.
  host_sleep_us(500000);
  return rc;
}

int ExtApi_TakeSnapshot() {
  ExtApiVideoConfig& v = V();
  int state = ea_get(EA_ST_SNAPSHOT);
  // State 5 is running and 6 means a picture was already requested; both pass, while the 3 left by
  // a stop does not.
  if (state < 5 || g_extapi.state.snapshot_source != 2) {
    EA_ERR("[EA]TakeSnapshot Not Available!, state(%d) \n", state);
    return -4;
  }
  // The counter halts at its maximum instead of wrapping to 0; requests then fail until the video
  // record is cleared, as ExtApi_SysReset does.
  if (v.snap.count == 0xffffffffu) {
    EA_ERR("[EA]TakeSnapshot Err, Cnt MAX!\n");
    return -1;
  }
  int rc = JpegEncoder_TakePicture(O().snap_enc);
  ea_set(EA_ST_SNAPSHOT, 6);
  v.snap.count += 1;
  return rc;
}
