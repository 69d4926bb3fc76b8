// Table of every named field of GlobalSetting: where it sits, how wide it is
// and how to read it. The stand-in system manager's "set <field> <value>"
// command and the layout tests walk it. Offsets come from the structs in
// global_setting.h (which pin them with static_assert), so the table cannot
// drift from the record.
//
// Row names are "<member>.<field>" with the GlobalSetting member names, an
// index per repeated element ("stream[1].en", "vmd[2].region[3].md_rgn_id",
// "rtp.rtp_mcast_port[0]"); the loose words have no prefix
// ("jpeg_push_enable"). Bytes named unused_* are not in the table.
//
// The two privacy-mask layouts (FCB, ZKR) share bytes; their rows carry the
// module type in `layout` and only rows of the same layout (or of layout 0)
// are disjoint.
#pragma once
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "global_setting.h"

// Builds at compile time a flat array of field rows, then uses the rows to turn record bytes into
// text and back. build() walks the record section by section through a Builder, which holds the
// current section, the layout and the growing name prefix. It runs twice: count() only counts the
// rows, then make() fills an array of exactly that size. At run time a caller finds a row by name
// and hands it to gs_field_parse or gs_field_format, which reach the bytes through the row's
// offset and width. Integers are stored as the low bytes of a 64-bit value, hence the endianness
// check.
static_assert(std::endian::native == std::endian::little, "the record is little-endian, as our hosts are");

// How gs_field_parse and gs_field_format read the bytes. An ip is four bytes in the order they are
// written, not a number, and text is a byte array of the row's own width, so it is the one type
// without a fixed size.
enum class GsType : uint8_t { u8, i8, u16, i16, u32, i32, u64, f32, ip, text };

struct GsSection {
  const char* member;  // GlobalSetting member ("stream[2]"); "" for the loose words
  const char* type;    // section type name ("StreamRecord")
  // Bytes from the start of the record. section_index() matches on it, and build() compares it
  // with the struct offsets of the stream and vmd elements.
  uint32_t offset;
  uint32_t size;
};

// Rows refer to a section by its position here. build() finds the first stream and the first vmd
// row and adds the element number, so the rows of each group must stay next to each other in
// ascending order. Two rows have an empty member name and differ only in offset.
inline constexpr GsSection gs_sections[] = {
    {"head", "HeadSetting", GS_OFF_HEAD, GS_SIZE_HEAD},
    {"image", "ImageSetting", GS_OFF_IMAGE, GS_SIZE_IMAGE},
    {"liveview", "LiveViewSetting", GS_OFF_LIVEVIEW, GS_SIZE_LIVEVIEW},
    {"stream[0]", "StreamRecord", gs_off_stream(0), GS_SIZE_STREAM},
    {"stream[1]", "StreamRecord", gs_off_stream(1), GS_SIZE_STREAM},
    {"stream[2]", "StreamRecord", gs_off_stream(2), GS_SIZE_STREAM},
    {"stream[3]", "StreamRecord", gs_off_stream(3), GS_SIZE_STREAM},
    {"audio", "AudioSetting", GS_OFF_AUDIO, GS_SIZE_AUDIO},
    {"network", "NetworkSetting", GS_OFF_NETWORK, GS_SIZE_NETWORK},
    {"rtp", "RtpSetting", GS_OFF_RTP, GS_SIZE_RTP},
    {"upnp", "UpnpSetting", GS_OFF_UPNP, GS_SIZE_UPNP},
    {"zeroconf", "ZeroconfSetting", GS_OFF_ZEROCONF, GS_SIZE_ZEROCONF},
    {"qos", "QosSetting", GS_OFF_QOS, GS_SIZE_QOS},
    {"vmd[0]", "VmdSetting", gs_off_vmd(0), GS_SIZE_VMD},
    {"vmd[1]", "VmdSetting", gs_off_vmd(1), GS_SIZE_VMD},
    {"vmd[2]", "VmdSetting", gs_off_vmd(2), GS_SIZE_VMD},
    {"vmd[3]", "VmdSetting", gs_off_vmd(3), GS_SIZE_VMD},
    {"aeawb", "AeAwbSetting", GS_OFF_AEAWB, GS_SIZE_AEAWB},
    {"daynight", "DayNightSetting", GS_OFF_DAYNIGHT, GS_SIZE_DAYNIGHT},
    {"alarm", "AlarmSetting", GS_OFF_ALARM, GS_SIZE_ALARM},
    {"ptzserial", "PtzSerialSetting", GS_OFF_PTZSERIAL, GS_SIZE_PTZSERIAL},
    {"eventaction", "EventActionSetting", GS_OFF_EVENTACTION, GS_SIZE_EVENTACTION},
    {"smtp", "SmtpSetting", GS_OFF_SMTP, GS_SIZE_SMTP},
    {"ftp", "FtpSetting", GS_OFF_FTP, GS_SIZE_FTP},
    {"record", "RecordSetting", GS_OFF_RECORD, GS_SIZE_RECORD},
    {"", "GlobalSetting", GS_OFF_RECORD_STATUS_EXT, 16},  // 16860-16875
    {"bonjour", "BonjourSetting", GS_OFF_BONJOUR, GS_SIZE_BONJOUR},
    {"httpnotify", "HttpNotifySetting", GS_OFF_HTTPNOTIFY, GS_SIZE_HTTPNOTIFY},
    {"privacymask", "PrivacyMaskSetting", GS_OFF_PRIVACYMASK, GS_SIZE_PRIVACYMASK},
    {"osd", "OsdSetting", GS_OFF_OSD, GS_SIZE_OSD},
    {"", "GlobalSetting", GS_OFF_DOME_STATE, 8},  // 19200-19207
};
// Kept as uint16_t because GsField::section stores an index into the table in that type.
inline constexpr uint16_t GS_SECTION_COUNT = sizeof(gs_sections) / sizeof(gs_sections[0]);

// Room for 55 characters and the final NUL. "vmd[3].region[3].md_rgn_stream_bottom", for example,
// takes 37 characters. A name that does not fit stops the build, because Builder::put throws
// during constant evaluation.
inline constexpr size_t GS_FIELD_NAME_MAX = 56;

