// Audio samples of the RTP reader (AAC, G.711, G.726) and the audio files
// that the G.711 path plays in place of the network audio.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "camlog.h"
#include "kandor_host.h"
#include "qbox.h"
#include "rtpreader_internal.h"

namespace {

constexpr uint32_t kHeader = QBOX_HEADER_V1;
constexpr uint32_t kFileChunk = 256;
constexpr uint32_t kFileStart = 100;

// ---- audio files ---------------------------------------------------------

struct AudioFile {
  char path[256];
  uint32_t start;
  uint32_t end;
  uint32_t pos;
  int active;
};

// Armed by the codec command thread, played by the read streamer's thread.
std::mutex g_fileLock;
AudioFile g_files[2];  // 0 one-shot, 1 repeating

// Reads the next chunk of the armed file (the one-shot first). 1 with bytes,
// 0 when no file is armed, -1 when the file cannot be read.
int file_chunk(uint8_t* out, uint32_t* length) {
  std::lock_guard<std::mutex> lock(g_fileLock);
  AudioFile* f = g_files[0].active ? &g_files[0] : g_files[1].active ? &g_files[1] : nullptr;
  if (!f) return 0;
  FILE* fp = std::fopen(host_path(f->path).c_str(), "rb");
  if (!fp) {
    CAM_ERR(RTPR_TAG, RTPR_SRC, "failed to open file[%s]\n", f->path);
    f->active = 0;
    return -1;
  }
  uint32_t want = f->end - f->pos < kFileChunk ? f->end - f->pos : kFileChunk;
  size_t got = 0;
  if (std::fseek(fp, static_cast<long>(f->pos), SEEK_SET) == 0) got = std::fread(out, 1, want, fp);
  std::fclose(fp);
  f->pos += static_cast<uint32_t>(got);
  // A file shorter than its header says ends where its bytes end.
  bool at_end = f->pos >= f->end || got < want;
  if (at_end) {
    if (f == &g_files[0])
      f->active = 0;
    else
      f->pos = f->start;
  }
  *length = static_cast<uint32_t>(got);
  return got > 0 ? 1 : (at_end && f == &g_files[1] ? 0 : -1);
}

// ---- samples -------------------------------------------------------------

struct AudioKind {
  int codec;        // client codec type
  uint32_t offset;  // start of the codec bytes in the sample buffer
  uint32_t skip;    // bytes dropped at the start of each payload
  uint32_t gap;     // zero bytes written before each payload
};

bool audio_next(RtpReader* r, int codec, RTPStreamData** p, bool* lost) {
  *lost = false;
  if (!rtpr_take(r, codec, p)) return false;
  r->audio_packets += 1;
  uint16_t seq = (*p)->header->sequence_number;
  if (r->audio_seq_started && seq != static_cast<uint16_t>(r->audio_last_seq + 1)) {
    std::fprintf(stderr, "RTPINFO: Audio Packet loss found in RTP Reader \n");
    *lost = true;
  }
  r->audio_seq_started = 1;
  r->audio_last_seq = seq;
  return true;
}

// 90-kHz time of an RTP time stamp.
uint32_t audio_time(RtpReader* r, uint32_t ts) {
  if (r->raw_valid && ts < r->last_raw_ts && r->last_raw_ts - ts > 0x80000000u) r->raw_wraps += 1;
  r->last_raw_ts = ts;
  r->raw_valid = 1;
  uint64_t raw = (uint64_t(r->raw_wraps) << 32) | ts;
  uint64_t div = r->clock_rate >= 1000 ? uint64_t(r->clock_rate / 1000) : 1;
  return static_cast<uint32_t>(raw * 90 / div);
}

// Gathers packets into the sample area up to the marker. A packet with a
// different time ends the run and starts the next one. 1 with a run, 0 none.
int gather(RtpReader* r, const AudioKind& k, RtpAudioRun* run) {
  uint8_t* area = r->audio_buf + k.offset;
  const uint32_t cap = RTPR_AUDIO_BUFFER - k.offset;
  if (!run->open) {
    run->length = 0;
    run->loss = 0;
    run->open = 1;
    if (r->have_carry) {
      std::memcpy(area, r->carry, r->carry_length);
      run->length = r->carry_length;
      run->time = r->carry_time;
      run->loss = r->carry_loss;
      r->have_carry = 0;
      if (r->carry_marker) {
        run->open = 0;
        return 1;
      }
    }
  }
  for (;;) {
    RTPStreamData* p = nullptr;
    bool lost = false;
    if (!audio_next(r, k.codec, &p, &lost)) return 0;
    uint32_t t = audio_time(r, p->header->timestamp);
    uint32_t skip = k.skip;
    if (k.codec == RTSPC_CODEC_AAC && p->payload_length >= 2) {
      // AU-headers-length in bits, then the AU headers.
      uint32_t bits = (uint32_t(p->payload[0]) << 8) | p->payload[1];
      skip = 2 + (bits + 7) / 8;
    }
    uint32_t n = p->payload_length > static_cast<int32_t>(skip) ? uint32_t(p->payload_length) - skip : 0;
    uint32_t unit = k.gap + n;
    bool marker = p->header->marker != 0;
    if (unit > cap) {
      CAM_ERR(RTPR_TAG, RTPR_SRC, "Audio packet of %u bytes dropped\n", unit);
      rtpr_release(r, p, k.codec);
      continue;
    }
    bool other_time = run->length > 0 && t != run->time;
    if (other_time || run->length + unit > cap) {
      if (other_time) std::fprintf(stderr, "RTPINFO: Audio Marker Bit packet lost \n");
      std::memset(r->carry, 0, k.gap);
      std::memcpy(r->carry + k.gap, p->payload + skip, n);
      r->carry_length = unit;
      r->carry_time = t;
      r->carry_loss = lost ? QBOX_SAMPLE_LOSS : 0;
      r->carry_marker = marker;
      r->carry_order = p->order_time;
      r->have_carry = 1;
      rtpr_release(r, p, k.codec);
      run->open = 0;
      return 1;
    }
    std::memset(area + run->length, 0, k.gap);
    std::memcpy(area + run->length + k.gap, p->payload + skip, n);
    run->length += unit;
    run->time = t;
    if (lost) run->loss |= QBOX_SAMPLE_LOSS;
    rtpr_release(r, p, k.codec);
    if (marker) {
      run->open = 0;
      return 1;
    }
  }
}

uint64_t sample_cts(RtpReader* r, uint32_t time) {
  if (r->audio_time_valid && time < r->audio_time) r->audio_high += 1;
  r->audio_time = time;
  r->audio_time_valid = 1;
  return (uint64_t(r->audio_high) << 32) | time;
}

uint32_t finish_box(RtpReader* r, uint32_t sample_size, uint16_t type, uint32_t flags, uint64_t cts) {
  uint32_t box = QBox_WriteHeaderV1(r->audio_buf, sample_size, type, static_cast<uint16_t>(r->audio_id), flags, cts);
  std::memset(r->audio_buf + kHeader + sample_size, 0, box - kHeader - sample_size);
  return box;
}

void qmed_header(uint8_t* q, uint32_t size, uint32_t major, uint32_t minor) {
  std::memset(q, 0, 20);
  Qmed_SetBoxSize(q, size);
  Qmed_SetBoxType(q);
  Qmed_SetVersionFlags(q, 0, 0);
  Qmed_SetMajorMediaType(q, major);
  Qmed_SetMinorMediaType(q, minor);
}

// G.711 and G.726 share everything but the qmed box.
int output_g7xx(RtpReader* r, uint32_t* size, bool g726) {
  const uint32_t qsize = g726 ? Qmed_GetG726Size(0) : Qmed_GetG711Size(0);
  const uint32_t offset = kHeader + qsize;
  int codec = g726 ? RTSPC_CODEC_G726 : (r->audio_codec == RTPR_AUDIO_G711A ? RTSPC_CODEC_PCMA : RTSPC_CODEC_PCMU);
  uint32_t length = 0, loss = 0, time = 0;
  RtpAudioRun& run = r->run;
  if (!g726 && rtpReaderAudioFileArmed()) {
    // The file replaces the network audio: received packets are let go.
    RTPStreamData* p = nullptr;
    for (int i = 0; i < 64 && rtpr_take(r, codec, &p); ++i) rtpr_release(r, p, codec);
    run = RtpAudioRun{};
    r->have_carry = 0;
    int rc = file_chunk(r->audio_buf + offset, &length);
    if (rc <= 0) return 0;
    int clock = r->clock_rate > 0 ? r->clock_rate : 8000;
    time = r->audio_time + static_cast<uint32_t>(uint64_t(length) * 90000 / uint64_t(clock));
  } else {
    AudioKind k{codec, offset, 0, 0};
    if (!gather(r, k, &run)) return 0;
    length = run.length;
    loss = run.loss;
    time = run.time;
  }
  uint8_t* q = r->audio_buf + kHeader;
  if (g726) {
    qmed_header(q, qsize, QMED_MAJOR_G726, 0);
    Qmed_SetPayloadWord(q, 0, 0);
    QmedG726_SetBitRate(q, static_cast<uint32_t>(r->bit_rate));
    QmedG726_SetPayloadWord2(q, 256);
    QmedG726_SetSampleSize(q, 16);
  } else {
    qmed_header(q, qsize, QMED_MAJOR_G711,
                r->audio_codec == RTPR_AUDIO_G711A ? QMED_MINOR_G711_ALAW : QMED_MINOR_G711_ULAW);
    Qmed_SetPayloadWord(q, 0, 0);
    QmedG711_SetDataSize(q, length);
    QmedG711_SetSampleSize(q, 16);
  }
  uint32_t flags = QBOX_SAMPLE_QMED | 6 | (loss ? QBOX_SAMPLE_LOSS : 0);
  *size = finish_box(r, qsize + length, g726 ? QBOX_STREAM_G726 : QBOX_STREAM_G711, flags, sample_cts(r, time));
  return 1;
}

}  // namespace

