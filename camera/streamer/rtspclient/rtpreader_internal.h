// Record and sample builders of the RTP reader; only its sources and tests
// include this header.
#pragma once
#include <cstdint>

#include "rtpreader.h"
#include "rtsp_client.h"

#define RTPR_TAG "MGAPP"
#define RTPR_SRC "rtpreader"

struct RtpReaderPacket {
  RTPStreamData* p = nullptr;
  int codec = 0;
};

// An audio sample being gathered (kept across calls).
struct RtpAudioRun {
  uint32_t length = 0;
  uint32_t time = 0;
  uint32_t loss = 0;
  int open = 0;
};

struct RtpReader {
  // Open settings.
  char data_proto[8] = "UDP";
  char server[16] = {};
  char session[64] = "test";
  int port = 554;
  RTSPClientHandle client = 0;
  int stream_count = 0;
  int tlt = 150, tlo = 200, tlu = 100;
  int client_port = 0;
  int foreign = 0;
  uint16_t video_pt = 0, audio_pt = 0;
  uint8_t max_retry = 0;
  int video_buffer_size = 5120;
  int audio_buffer_size = 102400;
  int audio_clock_setting = 0, audio_channels_setting = 0, audio_bitrate_setting = 0;
  int connected_here = 0;  // this handle set g_rtpReaderConnected
  // With video and audio, a builder must not wait for packets of its kind
  // while the other kind has some: takes then only use what is queued.
  int no_wait = 0;

  // Video.
  int video_id = -1;
  int video_codec = RTPR_CODEC_NONE;
  int ps_sent = 0;
  int ps_seen = 0;
  uint32_t prefix_size = 0;
  uint8_t* prefix = nullptr;  // parameter-set prefix of the first H.264 sample
  uint32_t video_high = 0;    // composition-time high word
  int near_wrap = 0;
  uint8_t* video_buf = nullptr;
  uint32_t video_size = 0;  // sample bytes after the QBox header
  int video_building = 0;
  uint32_t video_flags = 0;
  uint32_t loss_pending = 0;
  uint32_t video_ts = 0;
  int video_has_unit = 0;
  int64_t nal_open = -1;  // offset of the length word of a fragmented unit
  uint16_t video_last_seq = 0;
  int video_seq_started = 0;
  uint32_t prev_au_ts = 0;
  int prev_au_valid = 0;
  int wrap_pending = 0;
  uint32_t wrap_pending_ts = 0;
  int wrap_frames = 0;
  int mjpeg_synced = 0;
  int mjpeg_in_frame = 0;
  RtpReaderPacket video_carry;  // packet of the next access unit

  // Audio.
  int audio_id = -1;
  int audio_codec = RTPR_CODEC_NONE;
  int config_sent = 0;
  uint32_t audio_high = 0;
  uint8_t* audio_buf = nullptr;
  char* aac_config = nullptr;
  uint8_t aac_bytes[2] = {};
  int channels = 0;
  int clock_rate = 0;
  int bit_rate = 0;
  uint16_t audio_last_seq = 0;
  int audio_seq_started = 0;
  uint32_t audio_time = 0;  // 90-kHz time of the previous packet
  int audio_time_valid = 0;
  uint32_t last_raw_ts = 0;
  uint32_t raw_wraps = 0;
  int raw_valid = 0;
  // Payload of the packet that ended the previous sample and starts the next.
  uint8_t carry[RTPR_AUDIO_BUFFER] = {};
  uint32_t carry_length = 0;
  uint32_t carry_time = 0;
  uint32_t carry_loss = 0;
  int carry_marker = 0;
  int64_t carry_order = 0;
  int have_carry = 0;
  RtpAudioRun run;

  // Transport stream.
  int ts_mode = 0;
  uint32_t ts_size = 0;
  uint16_t ts_last_seq = 0;
  uint32_t ts_last_ts = 0;
  int ts_started = 0;

  // Packet counts for the status print.
  uint32_t video_packets = 0, audio_packets = 0, ts_packets = 0;
};

// Sample builders: 1 with a sample in the buffer (*size its QBox size), 0
// without (state kept for the next call).
int OutputH264VideoData(RtpReader* r, uint32_t* size);
int OutputMJPEGVideoData(RtpReader* r, uint32_t* size);
int OutputTSData(RtpReader* r, uint32_t* size);
int OutputAACAudioData(RtpReader* r, uint32_t* size);
int OutputG711AudioData(RtpReader* r, uint32_t* size);
int OutputG726AudioData(RtpReader* r, uint32_t* size);
// Order time of the next audio / video packet (carried or queued), 0 none.
int64_t rtpr_audio_pending_time(RtpReader* r);
int64_t rtpr_video_pending_time(RtpReader* r);

// Takes the next packet of a codec; false when none.
bool rtpr_take(RtpReader* r, int codec, RTPStreamData** p);
void rtpr_release(RtpReader* r, RTPStreamData* p, int codec);
// Codecs, parameter sets and audio settings from the session description:
// 0, or -1 for a description the reader cannot play.
int rtpr_learn_codecs(RtpReader* r);
// Parses the open text into the record; 0, or -1 for a value that ends the
// open.
int parseClientCommandArgs(RtpReader* r, const char* text);
// RFC 2435 tables scaled for a Q value (1..127), in the zigzag order of DQT.
void rtpr_jpeg_tables(int q, uint8_t luma[64], uint8_t chroma[64]);
// Builds the JPEG header of a frame into out (at least 1024 bytes); its size.
uint32_t rtpr_jpeg_header(uint8_t* out, int type, int width, int height, const uint8_t* luma, const uint8_t* chroma,
                          int restart_interval);