struct GsField {
  // An array inside the row, not a pointer: the names are put together during constant evaluation
  // from a prefix that is gone afterwards, so the finished table must hold the characters itself.
  char name[GS_FIELD_NAME_MAX];
  uint16_t section;  // index into gs_sections
  uint32_t offset;   // absolute, in the record
  uint32_t width;    // bytes
  GsType type;
  // Affects reading only: gs_field_format gives a fixed word instead of the value, while
  // gs_field_parse stores into such a row like into any other.
  uint8_t secret;  // a password: never print its value
  // Neither gs_field_parse nor gs_field_format looks at this. The caller must pick the rows that
  // fit its camera module, since writing through a row of one layout changes bytes that the other
  // layout shows under other names.
  uint8_t layout;  // 0 = every module; else the camera-module type whose layout this row is
  uint16_t index;  // position in the innermost repeated group ...
  uint16_t count;  // ... of this many elements (1 = not repeated)
};

namespace gs_detail {

// Builds the rows; with a null `out` it only counts them.
struct Builder {
  GsField* out = nullptr;
  // Both the number of rows so far and the position of the next one in `out`. It grows in the
  // counting pass too.
  size_t n = 0;
  char prefix[GS_FIELD_NAME_MAX] = {};
  size_t plen = 0;
  uint16_t section = 0;
  uint8_t layout = 0;