int64_t rtpr_audio_pending_time(RtpReader* r) {
  if (rtpReaderAudioFileArmed()) return 1;
  // A carried packet alone makes a sample only when it ended its run itself;
  // otherwise the next packet decides.
  if (r->have_carry && r->carry_marker) return r->carry_order ? r->carry_order : 1;
  static const int kCodec[] = {RTSPC_CODEC_AAC, RTSPC_CODEC_PCMA, RTSPC_CODEC_PCMU, 0, RTSPC_CODEC_G726};
  if (r->audio_codec < RTPR_AUDIO_AAC || r->audio_codec > RTPR_AUDIO_G726) return 0;
  return RTPClientGetStreamPktCount(r->client, kCodec[r->audio_codec - RTPR_AUDIO_AAC]);
}

int OutputAACAudioData(RtpReader* r, uint32_t* size) {
  const uint32_t qsize = Qmed_GetAACSize(0);  // 40
  uint8_t* q = r->audio_buf + kHeader;
  auto qmed = [&]() {
    // The box size also covers the configuration bytes and the first two
    // bytes that follow them.
    qmed_header(q, qsize + 4, QMED_MAJOR_AAC, 0);
    Qmed_SetPayloadWord(q, 0, 0);
    QmedAAC_SetSampleRate(q, static_cast<uint32_t>(r->clock_rate));
    QmedAAC_SetChannels(q, static_cast<uint32_t>(r->channels));
    QmedAAC_SetSampleSize(q, 16);
    QmedAAC_SetConfigSize(q, 2);
    q[qsize] = r->aac_bytes[0];
    q[qsize + 1] = r->aac_bytes[1];
  };
  if (!r->config_sent) {
    qmed();
    uint8_t* d = q + qsize + 2;
    d[0] = 0, d[1] = 0, d[2] = r->aac_bytes[0], d[3] = r->aac_bytes[1];
    *size = finish_box(r, qsize + 6, QBOX_STREAM_AAC, QBOX_SAMPLE_QMED | 1, 0);
    r->config_sent = 1;
    return 1;
  }
  AudioKind k{RTSPC_CODEC_AAC, kHeader + qsize + 2, 4, 2};
  RtpAudioRun& run = r->run;
  if (!gather(r, k, &run)) return 0;
  qmed();
  uint32_t flags = QBOX_SAMPLE_QMED | 6 | run.loss;
  *size = finish_box(r, qsize + 2 + run.length, QBOX_STREAM_AAC, flags, sample_cts(r, run.time));
  return 1;
}

