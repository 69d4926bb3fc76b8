// H.264 payload format (RFC 6184): single NAL unit packets and FU-A
// fragments. The payload of every packet is a slice of the caller's data; only
// the 12- or 14-byte header passes through this buffer.
#include "rtsp_internal.h"

int rtp_packetize_h264(const RtpPass& p, const uint8_t* data, int length) {
  RtspServerSession* s = p.session;
  if (s->single_nal && length > p.mtu - 12) {
    if (p.pass == 1)
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Nal Size Greater Than TCP MTU Size Ignor Frame. . .\n");
    else
      RTSP_ERROR(RTSP_SRC_INTERNAL, "Nal Size Greater Than UDP MTU Size Ignor Frame. . .\n");
    return 0;
  }
  if (length < 5) return RTSP_ERR_NAL_SHORT;
  const uint8_t* nal = data + 4;  // past the length prefix or start code
  int nal_length = length - 4;
  int type = nal[0] & 0x1f;
  if (type == 6) return 0;  // SEI is not sent
  if (rtsp_rate_drop(s, type)) return 0;
  int key = type != 1;

  if (nal_length <= p.mtu - 12) {
    uint8_t h[12];
    rtp_fixed_header(h, p.payload_type, true, p.timestamp);
    RtpOutPacket one{h, 12, nal, nal_length, 1};
    return rtp_send_batch(p, "H264", &one, 1, key) < 0 ? RTSP_ERR_SEND : 0;
  }
  int room = p.mtu - 14;
  if (room < 1) return RTSP_ERR_SEND;
  // The fragments go out in batches; each has its 14-byte header here.
  uint8_t indicator = static_cast<uint8_t>((nal[0] & 0x60) | 28);
  uint8_t headers[RTP_BATCH_MAX][14];
  RtpOutPacket out[RTP_BATCH_MAX];
  int n = 0;
  bool failed = false;
  int off = 1;  // the NAL header byte travels in the FU indicator and header
  while (off < nal_length) {
    int chunk = nal_length - off < room ? nal_length - off : room;
    bool first = off == 1;
    bool last = off + chunk >= nal_length;
    uint8_t* hd = headers[n];
    rtp_fixed_header(hd, p.payload_type, last, p.timestamp);
    hd[12] = indicator;
    hd[13] = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
    out[n] = {hd, 14, nal + off, chunk, first ? 1 : 0};
    ++n;
    off += chunk;
    if (n == RTP_BATCH_MAX || last) {
      if (rtp_send_batch(p, "H264", out, n, key) < 0) failed = true;
      n = 0;
    }
  }
  return failed ? RTSP_ERR_SEND : 0;
}