  // Copies `s` to position `at`, ends it with a NUL and returns the new length, so calls can be
  // chained. An empty `s` leaves the length as it is but still writes the NUL. The throw is never
  // meant to run: reached in constant evaluation, it makes the table fail to compile.
  static constexpr size_t put(char* dst, size_t at, std::string_view s) {
    for (char c : s) {
      if (at + 1 >= GS_FIELD_NAME_MAX) throw "field name too long";
      dst[at++] = c;
    }
    dst[at] = 0;
    return at;
  }
  static constexpr size_t put_index(char* dst, size_t at, unsigned i) {
    char digits[8] = {};
    int k = 0;
    // Digits come out lowest first and are then copied backwards: 12 is held as '2', '1' and
    // written as "[12]". The do-while makes sure that 0 still yields one digit, "[0]".
    do {
      digits[k++] = static_cast<char>('0' + i % 10);
      i /= 10;
    } while (i);
    at = put(dst, at, "[");
    while (k) at = put(dst, at, std::string_view(&digits[--k], 1));
    return put(dst, at, "]");
  }
  // Starts section `sec` with its member name as the prefix.
  constexpr void begin(uint16_t sec) {
    section = sec;
    // A module layout chosen inside the previous section must not carry over to the rows of this
    // one.
    layout = 0;
    plen = put(prefix, 0, gs_sections[sec].member);
  }
  // mark() and back() bracket a nested name: remember the prefix length, push steps, add rows,
  // then cut the prefix to the old length. Without the cut, the next element's name would be
  // appended to the previous one's.
  constexpr size_t mark() const { return plen; }
  constexpr void back(size_t m) {
    plen = m;
    prefix[plen] = 0;
  }
  // The dot goes in only when something precedes the step, so a section with an empty member name
  // does not yield names that begin with a dot.
  constexpr void push(std::string_view step) {
    if (plen) plen = put(prefix, plen, ".");
    plen = put(prefix, plen, step);
  }
  constexpr void push_index(unsigned i) { plen = put_index(prefix, plen, i); }
  // Appends one row, or only counts it. With `index` at -1 the name gets no suffix; from 0 up,
  // "[index]" is added after the name. Section and layout are taken from the builder's current
  // state, so begin() has to come first.
  constexpr void add(std::string_view name, uint32_t offset, uint32_t width, GsType type, uint8_t secret = 0,
                     int index = -1, uint16_t count = 1, uint16_t inner_index = 0) {
    // Names are composed only when there is somewhere to put them, so the length check on a full
    // row name happens in the filling pass. The count must not depend on this branch, or the array
    // size from count() would not match.
    if (out) {
      GsField& f = out[n];
      size_t at = put(f.name, 0, std::string_view(prefix, plen));
      if (at) at = put(f.name, at, ".");
      at = put(f.name, at, name);
      if (index >= 0) at = put_index(f.name, at, static_cast<unsigned>(index));
      f.section = section;
      f.offset = offset;
      f.width = width;
      f.type = type;
      f.secret = secret;
      f.layout = layout;
      f.index = index >= 0 ? static_cast<uint16_t>(index) : inner_index;
      f.count = count;
    }
    ++n;
  }
  // A repeated scalar or text: one row per element.
  constexpr void add_array(std::string_view name, uint32_t offset, uint32_t elem_width, uint16_t count, GsType type) {
    // For a 4-byte element, item 2 lands at offset + 8 and is named "rtp_mcast_port[2]" with index
    // 2 and count 4. The 0 before `i` is the secret flag, so a password array could not go through
    // here.
    for (uint16_t i = 0; i < count; ++i) add(name, offset + i * elem_width, elem_width, type, 0, i, count);
  }
};

// These macros expect a Builder named `b` and the struct's absolute offset in `base` where they
// are used. Offset and width come from the member itself, but the type word is written by hand.
// Should a scalar type disagree with the member's width, the table still builds, yet
// gs_field_parse refuses the row and gs_field_format gives an empty string.
#define GSF(T, m, ty) b.add(#m, base + offsetof(T, m), sizeof(T::m), GsType::ty)
#define GSF_SECRET(T, m, ty) b.add(#m, base + offsetof(T, m), sizeof(T::m), GsType::ty, 1)
// `cnt` must be the member's real element count, because the element width is the whole size
// divided by it: a 20-byte member with a count of 5 gives five rows of 4 bytes.
#define GSF_ARRAY(T, m, ty, cnt) b.add_array(#m, base + offsetof(T, m), sizeof(T::m) / (cnt), cnt, GsType::ty)

// Matching on the name alone is not enough, because the empty name occurs twice. Used in constant
// evaluation, a pair that is not in gs_sections stops the build instead of giving a wrong section.
constexpr uint16_t section_index(std::string_view member, uint32_t offset) {
  for (uint16_t i = 0; i < GS_SECTION_COUNT; ++i)
    if (std::string_view(gs_sections[i].member) == member && gs_sections[i].offset == offset) return i;
  throw "no such section";
}

// The member identifier becomes the row name exactly as spelled, so "image.deffect" and
// "image.daynnight" are the names gs_find_field accepts. Renaming a member in the struct therefore
// also changes what callers have to type.
constexpr void build_image(Builder& b, uint32_t base) {
  using T = ImageSetting;
  GSF(T, brightness, i32);
  GSF(T, gamma, i32);
  GSF(T, stabilizer, i32);
  GSF(T, contrast, i32);
  GSF(T, sharpness, i32);
  GSF(T, saturation, i32);
  GSF(T, auto_saturation, i32);
  GSF(T, change_kind, i32);
  GSF(T, flip, i32);
  GSF(T, mirror, i32);
  GSF(T, deffect, i32);
  GSF(T, dzoompip, i32);
  GSF(T, usertitle, i32);
  GSF(T, usertitlestr, text);
  GSF(T, usertitleposx, i32);
  GSF(T, usertitleposy, i32);
  GSF(T, color_gain, i32);
  GSF(T, ispreset, i32);
  GSF(T, irisadjust, i32);
  GSF(T, daynnight, i32);
  GSF(T, blc_wdr_mode, i32);
  GSF(T, wdr, i32);
  GSF(T, blc, i32);
  GSF(T, blc_level, i32);
  GSF(T, ae_agc_mode, i32);
  GSF(T, ae_sensup_mode, i32);
  GSF(T, ae_sensup_level, i32);
  GSF(T, dnr_level, i32);
  GSF(T, ae_shutter_speed, i32);
  GSF(T, d_zoom, i32);
  GSF(T, zoom_speed, i32);
  GSF(T, af_enable, i32);
  GSF(T, af_mode, i32);
  GSF(T, af_limit, i32);
  // This field and the next are 16 bits wide among 32-bit neighbours. Marked as i32 they would
  // fail the width check and could be neither read nor set.
  GSF(T, af_interval, u16);
  GSF(T, af_active, u16);
  GSF(T, af_sensitivity, i32);
  GSF(T, af_speed, i32);
  GSF(T, af_smart_focus, i32);
  GSF(T, dnr_enable, i32);
  GSF(T, preset_freeze, i32);
  GSF(T, privacy_mode, i32);
  GSF(T, privacy_rcp, i32);
  GSF(T, privacy_colorr, i32);
  GSF(T, privacy_colorg, i32);
  GSF(T, privacy_colorb, i32);
  GSF(T, transparency, i32);
  GSF(T, fnr_mode, i32);
  GSF(T, nr_level, i32);
  GSF(T, defog, i32);
  GSF(T, hlmask, i32);
  GSF(T, hlmask_level, i32);
}

constexpr void build_liveview(Builder& b, uint32_t base) {
  using T = LiveViewSetting;
  GSF(T, df_en, u32);
  GSF(T, source, u32);
  GSF(T, stream, u32);
  GSF(T, viewsize, text);
  GSF(T, tv_mode, u32);
  GSF(T, tv_source, u32);
  GSF(T, tv_seq_source, u32);
  // Yields "liveview.tv_seq_t[0]" to "liveview.tv_seq_t[4]", each a fifth of the member's size.
  GSF_ARRAY(T, tv_seq_t, u32, 5);
  GSF(T, tv_efocus, u32);
  GSF(T, tv_efocus_t, u32);
}

// Adds the rows of one stream's RoiBlock under the prefix the caller has pushed, first the block's
// own fields and then its grid of presets.
constexpr void build_roi(Builder& b, uint32_t base) {
  {
    using T = RoiBlock;
    GSF(T, roi_x, i32);
    GSF(T, roi_y, i32);
    GSF(T, roi_width, i32);
    GSF(T, roi_height, i32);
    GSF(T, roi_zoom_enable, i32);
    GSF(T, roi_zoom, i32);
    GSF(T, roi_move, text);
  }
  size_t m = b.mark();
  for (unsigned g = 0; g < GS_ROI_PRESET_GROUPS; ++g) {
    for (unsigned p = 0; p < GS_ROI_PRESETS_PER_GROUP; ++p) {
      b.push("roi_preset");
      b.push_index(g);
      b.push_index(p);
      // The presets lie group after group, so the flat position is group times group size plus
      // preset: group 1, preset 0 comes right after the last preset of group 0. The name shows
      // both numbers, as in "roi_preset[1][0].x".
      uint32_t pbase = base + offsetof(RoiBlock, roi_preset) + (g * GS_ROI_PRESETS_PER_GROUP + p) * sizeof(RoiPreset);
      {
        // The inner `base` hides the outer one for the macros. The address is worked out
        // beforehand in a variable of another name because an initializer that mentions `base`
        // here would read the new, still unset variable.
        uint32_t base = pbase;  // NOLINT: the field macros read `base`
        using T = RoiPreset;
        GSF(T, x, i32);
        GSF(T, y, i32);
        GSF(T, width, i32);
        GSF(T, height, i32);
        GSF(T, zoom_enable, i32);
      }
      b.back(m);
    }
  }
}

constexpr void build_stream(Builder& b, uint32_t base) {
  using T = StreamRecord;
  GSF(T, stream_index, u32);
  GSF(T, en, u32);
  GSF(T, width, u32);
  GSF(T, height, u32);
  GSF(T, codec, u32);
  GSF(T, maxfps, u32);
  GSF(T, maxbr, u32);
  GSF(T, fps, u32);
  GSF(T, br, u32);
  GSF(T, rc, u32);
  GSF(T, gop, u32);
  GSF(T, gop_struct, u32);
  GSF(T, quality, u32);
  GSF(T, pf, u32);
  GSF(T, t_enable, u32);
  GSF(T, t_location, u32);
  GSF(T, t_content, text);
  GSF(T, t_timer, u32);
  // The nested block gives names such as "stream[1].roi.roi_x". Restoring the mark leaves the
  // prefix at "stream[1]" for anything added after it.
  size_t m = b.mark();
  b.push("roi");
  build_roi(b, base + offsetof(T, roi));
  b.back(m);
}

constexpr void build_audio(Builder& b, uint32_t base) {
  using T = AudioSetting;
  GSF(T, en, u32);
  GSF(T, codec, u32);
  GSF(T, sr, u32);
  GSF(T, in_gain_step, i32);
  GSF(T, out_gain_step, i32);
  // A float beside integer steps: gs_field_parse takes "1.5" for in_gain but refuses it for
  // in_gain_step.
  GSF(T, in_gain, f32);
  GSF(T, out_gain, f32);
  GSF(T, in_mute, u32);
  GSF(T, out_mute, u32);
  GSF(T, twoway_en, u32);
}

constexpr void build_network(Builder& b, uint32_t base) {
  using T = NetworkSetting;
  GSF(T, ifname, text);
  GSF(T, rtsp_port, u32);
  GSF(T, https_mode, u32);
  GSF(T, crtuser_en, u32);
  GSF(T, crtuploadfile, text);
  GSF(T, crtuploadtm, text);
  GSF(T, http_port, u32);
  GSF(T, https_port, u32);
  GSF(T, net_limit, u32);
  GSF(T, net_dhcp, u32);
  // Stored as four address bytes, so gs_field_parse insists on a dotted quad here.
  GSF(T, net_ip, ip);
  GSF(T, net_mask, ip);
  GSF(T, net_broadcast, ip);
  GSF(T, net_gateway, ip);
  GSF(T, dns_dhcp, u32);
  GSF(T, dns_domain, text);
  GSF(T, net_dns, ip);
  GSF(T, net_dns2, ip);
  GSF(T, Name_FromDHCP, u32);
  GSF(T, net_hostname, text);
  GSF(T, net_ipv6, u32);
}

constexpr void build_rtp(Builder& b, uint32_t base) {
  using T = RtpSetting;
  GSF(T, rtp_start_port, u32);
  GSF(T, rtp_end_port, u32);
  GSF_ARRAY(T, rtp_mcast_enable, u32, 4);
  // Unlike the addresses in the network section these are character arrays, so gs_field_parse
  // checks only the length and that there is no NUL, not whether the text is an address.
  GSF_ARRAY(T, rtp_mcast_ip, text, 4);
  GSF_ARRAY(T, rtp_mcast_port, u32, 4);
  GSF_ARRAY(T, rtp_mcast_ttl, u32, 4);
  GSF_ARRAY(T, rtp_mcast_always_enable, u32, 4);
}

constexpr void build_vmd(Builder& b, uint32_t base) {
  {
    using T = VmdSetting;
    GSF(T, stream_index, u16);
    GSF(T, md_enable, u16);
  }
  size_t m = b.mark();
  // Each region sits one VmdRegion further on and gets its own name step, as in
  // "vmd[2].region[3].md_rgn_id". The prefix is cut back at the end of each pass so that the next
  // region starts again from "vmd[2]".
  for (unsigned r = 0; r < GS_VMD_REGION_COUNT; ++r) {
    b.push("region");
    b.push_index(r);
    uint32_t rbase = base + offsetof(VmdSetting, region) + r * sizeof(VmdRegion);
    {
      uint32_t base = rbase;  // NOLINT: the field macros read `base`
      using T = VmdRegion;
      GSF(T, md_rgn_id, u16);
      GSF(T, md_rgn_enable, u16);
      GSF(T, md_rgn_name, text);
      GSF(T, md_rgn_type, u32);
      GSF(T, md_rgn_rgntype, u32);
      GSF(T, md_rgn_left, u16);
      GSF(T, md_rgn_top, u16);
      GSF(T, md_rgn_right, u16);
      GSF(T, md_rgn_bottom, u16);
      GSF(T, md_rgn_stream_left, u16);
      GSF(T, md_rgn_stream_top, u16);
      GSF(T, md_rgn_stream_right, u16);
      GSF(T, md_rgn_stream_bottom, u16);
      GSF(T, md_rgn_time, u16);
      GSF(T, md_rgn_thre, u16);
      GSF(T, md_rgn_sen, u16);
    }
    b.back(m);
  }
}

constexpr void build_aeawb(Builder& b, uint32_t base) {
  using T = AeAwbSetting;
  GSF(T, awb_mode, i32);
  GSF(T, awb_positon, i32);
  GSF(T, awb_rgain, i32);
  GSF(T, awb_ggain, i32);
  GSF(T, awb_bgain, i32);
  GSF(T, ae_mode, i32);
  GSF(T, ae_shutter_limit, i32);
  GSF(T, ae_sensitivity, i32);
  GSF(T, ae_gain, i32);
  GSF(T, ae_gain_limit, i32);
  GSF(T, ae_shutter_speed, i32);
  GSF(T, ae_slow_shutter, i32);
  GSF(T, ae_exposure, i32);
  GSF(T, ae_bright, i32);
  GSF(T, ae_flickless_mode, i32);
  GSF(T, ae_lowlight, i32);
  GSF(T, ae_dss_mode, i32);
  GSF(T, ae_dss_limit, i32);
  GSF(T, change_kind, i32);
  GSF(T, wdr_enable, i32);
  GSF(T, ae_wdr_gain, i32);
  GSF(T, ae_dwdr, i32);
  GSF(T, blc_enable, i32);
  GSF(T, ae_blc_level, i32);
  GSF(T, ae_spot, i32);
  GSF(T, ae_spot_y, u16);
  GSF(T, ae_spot_x, u16);
}

constexpr void build_daynight(Builder& b, uint32_t base) {
  using T = DayNightSetting;
  GSF(T, dnn_mode, i32);
  GSF(T, dnn_manual_mode, i32);
  GSF(T, dnn_delaytime_mode, i32);
  GSF(T, ae_dnn_irmode, i32);
  GSF(T, dnn_switchbw, i32);
  GSF(T, forced_flag, i32);
  GSF(T, forced_state, i32);
  GSF(T, dnn_state, i32);
}

constexpr void build_alarm(Builder& b, uint32_t base) {
  using T = AlarmSetting;
  GSF(T, alarm_in_1_enable, u32);
  GSF(T, alarm_in_1_evtmap, u32);
  GSF(T, alarm_in_1_type, u32);
  GSF(T, alarm_in_1_time, u32);
  GSF(T, alarm_in_2_enable, u32);
  GSF(T, alarm_in_2_evtmap, u32);
  GSF(T, alarm_in_2_type, u32);
  GSF(T, alarm_in_2_time, u32);
  // Signed 16-bit, so "-1" can be stored here, while the unsigned rows around it refuse a minus
  // sign.
  GSF(T, alarm_out_enable, i16);
  GSF(T, alarm_out_type, i16);
  GSF(T, relay_mode, u16);
  GSF(T, relay_delay, u32);
  GSF(T, relay_state, u16);
  GSF(T, trigger1_enable, u32);
  GSF(T, trigger1_evtmap, u32);
  GSF(T, trigger1_time, u32);
}

constexpr void build_ptzserial(Builder& b, uint32_t base) {
  using T = PtzSerialSetting;
  GSF(T, ptz1_enable, u32);
  GSF(T, ptz_count, u8);
  GSF(T, ptz1_protocol, i8);
  GSF(T, ptz1_device, u32);
  GSF(T, rs485_use, text);
  GSF(T, rs485_rate, u32);
  GSF(T, rs485_data, i8);
  GSF(T, rs485_stop, i8);
  GSF(T, rs485_parity, i8);
  GSF(T, preset_out_enable, u32);
  GSF(T, preset_out_home, u8);
}

constexpr void build_eventaction(Builder& b, uint32_t base) {
  {
    using T = EventActionSetting;
    GSF(T, audio_alert_enable, u32);
  }
  size_t m = b.mark();
  // The 3 is written out and has to agree with the length of the clip array in EventActionSetting;
  // nothing in this loop ties the two together.
  for (unsigned i = 0; i < 3; ++i) {
    b.push("clip");
    b.push_index(i);
    uint32_t cbase = base + offsetof(EventActionSetting, clip) + i * sizeof(AudioClip);
    {
      uint32_t base = cbase;  // NOLINT: the field macros read `base`
      using T = AudioClip;
      GSF(T, format, u32);
      GSF(T, sample_format, u32);
      GSF(T, channels, u32);
      GSF(T, audio_alert_bitrate, u32);
      GSF(T, audio_alert_time, u32);
      GSF(T, audio_alert_size, u32);
      GSF(T, audio_alert_file, text);
    }
    b.back(m);
  }
}

constexpr void build_smtp(Builder& b, uint32_t base) {
  using T = SmtpSetting;
  GSF(T, smtp_enable, u32);
  GSF(T, smtp_use_server, u32);
  GSF(T, smtp_server, text);
  GSF(T, smtp_server_port, u16);
  GSF(T, smtp_sender, text);
  GSF(T, smtp_user, text);
  // A password must be added with GSF_SECRET. With plain GSF the row would work the same, but
  // gs_field_format would show its value.
  GSF_SECRET(T, smtp_pass, text);
  GSF(T, smtp_auth_type, u32);
  GSF_ARRAY(T, smtp_receiver_list, text, 8);
  GSF(T, smtp_auth_enable, u32);
  GSF(T, smtp_interval, u32);
  GSF(T, smtp_limit, u32);
}

constexpr void build_ftp(Builder& b, uint32_t base) {
  using T = FtpSetting;
  GSF(T, ftp_enable, u32);
  GSF(T, ftp_server, text);
  GSF(T, ftp_port, u32);
  GSF(T, ftp_path, text);
  GSF(T, ftp_user, text);
  GSF_SECRET(T, ftp_pass, text);
  GSF(T, ftp_mode, u32);
  GSF(T, ftp_anonymous, u16);
  GSF(T, jpg_pre_timeout, u32);
  GSF(T, jpg_pre_fps, u32);
  GSF(T, jpg_pst_timeout, u32);
  GSF(T, jpg_pst_fps, u32);
  GSF(T, jpg_quality, u32);
  GSF(T, jpg_size, u32);
  GSF(T, jpg_base_name, text);
  GSF(T, jpg_suffix_name, u32);
}

constexpr void build_record(Builder& b, uint32_t base) {
  {
    using T = RecordSetting;
    GSF(T, record_enable, u8);
    GSF(T, storage_full, u8);
    GSF(T, record_audio, u8);
    GSF(T, storage_state, u32);
    GSF(T, record_overwrite, u32);
    GSF(T, record_pre_time, u32);
    GSF(T, record_post_time, u32);
    GSF(T, record_stream_kind, u32);
    GSF(T, record_continuous, u32);
    GSF(T, record_device_type, u32);
    GSF(T, record_address, text);
    GSF(T, record_path, text);
    GSF(T, record_size, u32);
    GSF(T, record_id, text);
    GSF_SECRET(T, record_passwd, text);
    GSF(T, device_folder, text);
  }
  size_t m = b.mark();
  // The storage block lies inside the record section, so its rows are named
  // "record.storage.<field>" and keep the record section's index.
  b.push("storage");
  {
    uint32_t sbase = base + offsetof(RecordSetting, storage);
    uint32_t base = sbase;  // NOLINT: the field macros read `base`
    using T = StorageInfo;
    GSF(T, info_word, u32);
    GSF(T, device_type, u32);
    GSF(T, status, u32);
    GSF(T, sd_removed, u32);
    GSF(T, record_dir, text);
    GSF(T, copied_text, text);
    GSF(T, file_count, u32);
    GSF(T, file_size, u32);
    GSF(T, total_kib, u64);
    GSF(T, free_kib, u64);
    GSF(T, used_kib, u64);
    GSF(T, used_percent, f32);
    GSF(T, bad_percent, f32);
    GSF(T, net_capacity_gib, u32);
  }
  // Back to the plain "record" prefix: the fields that follow belong to RecordSetting again. They
  // are added after the storage rows to keep the table in record order.
  b.back(m);
  {
    using T = RecordSetting;
    GSF(T, recorder_status, u32);
    GSF(T, recorder_bad_storage, u32);
  }
}

constexpr void build_privacymask(Builder& b, uint32_t base) {
  {
    using T = PrivacyMaskSetting;
    GSF(T, masking_enable, u32);
    GSF(T, masking_count, u32);
  }
  // The two fields above belong to both layouts and keep layout 0. From here the FCB rows are
  // added first, then the ZKR rows over the same bytes, so offsets go back partway through this
  // section and a walker cannot expect them to rise throughout.
  size_t m = b.mark();
  b.layout = CAM_MODULE_FCB;
  b.push("fcb");
  {
    uint32_t fbase = base + offsetof(PrivacyMaskSetting, fcb);
    {
      uint32_t base = fbase;  // NOLINT: the field macros read `base`
      using T = PrivacyMaskFcb;
      GSF(T, masking_color_a, u32);
      GSF(T, masking_color_b, u32);
    }
    // A second mark, taken with "fcb" already in the prefix: the loop returns to this one after
    // each entry, and only the end of the FCB part returns to the section name.
    size_t m2 = b.mark();
    for (unsigned i = 0; i < 8; ++i) {
      b.push("entry");
      b.push_index(i);
      // This `base` may be declared directly because its initializer uses fbase, not the name it
      // hides. Entry 2, for example, starts two entry sizes after the first.
      uint32_t base = fbase + offsetof(PrivacyMaskFcb, entry) + i * sizeof(PrivacyMaskEntryFcb);
      using T = PrivacyMaskEntryFcb;
      GSF(T, masking_id, u32);
      GSF(T, masking_name, text);
      GSF(T, masking_color, u32);
      GSF(T, masking_left, i32);
      GSF(T, masking_top, i32);
      GSF(T, masking_right, i32);
      GSF(T, masking_bottom, i32);
      b.back(m2);
    }
  }
  b.back(m);
  // Switched only after the last FCB row, since add() copies the layout current at that moment
  // into each row.
  b.layout = CAM_MODULE_ZKR;
  b.push("zkr");
  {
    uint32_t zbase = base + offsetof(PrivacyMaskSetting, zkr);
    size_t m2 = b.mark();
    for (unsigned i = 0; i < 8; ++i) {
      b.push("entry");
      b.push_index(i);
      uint32_t base = zbase + offsetof(PrivacyMaskZkr, entry) + i * sizeof(PrivacyMaskEntryZkr);
      using T = PrivacyMaskEntryZkr;
      GSF(T, masking_id, u32);
      GSF(T, masking_name, text);
      GSF(T, masking_color, u32);
      GSF(T, masking_left, i32);
      GSF(T, masking_top, i32);
      GSF(T, masking_right, i32);
      GSF(T, masking_bottom, i32);
      b.back(m2);
    }
  }
  b.back(m);
  b.layout = 0;
}

// The single list of what the table holds, run by both count() and make(). Each section calls
// begin() before adding rows, and the sections follow the order of gs_sections. A new section
// needs a row there as well as a block here.
constexpr void build(Builder& b) {
  // The macros used directly in this function read this variable, so it has to be set again for
  // each section that is not handed to a build_ function. A forgotten assignment would compile and
  // give offsets inside the previous section.
  uint32_t base = 0;
  using G = GlobalSetting;

  b.begin(section_index("head", GS_OFF_HEAD));
  base = offsetof(G, head);
  GSF(HeadSetting, net_name, text);

  b.begin(section_index("image", GS_OFF_IMAGE));
  build_image(b, offsetof(G, image));
  b.begin(section_index("liveview", GS_OFF_LIVEVIEW));
  build_liveview(b, offsetof(G, liveview));
  for (unsigned n = 0; n < GS_STREAM_COUNT; ++n) {
    uint32_t off = offsetof(G, stream) + n * sizeof(StreamRecord);
    // Takes the row after stream[0] by position: for n = 2 that should be "stream[2]". The check
    // that follows compares its offset with the struct's, so a reordered gs_sections stops the
    // build rather than mislabelling rows.
    b.begin(static_cast<uint16_t>(section_index("stream[0]", GS_OFF_STREAM) + n));
    if (gs_sections[b.section].offset != off) throw "stream sections out of order";
    build_stream(b, off);
  }
  b.begin(section_index("audio", GS_OFF_AUDIO));
  build_audio(b, offsetof(G, audio));
  b.begin(section_index("network", GS_OFF_NETWORK));
  build_network(b, offsetof(G, network));
  b.begin(section_index("rtp", GS_OFF_RTP));
  build_rtp(b, offsetof(G, rtp));

  b.begin(section_index("upnp", GS_OFF_UPNP));
  base = offsetof(G, upnp);
  GSF(UpnpSetting, net_upnp, u32);
  GSF(UpnpSetting, friendly_name, text);

  b.begin(section_index("zeroconf", GS_OFF_ZEROCONF));
  base = offsetof(G, zeroconf);
  GSF(ZeroconfSetting, zeroconf_enable, u32);
  GSF_ARRAY(ZeroconfSetting, zeroconf_ip, u32, 4);

  b.begin(section_index("qos", GS_OFF_QOS));
  base = offsetof(G, qos);
  GSF(QosSetting, dscp_stream, i8);
  GSF(QosSetting, dscp_event, i8);

  for (unsigned n = 0; n < GS_VMD_COUNT; ++n) {
    uint32_t off = offsetof(G, vmd) + n * sizeof(VmdSetting);
    b.begin(static_cast<uint16_t>(section_index("vmd[0]", GS_OFF_VMD) + n));
    if (gs_sections[b.section].offset != off) throw "vmd sections out of order";
    build_vmd(b, off);
  }
  b.begin(section_index("aeawb", GS_OFF_AEAWB));
  build_aeawb(b, offsetof(G, aeawb));
  b.begin(section_index("daynight", GS_OFF_DAYNIGHT));
  build_daynight(b, offsetof(G, daynight));
  b.begin(section_index("alarm", GS_OFF_ALARM));
  build_alarm(b, offsetof(G, alarm));
  b.begin(section_index("ptzserial", GS_OFF_PTZSERIAL));
  build_ptzserial(b, offsetof(G, ptzserial));
  b.begin(section_index("eventaction", GS_OFF_EVENTACTION));
  build_eventaction(b, offsetof(G, eventaction));
  b.begin(section_index("smtp", GS_OFF_SMTP));
  build_smtp(b, offsetof(G, smtp));
  b.begin(section_index("ftp", GS_OFF_FTP));
  build_ftp(b, offsetof(G, ftp));
  b.begin(section_index("record", GS_OFF_RECORD));
  build_record(b, offsetof(G, record));

  b.begin(section_index("", GS_OFF_RECORD_STATUS_EXT));
  // Here the offsets are taken in GlobalSetting itself and are already absolute, so nothing may be
  // added to them. With the empty section name, the rows are called plainly "record_status_ext[0]"
  // or "jpeg_push_enable".
  base = 0;
  GSF_ARRAY(G, record_status_ext, u32, 2);
  GSF(G, jpeg_push_enable, u32);

  b.begin(section_index("bonjour", GS_OFF_BONJOUR));
  base = offsetof(G, bonjour);
  GSF(BonjourSetting, bonjour_enable, u32);
  GSF(BonjourSetting, bonjour_friendly_name, text);

  b.begin(section_index("httpnotify", GS_OFF_HTTPNOTIFY));
  base = offsetof(G, httpnotify);
  GSF(HttpNotifySetting, http_cv_enable, i16);
  GSF(HttpNotifySetting, http_cv_server, text);
  GSF(HttpNotifySetting, http_cv_domain, text);
  GSF(HttpNotifySetting, http_cv_web_page, text);
  GSF(HttpNotifySetting, http_cv_port, u32);
  GSF(HttpNotifySetting, http_cv_user, text);
  GSF_SECRET(HttpNotifySetting, http_cv_pass, text);

  b.begin(section_index("privacymask", GS_OFF_PRIVACYMASK));
  build_privacymask(b, offsetof(G, privacymask));

  b.begin(section_index("osd", GS_OFF_OSD));
  base = offsetof(G, osd);
  GSF(OsdSetting, device_name, text);
  GSF_ARRAY(OsdSetting, location, text, 4);
  GSF(OsdSetting, osd_id, u32);
  GSF(OsdSetting, osd_title, text);

  b.begin(section_index("", GS_OFF_DOME_STATE));
  base = 0;
  GSF(G, dome_state, u32);
}

#undef GSF
#undef GSF_SECRET
#undef GSF_ARRAY

// The dry run: the builder has no output, so only its counter moves. The result serves as an array
// size in make(), which forces it to be computed at compile time.
constexpr size_t count() {
  Builder b;
  build(b);
  return b.n;
}

// Fills an array sized by count(). Both run the same build(), so the last row written is the last
// element, with no spare empty rows at the end.
constexpr auto make() {
  std::array<GsField, count()> rows{};
  Builder b;
  b.out = rows.data();
  build(b);
  return rows;
}

}  // namespace gs_detail

