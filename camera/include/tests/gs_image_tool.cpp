// Helper of the Perl layout check (gs_layout_check.pl): writes a GlobalSetting
// image with a distinct value in every field, or checks an image that the Perl
// side packed. Both sides compute the value of a field from its absolute
// offset o alone:
//   u8, i8        ((o * 7 + 3) & 0x7f) | 0x80
//   u16, i16      o ^ 0x5a5a
//   u32, i32, ip  (o << 16) | ((o ^ 0xbeef) & 0xffff)
//   u64           (o << 40) | (o << 8) | 0x77
//   f32           o + 0.25
//   text          "t" and o in decimal, NUL-padded to the array size
// Every other byte is 0. The two privacy-mask layouts share bytes, so an image
// holds one of them: LAYOUT is 4 (FCB) or 5 (ZKR).
//
//   gs_image_tool write FILE LAYOUT
//   gs_image_tool check FILE LAYOUT     exit 0 when every field and byte is as above
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "global_setting.h"
#include "global_setting_fields.h"

namespace {

// Gives the expected bits of a field at offset o, right-aligned in 64 bits and cut to the width of
// the type, so that put() can store them and expect_member() can compare them. At offset 16 a u8
// gives 0x73 | 0x80 = 0xf3, a u16 gives 0x5a4a and a u32 gives 0x0010beff.
uint64_t pattern(uint32_t o, GsType t) {
  switch (t) {
    case GsType::u8:
    // Bit 7 is forced on, so a byte field is never 0 and can't pass for one that was left
    // unwritten. The values repeat for offsets 128 apart.
    case GsType::i8: return ((o * 7 + 3) & 0x7f) | 0x80;
    case GsType::u16:
    case GsType::i16: return (o ^ 0x5a5a) & 0xffff;
    case GsType::u32:
    case GsType::i32:
    // The outer mask drops what an offset above 0xffff would push past bit 31; expect_member()
    // compares all 64 bits, so a leftover high bit would count as a mismatch.
    case GsType::ip: return ((uint64_t{o} << 16) | ((o ^ 0xbeef) & 0xffff)) & 0xffffffff;
    case GsType::u64: return (uint64_t{o} << 40) | (uint64_t{o} << 8) | 0x77;
    case GsType::f32:
    // This 0 is not a value that gets stored: put() builds floats and text itself, and the checks
    // compare them against their own formulas.
    case GsType::text: return 0;
  }
  return 0;
}

// Writes one field into a record that must reach at least to f.offset + f.width. The write command
// and the expected image of the check command both come from here.
void put(unsigned char* rec, const GsField& f) {
  unsigned char* at = rec + f.offset;
  if (f.type == GsType::text) {
    // The whole array is cleared first because snprintf writes nothing after its NUL: a 20-byte
    // text at offset 120 becomes "t120" and 16 zero bytes. An array too short for the digits gets
    // a cut but still terminated string.
    std::memset(at, 0, f.width);
    std::snprintf(reinterpret_cast<char*>(at), f.width, "t%u", f.offset);
  } else if (f.type == GsType::f32) {
    // A quarter is exact in a float for offsets below 2^22, which is why the check can compare
    // with == and needs no tolerance.
    const float v = static_cast<float>(f.offset) + 0.25f;
    std::memcpy(at, &v, 4);
  } else {
    const uint64_t v = pattern(f.offset, f.type);
    // Copies the first f.width bytes of v, which are its low-order bytes on a little-endian
    // machine. memcpy also lets the field start at an unaligned address.
    std::memcpy(at, &v, f.width);
  }
}

// Rows with layout 0 belong to both images; the others count only for their own layout. Writing
// the rows of both layouts would make one overwrite bytes of the other.
bool in_layout(const GsField& f, int layout) { return f.layout == 0 || f.layout == layout; }

// Totals over the whole check run; any failure turns the exit code into 1.
int failures = 0;
int passes = 0;

// Counts a result and carries on after a mismatch, so one run names the members and rows that
// differ instead of ending at the first.
void expect(bool ok, const std::string& what) {
  if (ok) {
    ++passes;
  } else {
    ++failures;
    std::fprintf(stderr, "gs_image_tool: mismatch: %s\n", what.c_str());
  }
}

// Reads a member through the struct and compares it with the rule for the
// table row of that name.
template <typename V>
void expect_member(const V& member, const char* row) {
  // The expected value comes from the row's offset, while the actual one comes from where the
  // compiler put the member. A member that sits elsewhere than its row says therefore reads the
  // bytes of another field.
  const GsField* f = gs_find_field(row);
  if (!f) {
    // A misspelt or missing row counts as a failure, so that a member can't drop out of the check
    // unnoticed.
    expect(false, std::string("no row ") + row);
    return;
  }
  if constexpr (std::is_same_v<V, float>) {
    expect(member == static_cast<float>(f->offset) + 0.25f, row);
  } else {
    const uint64_t want = pattern(f->offset, f->type);
    uint64_t got = 0;
    // Copies the raw bytes into a zeroed 64-bit value instead of converting the member: an int8_t
    // holding 0xf3 stays 0xf3, where a conversion would extend the sign and never match pattern().
    std::memcpy(&got, &member, sizeof member);
    expect(got == want, row);
  }
}

void expect_text(const char* member, size_t size, const char* row) {
  const GsField* f = gs_find_field(row);
  char want[64];
  // Without a row this formats "t0", but the test below fails on f before it looks at the text.
  // The longest result is "t" and ten digits, well within want.
  std::snprintf(want, sizeof want, "t%u", f ? f->offset : 0);
  // The order matters: strnlen first proves that there is a NUL inside the array, so strcmp can't
  // run past its end. The array size must also equal the row's width.
  expect(f && f->width == size && strnlen(member, size) < size && std::strcmp(member, want) == 0, row);
}

// A spread of members of every section, read through the structs.
void check_members(const GlobalSetting& g, int layout) {
  expect_text(g.head.net_name, sizeof g.head.net_name, "head.net_name");
  expect_member(g.image.brightness, "image.brightness");
  expect_member(g.image.usertitleposx, "image.usertitleposx");
  expect_member(g.image.af_active, "image.af_active");
  expect_member(g.image.hlmask_level, "image.hlmask_level");
  expect_text(g.image.usertitlestr, sizeof g.image.usertitlestr, "image.usertitlestr");
  expect_member(g.liveview.df_en, "liveview.df_en");
  expect_text(g.liveview.viewsize, sizeof g.liveview.viewsize, "liveview.viewsize");
  expect_member(g.liveview.tv_seq_t[0], "liveview.tv_seq_t[0]");
  expect_member(g.liveview.tv_efocus_t, "liveview.tv_efocus_t");
  // The last preset, [9][4], is read in each stream because a wrong element size or array bound
  // adds up and shows most clearly at the far end.
  for (int n = 0; n < 4; ++n) {
    const std::string s = "stream[" + std::to_string(n) + "].";
    expect_member(g.stream[n].stream_index, (s + "stream_index").c_str());
    expect_member(g.stream[n].height, (s + "height").c_str());
    expect_member(g.stream[n].t_timer, (s + "t_timer").c_str());
    expect_text(g.stream[n].t_content, 20, (s + "t_content").c_str());
    expect_member(g.stream[n].roi.roi_zoom, (s + "roi.roi_zoom").c_str());
    expect_member(g.stream[n].roi.roi_preset[9][4].zoom_enable, (s + "roi.roi_preset[9][4].zoom_enable").c_str());
  }
  expect_member(g.audio.codec, "audio.codec");
  expect_member(g.audio.in_gain, "audio.in_gain");
  expect_member(g.audio.twoway_en, "audio.twoway_en");
  expect_member(g.network.rtsp_port, "network.rtsp_port");
  expect_member(g.network.net_gateway, "network.net_gateway");
  expect_member(g.network.net_ipv6, "network.net_ipv6");
  expect_text(g.network.net_hostname, sizeof g.network.net_hostname, "network.net_hostname");
  expect_member(g.rtp.rtp_start_port, "rtp.rtp_start_port");
  expect_text(g.rtp.rtp_mcast_ip[2], 16, "rtp.rtp_mcast_ip[2]");
  expect_member(g.rtp.rtp_mcast_always_enable[3], "rtp.rtp_mcast_always_enable[3]");
  expect_member(g.upnp.net_upnp, "upnp.net_upnp");
  expect_text(g.upnp.friendly_name, sizeof g.upnp.friendly_name, "upnp.friendly_name");
  expect_member(g.zeroconf.zeroconf_enable, "zeroconf.zeroconf_enable");
  expect_member(g.zeroconf.zeroconf_ip[0], "zeroconf.zeroconf_ip[0]");
  expect_member(g.zeroconf.zeroconf_ip[3], "zeroconf.zeroconf_ip[3]");
  expect_member(g.qos.dscp_stream, "qos.dscp_stream");
  expect_member(g.qos.dscp_event, "qos.dscp_event");
  for (int n = 0; n < 4; ++n) {
    const std::string s = "vmd[" + std::to_string(n) + "].";
    expect_member(g.vmd[n].md_enable, (s + "md_enable").c_str());
    expect_member(g.vmd[n].region[0].md_rgn_id, (s + "region[0].md_rgn_id").c_str());
    expect_member(g.vmd[n].region[3].md_rgn_rgntype, (s + "region[3].md_rgn_rgntype").c_str());
    expect_member(g.vmd[n].region[2].md_rgn_sen, (s + "region[2].md_rgn_sen").c_str());
  }
  expect_member(g.aeawb.awb_mode, "aeawb.awb_mode");
  expect_member(g.aeawb.change_kind, "aeawb.change_kind");
  expect_member(g.aeawb.ae_spot_x, "aeawb.ae_spot_x");
  expect_member(g.daynight.dnn_mode, "daynight.dnn_mode");
  expect_member(g.daynight.forced_flag, "daynight.forced_flag");
  expect_member(g.daynight.dnn_state, "daynight.dnn_state");
  expect_member(g.alarm.alarm_in_1_type, "alarm.alarm_in_1_type");
  expect_member(g.alarm.alarm_out_enable, "alarm.alarm_out_enable");
  expect_member(g.alarm.relay_delay, "alarm.relay_delay");
  expect_member(g.alarm.trigger1_time, "alarm.trigger1_time");
  expect_member(g.ptzserial.ptz1_enable, "ptzserial.ptz1_enable");
  expect_member(g.ptzserial.ptz1_protocol, "ptzserial.ptz1_protocol");
  expect_member(g.ptzserial.rs485_stop, "ptzserial.rs485_stop");
  expect_member(g.ptzserial.preset_out_home, "ptzserial.preset_out_home");
  expect_member(g.eventaction.audio_alert_enable, "eventaction.audio_alert_enable");
  expect_member(g.eventaction.clip[0].format, "eventaction.clip[0].format");
  expect_member(g.eventaction.clip[2].audio_alert_time, "eventaction.clip[2].audio_alert_time");
  expect_text(g.eventaction.clip[1].audio_alert_file, 60, "eventaction.clip[1].audio_alert_file");
  expect_member(g.smtp.smtp_server_port, "smtp.smtp_server_port");
  expect_text(g.smtp.smtp_pass, sizeof g.smtp.smtp_pass, "smtp.smtp_pass");
  expect_member(g.smtp.smtp_auth_type, "smtp.smtp_auth_type");
  expect_member(g.smtp.smtp_limit, "smtp.smtp_limit");
  expect_member(g.ftp.ftp_port, "ftp.ftp_port");
  expect_member(g.ftp.ftp_anonymous, "ftp.ftp_anonymous");
  expect_member(g.ftp.jpg_pre_timeout, "ftp.jpg_pre_timeout");
  expect_text(g.ftp.jpg_base_name, sizeof g.ftp.jpg_base_name, "ftp.jpg_base_name");
  expect_member(g.record.record_enable, "record.record_enable");
  expect_member(g.record.record_audio, "record.record_audio");
  expect_member(g.record.storage_state, "record.storage_state");
  expect_text(g.record.record_passwd, sizeof g.record.record_passwd, "record.record_passwd");
  const uint64_t total = g.record.storage.total_kib;  // packed member: copy, no reference
  expect_member(total, "record.storage.total_kib");
  const float used = g.record.storage.used_percent;
  expect_member(used, "record.storage.used_percent");
  expect_member(g.record.storage.net_capacity_gib, "record.storage.net_capacity_gib");
  expect_member(g.record.recorder_bad_storage, "record.recorder_bad_storage");
  expect_member(g.record_status_ext[0], "record_status_ext[0]");
  expect_member(g.jpeg_push_enable, "jpeg_push_enable");
  expect_member(g.bonjour.bonjour_enable, "bonjour.bonjour_enable");
  expect_text(g.bonjour.bonjour_friendly_name, 32, "bonjour.bonjour_friendly_name");
  expect_member(g.httpnotify.http_cv_enable, "httpnotify.http_cv_enable");
  expect_member(g.httpnotify.http_cv_port, "httpnotify.http_cv_port");
  expect_text(g.httpnotify.http_cv_pass, sizeof g.httpnotify.http_cv_pass, "httpnotify.http_cv_pass");
  expect_member(g.privacymask.masking_enable, "privacymask.masking_enable");
  expect_member(g.privacymask.masking_count, "privacymask.masking_count");
  // The two mask layouts overlap, so only the members of the layout that was written hold their
  // own values. main() lets nothing but 4 and 5 through, so the else branch is ZKR.
  if (layout == CAM_MODULE_FCB) {
    expect_member(g.privacymask.fcb.masking_color_b, "privacymask.fcb.masking_color_b");
    expect_member(g.privacymask.fcb.entry[5].masking_color, "privacymask.fcb.entry[5].masking_color");
    expect_member(g.privacymask.fcb.entry[7].masking_bottom, "privacymask.fcb.entry[7].masking_bottom");
  } else {
    expect_member(g.privacymask.zkr.entry[0].masking_id, "privacymask.zkr.entry[0].masking_id");
    expect_member(g.privacymask.zkr.entry[5].masking_color, "privacymask.zkr.entry[5].masking_color");
    expect_member(g.privacymask.zkr.entry[7].masking_bottom, "privacymask.zkr.entry[7].masking_bottom");
  }
  expect_text(g.osd.device_name, 64, "osd.device_name");
  expect_text(g.osd.location[3], 64, "osd.location[3]");
  expect_member(g.osd.osd_id, "osd.osd_id");
  expect_member(g.dome_state, "dome_state");
}

}  // namespace

