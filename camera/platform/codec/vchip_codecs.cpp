// The chip's coding engines: H.264 through libx264, baseline JPEG through the
// mjpeg encoder, G.711 by table-free companding.
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "vchip_internal.h"

namespace vchip {

namespace {

// Copies row by row because the frame's line stride (linesize) may be wider than the picture,
// while the planes of Picture are packed with no padding between rows.
void copy_planes(const Picture& pic, AVFrame* f) {
  for (int row = 0; row < pic.height; ++row)
    std::memcpy(f->data[0] + static_cast<size_t>(row) * f->linesize[0], &pic.y[static_cast<size_t>(row) * pic.width],
                pic.width);
  for (int row = 0; row < pic.ch(); ++row) {
    std::memcpy(f->data[1] + static_cast<size_t>(row) * f->linesize[1], &pic.u[static_cast<size_t>(row) * pic.cw()],
                pic.cw());
    std::memcpy(f->data[2] + static_cast<size_t>(row) * f->linesize[2], &pic.v[static_cast<size_t>(row) * pic.cw()],
                pic.cw());
  }
}

const char* profile_name(uint32_t p) {
  return p == CODEC_PROFILE_BASELINE ? "baseline" : p == CODEC_PROFILE_MAIN ? "main" : "high";
}

// Annex B to 4-byte length prefixes; access-unit delimiters and SEI are left
// out so that a key frame starts with its SPS.
void annexb_to_length(const uint8_t* p, int n, std::vector<uint8_t>& out) {
  int i = 0;
  // Returns the length of the start code at k (3 or 4 bytes), or 0 when there is none. The bounds
  // tests come first, so probing near the end of the buffer never reads past n.
  auto start_at = [&](int k) {
    if (k + 3 <= n && p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1) return 3;
    if (k + 4 <= n && p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 0 && p[k + 3] == 1) return 4;
    return 0;
  };
  while (i < n && !start_at(i)) ++i;
  // Each pass begins on a start code and handles one NAL unit. For example 00 00 00 01 67 AA 00 00
  // 01 65 BB becomes 00 00 00 02 67 AA 00 00 00 02 65 BB.
  while (i < n) {
    int sc = start_at(i);
    int begin = i + sc;
    int j = begin;
    while (j < n && !start_at(j)) ++j;
    int end = j;
    while (end > begin && p[end - 1] == 0 && j < n) --end;  // trailing zeros belong to the next start code
    // Two start codes in a row leave an empty unit, which is skipped rather than written with a
    // zero length.
    if (end > begin) {
      // The low five bits of the first byte are the H.264 unit type: 9 is the delimiter and 6 is
      // SEI, so 0x67 gives 7, an SPS, and is kept.
      int type = p[begin] & 0x1f;
      if (type != 9 && type != 6) {
        uint32_t len = static_cast<uint32_t>(end - begin);
        uint8_t be[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
        out.insert(out.end(), be, be + 4);
        out.insert(out.end(), p + begin, p + end);
      }
    }
    i = j;
  }
}

// libavcodec's own console lines stay out of the camera's log.
void quiet_library() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace

struct AvcCodec {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  AvcSettings s;
};

// Returns null when libx264 is missing, the size is below 16x16 or the encoder refuses the
// settings. The caller owns the result and releases it with avc_close.
AvcCodec* avc_open(const AvcSettings& s) {
  quiet_library();
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec || s.width < 16 || s.height < 16) return nullptr;
  auto* c = new AvcCodec();
  c->s = s;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  c->ctx = ctx;
  // 4:2:0 chroma has half the luma resolution, so odd sizes are rounded down: 641 becomes 640.
  ctx->width = s.width & ~1;
  ctx->height = s.height & ~1;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  int fps = s.fps > 0 ? s.fps : 30;
  ctx->time_base = AVRational{1, fps};
  ctx->framerate = AVRational{fps, 1};
  ctx->gop_size = s.gop > 0 ? s.gop : 32;
  // With the minimum equal to the maximum group length and scene-cut detection off below, the
  // encoder places no key frames of its own inside a group; avc_encode can still force one.
  ctx->keyint_min = ctx->gop_size;
  // Without B pictures the coded order equals the input order, so no picture has to wait for a
  // later one.
  ctx->max_b_frames = 0;
  ctx->level = s.level;
  ctx->thread_count = s.threads > 0 ? s.threads : 1;
  // Makes the encoder measure its squared error, which avc_encode reads back from the packet side
  // data as the distortion.
  ctx->flags |= AV_CODEC_FLAG_PSNR;
  av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx->priv_data, "profile", profile_name(s.profile), 0);
  // Every key frame carries its parameter sets; key frames only at the
  // commanded group length.
  av_opt_set(ctx->priv_data, "x264-params", "repeat-headers=1:scenecut=0:aud=0", 0);
  // A positive qp selects constant quantisation and the bit rate is ignored. Otherwise the rate is
  // capped at its target with a buffer of half a second: 4000000 bit/s gives 2000000 bits.
  if (s.qp > 0) {
    av_opt_set_int(ctx->priv_data, "qp", s.qp, 0);
  } else {
    uint32_t br = s.bitrate > 0 ? s.bitrate : 4000000;
    ctx->bit_rate = br;
    ctx->rc_max_rate = br;
    ctx->rc_buffer_size = static_cast<int>(br / 2);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    std::fprintf(stderr, "vchip: cannot open the H.264 encoder for %dx%d\n", s.width, s.height);
    avc_close(c);
    return nullptr;
  }
  c->frame = av_frame_alloc();
  c->frame->format = ctx->pix_fmt;
  c->frame->width = ctx->width;
  c->frame->height = ctx->height;
  if (av_frame_get_buffer(c->frame, 0) < 0) {
    avc_close(c);
    return nullptr;
  }
  c->pkt = av_packet_alloc();
  return c;
}

// Also cleans up after a half-finished avc_open: the libav free functions accept members that are
// still null.
void avc_close(AvcCodec* c) {
  if (!c) return;
  av_packet_free(&c->pkt);
  av_frame_free(&c->frame);
  avcodec_free_context(&c->ctx);
  delete c;
}

// Codes one picture and leaves its length-prefixed units in out, which is emptied first even when
// the call fails. Returns true only when the encoder produced a packet. Of the settings only the
// bit rate is applied here; a new size, profile or group length needs a new codec.
bool avc_encode(AvcCodec* c, const AvcSettings& s, const Picture& pic, int64_t pts, bool force_key,
                std::vector<uint8_t>& out, AvcFrameInfo* info) {
  out.clear();
  if (!c || pic.width < c->ctx->width || pic.height < c->ctx->height) return false;
  // Bit-rate changes apply to the running encoder.
  if (s.qp <= 0 && s.bitrate > 0 && static_cast<int64_t>(s.bitrate) != c->ctx->bit_rate) {
    // libx264's wrapper compares these context fields with its own on the next picture and
    // reconfigures itself, so no reopening is needed. An encoder running at constant qp never gets
    // here.
    c->ctx->bit_rate = s.bitrate;
    c->ctx->rc_max_rate = s.bitrate;
    c->ctx->rc_buffer_size = static_cast<int>(s.bitrate / 2);
  }
  // The encoder may still hold a reference to the previous picture's buffer; this gives the frame
  // a buffer of its own before it is overwritten.
  if (av_frame_make_writable(c->frame) < 0) return false;
  copy_planes(pic, c->frame);
  c->frame->pts = pts;
  c->frame->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  c->frame->key_frame = force_key ? 1 : 0;
  if (avcodec_send_frame(c->ctx, c->frame) < 0) return false;
  bool got = false;
  for (;;) {
    int rc = avcodec_receive_packet(c->ctx, c->pkt);
    // Any non-zero result ends the loop, including the usual one that asks for more input.
    if (rc != 0) break;
    got = true;
    annexb_to_length(c->pkt->data, c->pkt->size, out);
    if (info) {
      info->key = (c->pkt->flags & AV_PKT_FLAG_KEY) != 0;
      size_t sd_size = 0;
      const uint8_t* sd = av_packet_get_side_data(c->pkt, AV_PKT_DATA_QUALITY_STATS, &sd_size);
      // The statistics start with a 32-bit quality, then one byte of picture type, and the first
      // 64-bit squared error at offset 8, which is why at least 16 bytes are needed.
      if (sd && sd_size >= 16) {
        int32_t quality;
        std::memcpy(&quality, sd, 4);
        // The library reports the quantiser scaled by FF_QP2LAMBDA; dividing brings back the plain
        // QP.
        info->qp = quality / FF_QP2LAMBDA;
        info->pict_type = sd[4];
        int64_t sse;
        std::memcpy(&sse, sd + 8, 8);
        int64_t pixels = static_cast<int64_t>(c->ctx->width) * c->ctx->height;
        // Mean squared error per luma pixel, rounded down.
        info->distortion = pixels > 0 ? static_cast<uint32_t>(sse / pixels) : 0;
      }
    }
    av_packet_unref(c->pkt);
  }
  return got;
}

struct JpegCodec {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
};

JpegCodec* jpeg_open(int width, int height) {
  quiet_library();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec || width < 16 || height < 16) return nullptr;
  auto* c = new JpegCodec();
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  c->ctx = ctx;
  ctx->width = width & ~1;
  ctx->height = height & ~1;
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ctx->color_range = AVCOL_RANGE_JPEG;
  ctx->time_base = AVRational{1, 25};
  // Lets the quality set on each frame choose the quantiser, instead of a bit rate.
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->thread_count = 1;
  // Receivers of RTP/JPEG rebuild the standard tables: use them, and always
  // write both quantisation tables.
  av_opt_set(ctx->priv_data, "huffman", "default", 0);
  av_opt_set_int(ctx->priv_data, "force_duplicated_matrix", 1, 0);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    jpeg_close(c);
    return nullptr;
  }
  c->frame = av_frame_alloc();
  c->frame->format = ctx->pix_fmt;
  c->frame->width = ctx->width;
  c->frame->height = ctx->height;
  c->frame->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(c->frame, 0) < 0) {
    jpeg_close(c);
    return nullptr;
  }
  c->pkt = av_packet_alloc();
  return c;
}