// Being constexpr, this is what turns each throw in the builder into a compile error; no table is
// built at start-up.
inline constexpr auto gs_field_table = gs_detail::make();
inline constexpr size_t GS_FIELD_COUNT = gs_field_table.size();

// Every row, in record order (the privacy-mask layouts one after the other).
inline const auto& gs_fields() { return gs_field_table; }
inline const char* gs_field_name(const GsField& f) { return f.name; }

// The row of that name, or nullptr.
inline const GsField* gs_find_field(std::string_view name) {
  // A linear scan with an exact, case-sensitive comparison. The pointer returned refers to the
  // constant table, so it stays valid for the whole run and must not be freed.
  for (const GsField& f : gs_field_table)
    if (name == f.name) return &f;
  return nullptr;
}

inline const GsSection& gs_section_of(const GsField& f) { return gs_sections[f.section]; }

inline const char* gs_type_name(GsType t) {
  switch (t) {
    case GsType::u8: return "u8";
    case GsType::i8: return "i8";
    case GsType::u16: return "u16";
    case GsType::i16: return "i16";
    case GsType::u32: return "u32";
    case GsType::i32: return "i32";
    case GsType::u64: return "u64";
    case GsType::f32: return "f32";
    case GsType::ip: return "ip";
    case GsType::text: return "text";
  }
  // Reached only by a value outside the enum, since each named type returns above.
  return "?";
}