// Exits with 2 for wrong arguments, 1 for a file error or a mismatch, and 0 for success.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gs_image_tool write|check FILE LAYOUT\n");
    return 2;
  }
  const std::string cmd = argv[1];
  const int layout = std::atoi(argv[3]);
  // atoi gives 0 for text that is not a number, so that is refused here too.
  if (layout != CAM_MODULE_FCB && layout != CAM_MODULE_ZKR) {
    std::fprintf(stderr, "gs_image_tool: LAYOUT is 4 or 5\n");
    return 2;
  }
  // Starts as all zeros, so gaps between fields and bytes used only by the other layout stay 0
  // when the rows are written.
  std::vector<unsigned char> rec(GLOBAL_SETTING_SIZE, 0);
  if (cmd == "write") {
    for (const GsField& f : gs_fields())
      if (in_layout(f, layout)) put(rec.data(), f);
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(rec.data(), 1, rec.size(), out) != rec.size()) {
      std::fprintf(stderr, "gs_image_tool: cannot write %s\n", argv[2]);
      if (out) std::fclose(out);
      return 1;
    }
    // Buffered data may reach the disk only at fclose, so its result decides whether the write
    // succeeded.
    return std::fclose(out) == 0 ? 0 : 1;
  }
  if (cmd != "check") return 2;
  FILE* in = std::fopen(argv[2], "rb");
  if (!in) {
    std::fprintf(stderr, "gs_image_tool: cannot read %s\n", argv[2]);
    return 1;
  }
  const size_t got = std::fread(rec.data(), 1, rec.size(), in);
  // fread stops at the size of rec, so a file one byte too long would look complete; trying to
  // read one more byte exposes it.
  const bool longer = std::fgetc(in) != EOF;
  std::fclose(in);
  if (got != rec.size() || longer) {
    std::fprintf(stderr, "gs_image_tool: %s is not a %u-byte image\n", argv[2], GLOBAL_SETTING_SIZE);
    return 1;
  }
  GlobalSetting g;
  // Takes sizeof g bytes from rec, so the struct must not be larger than GLOBAL_SETTING_SIZE.
  std::memcpy(&g, rec.data(), sizeof g);
  // Checks the compiled struct against the table; the comparisons after it check the image against
  // the table without using the struct.
  check_members(g, layout);
  // Every row of the table, and every other byte zero.
  std::vector<unsigned char> want(GLOBAL_SETTING_SIZE, 0);
  for (const GsField& f : gs_fields())
    if (in_layout(f, layout)) put(want.data(), f);
  for (const GsField& f : gs_fields())
    if (in_layout(f, layout)) expect(std::memcmp(rec.data() + f.offset, want.data() + f.offset, f.width) == 0, f.name);
  // Catches nonzero bytes that no row of this layout covers. Only the first difference is
  // reported, since shifted data would give thousands; a bad byte inside a field has already been
  // named by its row.
  for (uint32_t i = 0; i < GLOBAL_SETTING_SIZE; ++i)
    if (rec[i] != want[i]) {
      expect(false, "byte " + std::to_string(i));
      break;
    }
  std::printf("gs_image_tool check: %d passed, %d failed\n", passes, failures);
  return failures ? 1 : 0;
}