void jpeg_close(JpegCodec* c) {
  if (!c) return;
  av_packet_free(&c->pkt);
  av_frame_free(&c->frame);
  avcodec_free_context(&c->ctx);
  delete c;
}

// A picture larger than the codec is cropped to its top-left corner, a smaller one is refused.
// Returns true when a packet was written to out.
bool jpeg_encode(JpegCodec* c, const Picture& pic, int quality, std::vector<uint8_t>& out) {
  out.clear();
  if (!c || pic.width < c->ctx->width || pic.height < c->ctx->height) return false;
  if (av_frame_make_writable(c->frame) < 0) return false;
  // The picture is studio range; the JPEG is full range.
  for (int row = 0; row < c->ctx->height; ++row) {
    uint8_t* d = c->frame->data[0] + static_cast<size_t>(row) * c->frame->linesize[0];
    const uint8_t* s = &pic.y[static_cast<size_t>(row) * pic.width];
    for (int col = 0; col < c->ctx->width; ++col) {
      // Stretches luma 16-235 to 0-255: 16 gives 0, 235 gives 255, and values outside the studio
      // range are clamped.
      int v = (s[col] - 16) * 255 / 219;
      d[col] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  for (int row = 0; row < (c->ctx->height + 1) / 2; ++row) {
    std::memcpy(c->frame->data[1] + static_cast<size_t>(row) * c->frame->linesize[1],
                &pic.u[static_cast<size_t>(row) * pic.cw()], (c->ctx->width + 1) / 2);
    std::memcpy(c->frame->data[2] + static_cast<size_t>(row) * c->frame->linesize[2],
                &pic.v[static_cast<size_t>(row) * pic.cw()], (c->ctx->width + 1) / 2);
  }
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  // Maps quality 100 to quantiser 2 (finest) and quality 1 to 31 (coarsest); 50 gives 2 + 14 = 16.
  int qscale = 2 + (100 - quality) * 29 / 99;
  c->frame->quality = FF_QP2LAMBDA * qscale;
  c->frame->pts = AV_NOPTS_VALUE;
  if (avcodec_send_frame(c->ctx, c->frame) < 0) return false;
  bool got = false;
  while (avcodec_receive_packet(c->ctx, c->pkt) == 0) {
    out.insert(out.end(), c->pkt->data, c->pkt->data + c->pkt->size);
    got = true;
    av_packet_unref(c->pkt);
  }
  return got;
}

// G.711 by the segment rule (ITU-T G.711).
uint8_t g711_alaw(int16_t pcm) {
  static constexpr int kSegEnd[8] = {0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff};
  int v = pcm >> 3;
  int mask = 0xd5;
  if (v < 0) {
    mask = 0x55;
    // Mirrors negative values one step lower, so -1 maps to 0 and -32768 still fits in the 12-bit
    // magnitude.
    v = -v - 1;
  }
  int seg = 0;
  while (seg < 8 && v > kSegEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7f ^ mask);
  int a = seg << 4;
  // The two lowest segments share one step size, hence the same shift of 1; from segment 2 on the
  // step doubles with each segment.
  a |= seg < 2 ? (v >> 1) & 0x0f : (v >> seg) & 0x0f;
  return static_cast<uint8_t>(a ^ mask);
}

// Example: 1000 becomes 250, with the bias 283, which lies in segment 3; u = 0x31 and the code is
// 0xce, decoded later as 988.
uint8_t g711_ulaw(int16_t pcm) {
  static constexpr int kSegEnd[8] = {0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff, 0x1fff};
  int v = pcm >> 2;
  int mask = 0xff;
  if (v < 0) {
    v = -v;
    mask = 0x7f;
  }
  if (v > 8159) v = 8159;
  // The bias makes each segment start at a power of two, so the segment follows from the size
  // alone. A clipped 8159 becomes 8192, just past the last segment, and takes the full-scale code
  // below.
  v += 0x84 >> 2;
  int seg = 0;
  while (seg < 8 && v > kSegEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7f ^ mask);
  int u = (seg << 4) | ((v >> (seg + 1)) & 0x0f);
  return static_cast<uint8_t>(u ^ mask);
}

int16_t g711_alaw_decode(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0x0f) << 4;
  // The bias of half a step puts the result in the middle of its interval. After the XOR a set top
  // bit means positive, the reverse of what a sign bit usually says.
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t g711_ulaw_decode(uint8_t code) {
  // The code is sent inverted, so after the complement a set top bit means negative. The bias of
  // 0x84 added before the shift is taken off again at the end.
  int u = ~code & 0xff;
  int t = ((u & 0x0f) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

}  // namespace vchip