// Width in bytes of a scalar type; 0 for text.
constexpr uint32_t gs_type_width(GsType t) {
  switch (t) {
    case GsType::u8:
    case GsType::i8: return 1;
    case GsType::u16:
    case GsType::i16: return 2;
    case GsType::u32:
    case GsType::i32:
    case GsType::f32:
    case GsType::ip: return 4;
    case GsType::u64: return 8;
    // A text row's width is its own, so callers have to leave text out before comparing this
    // result with a row's width.
    case GsType::text: return 0;
  }
  return 0;
}

namespace gs_detail {

// Decimal (optionally signed) or 0x-hex integer, the whole text.
inline bool parse_int(std::string_view s, bool is_signed, int64_t lo, uint64_t hi, uint64_t* bits) {
  if (s.empty()) return false;
  bool neg = false;
  // The sign is taken off here and kept aside because the digits are parsed as an unsigned number.
  // This also allows a sign in front of hex: "-0x80" fits an i8 and means -128.
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The prefix counts only when a digit could follow. A bare "0x" stays decimal, parsing stops at
  // the 'x', and the leftover character gets it refused.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A second sign, as in "--5" or "0x-5", is not a number.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  // Covers three cases: no digits, a number beyond 64 bits, and trailing characters such as the
  // "k" in "10k".
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  if (neg) {
    // The largest magnitude allowed is -lo, worked out without negating the lowest 64-bit value,
    // which would overflow. For an i8, lo is -128: -(-127) + 1 gives 128, so "-128" passes and
    // "-129" does not. Unsigned fields refuse any minus sign, even "-0".
    if (!is_signed || mag > static_cast<uint64_t>(-(lo + 1)) + 1) return false;
    *bits = uint64_t{0} - mag;  // two's complement
    return true;
  }
  if (mag > hi) return false;
  *bits = mag;
  return true;
}

inline bool parse_ipv4(std::string_view s, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    // The digit limit refuses long zero-padded parts such as "0001", which the value check alone
    // would let through.
    if (ec != std::errc() || p == s.data() || p - s.data() > 3 || v > 255) return false;
    out[i] = static_cast<uint8_t>(v);
    s.remove_prefix(static_cast<size_t>(p - s.data()));
    if (i < 3) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
  }
  // Anything after the fourth part, such as a port or a fifth number, makes the whole text
  // invalid.
  return s.empty();
}

}  // namespace gs_detail