int OutputG711AudioData(RtpReader* r, uint32_t* size) { return output_g7xx(r, size, false); }
int OutputG726AudioData(RtpReader* r, uint32_t* size) { return output_g7xx(r, size, true); }

int rtpReaderAudioFileArmed() {
  std::lock_guard<std::mutex> lock(g_fileLock);
  return g_files[0].active || g_files[1].active;
}

void rtpReaderLoadAudioFile(const char* path, int repeat) {
  {
    std::lock_guard<std::mutex> lock(g_fileLock);
    AudioFile& f = g_files[repeat ? 1 : 0];
    std::snprintf(f.path, sizeof(f.path), "%s", path ? path : "");
    if (!f.path[0]) return;
    FILE* fp = std::fopen(host_path(f.path).c_str(), "rb");
    if (!fp) return;
    uint8_t head[100];
    size_t got = std::fread(head, 1, sizeof(head), fp);
    std::fclose(fp);
    if (got < sizeof(head)) return;
    uint32_t total =
        uint32_t(head[36]) | (uint32_t(head[37]) << 8) | (uint32_t(head[38]) << 16) | (uint32_t(head[39]) << 24);
    if (total <= kFileStart) {
      f.active = 0;
      return;
    }
    f.start = kFileStart;
    f.pos = kFileStart;
    f.end = total;
    f.active = 1;
    if (repeat) g_files[0].active = 0;
  }
  RTPClientWakeWaiter();
}

void rtpReaderStopAudioFiles() {
  std::lock_guard<std::mutex> lock(g_fileLock);
  g_files[0].active = 0;
  g_files[1].active = 0;
}