// Stores `value` (the text form gs_field_format gives) into the field.
// Integers: decimal or 0x-hex within the type's range; ip: dotted quad, stored
// in network order; f32: a decimal number; text: at most width - 1 bytes and
// no NUL (the rest of the array is zeroed). 0 = stored, -1 = refused (the
// record is unchanged).
inline int gs_field_parse(const GsField* f, std::string_view value, GlobalSetting* gs) {
  // The offset is compared first so that the subtraction cannot wrap around. Together the two
  // tests keep the whole field inside the record, even for a row that did not come from the table.
  if (!f || !gs || f->offset > GLOBAL_SETTING_SIZE || f->width > GLOBAL_SETTING_SIZE - f->offset) return -1;
  unsigned char* at = reinterpret_cast<unsigned char*>(gs) + f->offset;
  uint64_t bits = 0;
  bool ok = false;
  switch (f->type) {
    case GsType::u8: ok = gs_detail::parse_int(value, false, 0, UINT8_MAX, &bits); break;
    // The limits come from the type alone. Whether a number makes sense for the particular setting
    // is not checked here.
    case GsType::i8: ok = gs_detail::parse_int(value, true, INT8_MIN, INT8_MAX, &bits); break;
    case GsType::u16: ok = gs_detail::parse_int(value, false, 0, UINT16_MAX, &bits); break;
    case GsType::i16: ok = gs_detail::parse_int(value, true, INT16_MIN, INT16_MAX, &bits); break;
    case GsType::u32: ok = gs_detail::parse_int(value, false, 0, UINT32_MAX, &bits); break;
    case GsType::i32: ok = gs_detail::parse_int(value, true, INT32_MIN, INT32_MAX, &bits); break;
    case GsType::u64: ok = gs_detail::parse_int(value, false, 0, UINT64_MAX, &bits); break;
    case GsType::f32: {
      float v = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (value.empty() || ec != std::errc() || p != value.data() + value.size() || f->width != 4) return -1;
      // Each failing case returns before its first write to the record, which is what keeps a
      // refused value from leaving a half-changed field. memcpy works whatever the alignment of
      // the field.
      std::memcpy(at, &v, 4);
      return 0;
    }
    case GsType::ip: {
      // Parsed into a local array first, because parse_ipv4 can fail after it has already written
      // some of the bytes.
      uint8_t b[4];
      if (f->width != 4 || !gs_detail::parse_ipv4(value, b)) return -1;
      std::memcpy(at, b, 4);
      return 0;
    }
    case GsType::text:
      // A value as long as the field is refused to leave room for the NUL: a 32-byte field takes
      // at most 31 bytes. An empty value is accepted and clears the field.
      if (f->width == 0 || value.size() >= f->width || value.find('\0') != std::string_view::npos) return -1;
      std::memset(at, 0, f->width);
      std::memcpy(at, value.data(), value.size());
      return 0;
  }
  // Shared end of the integer cases. The width test comes before the copy because the copy takes
  // as many bytes as the row says, and `bits` holds only eight.
  if (!ok || gs_type_width(f->type) != f->width) return -1;
  // For -2 in an i16 field, `bits` ends in FF FE, and the bytes stored are FE, FF.
  std::memcpy(at, &bits, f->width);  // little-endian host: the low bytes first
  return 0;
}

// The field's value as text; a password field gives "(hidden)" so that no
// listing or dump can show it.
inline std::string gs_field_format(const GsField* f, const GlobalSetting* gs) {
  // An empty string stands for a bad row as well as for an empty text field, so the result alone
  // does not tell the two apart.
  if (!f || !gs || f->offset > GLOBAL_SETTING_SIZE || f->width > GLOBAL_SETTING_SIZE - f->offset) return "";
  // Decided before the record is read. Code that copies settings by formatting and parsing them
  // must skip such rows, or this word would be stored as the password.
  if (f->secret) return "(hidden)";
  // The cases below copy a fixed number of bytes for their type, so a row with another width is
  // turned away first. Text is exempt because it is read by the row's width.
  if (f->type != GsType::text && gs_type_width(f->type) != f->width) return "";
  const unsigned char* at = reinterpret_cast<const unsigned char*>(gs) + f->offset;
  // Large enough for the scalar cases: the longest u64 has 20 digits and a dotted quad at most 15
  // characters.
  char buf[64];
  switch (f->type) {
    case GsType::u8: std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(at[0])); break;
    // The inner cast brings the sign back: the byte FF becomes -1 rather than 255.
    case GsType::i8: std::snprintf(buf, sizeof buf, "%d", static_cast<int>(static_cast<int8_t>(at[0]))); break;
    case GsType::u16: {
      uint16_t v;
      std::memcpy(&v, at, 2);
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v));
      break;
    }
    case GsType::i16: {
      int16_t v;
      std::memcpy(&v, at, 2);
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
      break;
    }
    case GsType::u32: {
      uint32_t v;
      std::memcpy(&v, at, 4);
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v));
      break;
    }
    case GsType::i32: {
      int32_t v;
      std::memcpy(&v, at, 4);
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
      break;
    }
    case GsType::u64: {
      uint64_t v;
      std::memcpy(&v, at, 8);
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
      break;
    }
    case GsType::f32: {
      float v;
      std::memcpy(&v, at, 4);
      // to_chars writes no NUL, so one byte of the buffer is held back for the terminator added
      // below.
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf - 1, v);  // shortest text that reads back the same
      if (ec != std::errc()) return "";
      *p = 0;
      break;
    }
    case GsType::ip: std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", at[0], at[1], at[2], at[3]); break;
    case GsType::text: {
      size_t len = 0;
      while (len < f->width && at[len]) ++len;  // a writer may fill the array without a NUL
      return std::string(reinterpret_cast<const char*>(at), len);
    }
  }
  return buf;
}
