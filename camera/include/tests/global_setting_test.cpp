// The global setting record, its field table and the default image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "default_setting.h"
#include "global_setting.h"
#include "global_setting_fields.h"

namespace {

// Checks that the setting record, the table that names its fields and the default image agree byte
// for byte. The tests walk the section and field tables first, then compare rows with fixed
// offsets and with writes through the struct members. Next they push text through the parser and
// formatter and look at the raw bytes for changes outside the addressed field. The last groups
// check the default image, the bounds-checked accessors and the packing of two halves in one word.
// Each test builds its own record, so the tests share no record state and can run in any order.
static_assert(std::is_standard_layout_v<GlobalSetting>);
// The tests fill records with memset and compare them as raw bytes, which is valid only for a
// trivially copyable type. A member with its own constructor or destructor, such as a std::string,
// would stop the build here.
static_assert(std::is_trivially_copyable_v<GlobalSetting>);
static_assert(std::is_standard_layout_v<StorageInfo>);

using Bytes = std::vector<unsigned char>;

// Copies the object representation, padding and bytes without a row included, so a stray write
// shows up even where no field is named.
Bytes bytes_of(const GlobalSetting& g) {
  const auto* p = reinterpret_cast<const unsigned char*>(&g);
  return Bytes(p, p + sizeof g);
}

// True when a and b differ only inside [offset, offset + width).
bool same_outside(const Bytes& a, const Bytes& b, uint32_t offset, uint32_t width) {
  // Compares the part before the field and the part after it. For a row at 344 with width 4 these
  // are [0, 344) and [348, end). The second length is an unsigned subtraction, so the row must lie
  // inside the record and both vectors must have the record's size; otherwise the length wraps.
  return std::memcmp(a.data(), b.data(), offset) == 0 &&
         std::memcmp(a.data() + offset + width, b.data() + offset + width, a.size() - offset - width) == 0;
}

// Rows that are bytes of either privacy-mask layout may share bytes with the
// other layout; nothing else may.
bool may_share(const GsField& a, const GsField& b) { return a.layout && b.layout && a.layout != b.layout; }

TEST(GlobalSettingTable, SectionsAreOrderedAndInsideTheRecord) {
  // End of the previous section. The table must be in ascending offset order, because each section
  // is compared only with the one before it.
  uint32_t end = 0;
  for (const GsSection& s : gs_sections) {
    SCOPED_TRACE(s.type);
    // Greater-or-equal lets a gap stand between two sections; only an overlap or a wrong order
    // fails.
    EXPECT_GE(s.offset, end) << "sections overlap";
    EXPECT_LE(s.offset + s.size, GLOBAL_SETTING_SIZE);
    end = s.offset + s.size;
  }
  // The last section must end exactly at the record's end, so growing the record without extending
  // the table is caught.
  EXPECT_EQ(gs_sections[GS_SECTION_COUNT - 1].offset + gs_sections[GS_SECTION_COUNT - 1].size, GLOBAL_SETTING_SIZE);
  // These literals pin the layout itself, so a change to a struct fails even when the table was
  // changed to match. The record section, for example, covers 15752 to 16860, and one VMD setting
  // is 4 bytes plus four regions of 136, which gives 548.
  EXPECT_EQ(GS_OFF_RECORD, 15752u);
  EXPECT_EQ(GS_SIZE_RECORD, 1108u);
  EXPECT_EQ(GS_SIZE_STREAM, 1128u);
  EXPECT_EQ(GS_SIZE_VMD, 548u);
  EXPECT_EQ(sizeof(GlobalSetting::stream), GS_SIZE_ALL_STREAMS);
}

TEST(GlobalSettingTable, EveryRowLiesInsideItsSection) {
  // Keeps the loop below from passing on an empty or badly shortened table.
  ASSERT_GT(GS_FIELD_COUNT, 1000u);
  for (const GsField& f : gs_fields()) {
    SCOPED_TRACE(f.name);
    // Fatal, unlike the checks after it, because the section number is used for the lookup on the
    // next line.
    ASSERT_LT(f.section, GS_SECTION_COUNT);
    const GsSection& s = gs_section_of(f);
    EXPECT_GE(f.offset, s.offset);
    EXPECT_LE(f.offset + f.width, s.offset + s.size);
    std::string_view name = f.name;
    std::string_view member = s.member;
    // Rows such as "dome_state" stand directly in the record and have no member prefix, so their
    // section's member text has to be empty. Elsewhere the dot is part of the comparison, so a
    // member that is merely the beginning of a longer name does not match.
    if (!member.empty()) {
      EXPECT_EQ(name.substr(0, member.size() + 1), std::string(member) + ".");
    }
    // Also requires a count of at least 1, since no index is below zero.
    EXPECT_LT(f.index, f.count);
  }
}

TEST(GlobalSettingTable, RowsDoNotOverlap) {
  std::vector<const GsField*> rows;
  for (const GsField& f : gs_fields()) rows.push_back(&f);
  // With the rows sorted by offset, the inner loop can stop at the first row that starts at or
  // past the end of row i: every later row starts there or further on. Only truly overlapping
  // pairs reach the check.
  std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = i + 1; j < rows.size() && rows[j]->offset < rows[i]->offset + rows[i]->width; ++j)
      EXPECT_TRUE(may_share(*rows[i], *rows[j])) << rows[i]->name << " overlaps " << rows[j]->name;
  }
}

TEST(GlobalSettingTable, WidthsMatchTypesAndNamesAreUnique) {
  std::set<std::string> names;
  for (const GsField& f : gs_fields()) {
    SCOPED_TRACE(f.name);
    if (f.type == GsType::text) {
      // Parsing refuses text that leaves no room for the terminator, so a row of width 1 could
      // hold nothing but the empty string.
      EXPECT_GE(f.width, 2u);
    } else {
      EXPECT_EQ(f.width, gs_type_width(f.type));
    }
    if (f.type == GsType::u16 || f.type == GsType::i16) {
      EXPECT_EQ(f.offset % 2, 0u);
    }
    // Text is left out because it has no alignment need: a 4-byte character array may start at any
    // offset, while a 4-byte number must sit where the struct member can.
    if (f.width == 4 && f.type != GsType::text) {
      EXPECT_EQ(f.offset % 4, 0u);
    }
    EXPECT_TRUE(names.insert(f.name).second) << "duplicate name";
    // Compares addresses, not contents: the lookup has to return the row inside the same table
    // that gs_fields() walks. With two rows of one name, at least one of them would fail here.
    EXPECT_EQ(gs_find_field(f.name), &f);
  }
  // Near misses: an index one past the last stream, a cut-off form of "stream[0].en", and the
  // empty name. The lookup must match the whole name, not a prefix.
  EXPECT_EQ(gs_find_field("stream[4].en"), nullptr);
  EXPECT_EQ(gs_find_field("stream[0].e"), nullptr);
  EXPECT_EQ(gs_find_field(""), nullptr);
}

TEST(GlobalSettingTable, NamedRowsSitWhereTheRecordSaysTheyDo) {
  struct Case {
    const char* name;
    uint32_t offset, width;
    GsType type;
  };
  // Offsets are spelled out as sums to show the nesting. In the roi_preset[9][4] row, 1468 is the
  // start of stream 1 (340 + 1128), 92 the ROI block, 36 its preset array, 900 nine groups of 100
  // bytes, 80 four entries of 20, and 16 the member. The sum is 2592, the last word before stream
  // 2 at 2596. The two privacy-mask layouts start their entries at different offsets and use
  // strides of 144 and 136.
  const Case cases[] = {
      {"head.net_name", 4, 32, GsType::text},
      {"image.hlmask_level", 268, 4, GsType::i32},
      {"liveview.tv_efocus", 332, 4, GsType::u32},
      {"stream[0].en", 344, 4, GsType::u32},
      {"stream[2].stream_index", 2596, 4, GsType::u32},
      {"stream[3].roi.roi_move", 3724 + 92 + 24, 12, GsType::text},
      {"stream[1].roi.roi_preset[9][4].zoom_enable", 1468 + 92 + 36 + 900 + 80 + 16, 4, GsType::i32},
      {"audio.out_gain", 4880, 4, GsType::f32},
      {"network.net_ip", 5020, 4, GsType::ip},
      {"rtp.rtp_mcast_ip[3]", 5436, 16, GsType::text},
      {"qos.dscp_event", 5561, 1, GsType::i8},
      {"vmd[2].region[3].md_rgn_id", 12440 + 4 + 3 * 136, 2, GsType::u16},
      {"aeawb.ae_spot_x", 13678, 2, GsType::u16},
      {"ptzserial.ptz1_protocol", 13793, 1, GsType::i8},
      {"eventaction.clip[2].audio_alert_file", 13856 + 200 + 40, 60, GsType::text},
      {"smtp.smtp_pass", 14358, 18, GsType::text},
      {"ftp.jpg_suffix_name", 15748, 4, GsType::u32},
      {"record.storage.total_kib", 16400, 8, GsType::u64},
      {"record.recorder_bad_storage", 16856, 4, GsType::u32},
      {"jpeg_push_enable", 16868, 4, GsType::u32},
      {"httpnotify.http_cv_pass", 17588, 96, GsType::text},
      {"privacymask.fcb.entry[7].masking_bottom", 17700 + 7 * 144 + 124, 4, GsType::i32},
      {"privacymask.zkr.entry[7].masking_bottom", 17692 + 7 * 136 + 132, 4, GsType::i32},
      {"osd.osd_title", 19176, 24, GsType::text},
      {"dome_state", 19200, 4, GsType::u32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GsField* f = gs_find_field(c.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset, c.offset);
    EXPECT_EQ(f->width, c.width);
    EXPECT_EQ(f->type, c.type);
  }
}

// Writing through a struct member changes exactly the bytes its row names.
TEST(GlobalSettingTable, StructMembersChangeExactlyTheirRowBytes) {
  struct Case {
    const char* name;
    std::function<void(GlobalSetting&)> write;
  };
  // Each value must have no zero byte, because the loop below takes a zero inside the row as not
  // written. That is why the integers are all ones and the floats are -1.5e-7f, which is
  // 0xB4210FB0; -1.0f is 0xBF800000 and would fail on its two zero bytes.
  const Case cases[] = {
      {"head.net_name", [](GlobalSetting& g) { std::memset(g.head.net_name, 'x', sizeof g.head.net_name); }},
      {"image.gamma", [](GlobalSetting& g) { g.image.gamma = -1; }},
      {"image.usertitleposx", [](GlobalSetting& g) { g.image.usertitleposx = -1; }},
      {"image.af_active", [](GlobalSetting& g) { g.image.af_active = 0xffff; }},
      {"liveview.tv_seq_t[4]", [](GlobalSetting& g) { g.liveview.tv_seq_t[4] = 0xffffffff; }},
      {"stream[1].br", [](GlobalSetting& g) { g.stream[1].br = 0xffffffff; }},
      {"stream[3].t_content", [](GlobalSetting& g) { std::memset(g.stream[3].t_content, 'x', 20); }},
      {"stream[2].roi.roi_zoom", [](GlobalSetting& g) { g.stream[2].roi.roi_zoom = -1; }},
      {"stream[0].roi.roi_preset[3][2].height", [](GlobalSetting& g) { g.stream[0].roi.roi_preset[3][2].height = -1; }},
      {"audio.in_gain", [](GlobalSetting& g) { g.audio.in_gain = -1.5e-7f; }},
      {"network.Name_FromDHCP", [](GlobalSetting& g) { g.network.Name_FromDHCP = 0xffffffff; }},
      {"network.net_hostname", [](GlobalSetting& g) { std::memset(g.network.net_hostname, 'x', 128); }},
      {"rtp.rtp_mcast_ttl[2]", [](GlobalSetting& g) { g.rtp.rtp_mcast_ttl[2] = 0xffffffff; }},
      {"upnp.friendly_name", [](GlobalSetting& g) { std::memset(g.upnp.friendly_name, 'x', 32); }},
      {"zeroconf.zeroconf_ip[1]", [](GlobalSetting& g) { g.zeroconf.zeroconf_ip[1] = 0xffffffff; }},
      {"qos.dscp_stream", [](GlobalSetting& g) { g.qos.dscp_stream = -1; }},
      {"vmd[1].md_enable", [](GlobalSetting& g) { g.vmd[1].md_enable = 0xffff; }},
      {"vmd[3].region[2].md_rgn_stream_bottom",
       [](GlobalSetting& g) { g.vmd[3].region[2].md_rgn_stream_bottom = 0xffff; }},
      {"aeawb.ae_blc_level", [](GlobalSetting& g) { g.aeawb.ae_blc_level = -1; }},
      {"daynight.forced_state", [](GlobalSetting& g) { g.daynight.forced_state = -1; }},
      {"alarm.relay_state", [](GlobalSetting& g) { g.alarm.relay_state = 0xffff; }},
      {"alarm.alarm_out_type", [](GlobalSetting& g) { g.alarm.alarm_out_type = -1; }},
      {"ptzserial.rs485_parity", [](GlobalSetting& g) { g.ptzserial.rs485_parity = -1; }},
      {"ptzserial.preset_out_home", [](GlobalSetting& g) { g.ptzserial.preset_out_home = 0xff; }},
      {"eventaction.clip[1].audio_alert_size",
       [](GlobalSetting& g) { g.eventaction.clip[1].audio_alert_size = 0xffffffff; }},
      {"smtp.smtp_server_port", [](GlobalSetting& g) { g.smtp.smtp_server_port = 0xffff; }},
      {"smtp.smtp_receiver_list[7]", [](GlobalSetting& g) { std::memset(g.smtp.smtp_receiver_list[7], 'x', 64); }},
      {"ftp.ftp_anonymous", [](GlobalSetting& g) { g.ftp.ftp_anonymous = 0xffff; }},
      {"record.storage_full", [](GlobalSetting& g) { g.record.storage_full = 0xff; }},
      {"record.storage.free_kib", [](GlobalSetting& g) { g.record.storage.free_kib = ~uint64_t{0}; }},
      {"record.storage.bad_percent", [](GlobalSetting& g) { g.record.storage.bad_percent = -1.5e-7f; }},
      {"record.storage.net_capacity_gib", [](GlobalSetting& g) { g.record.storage.net_capacity_gib = 0xffffffff; }},
      {"record_status_ext[1]", [](GlobalSetting& g) { g.record_status_ext[1] = 0xffffffff; }},
      {"bonjour.bonjour_enable", [](GlobalSetting& g) { g.bonjour.bonjour_enable = 0xffffffff; }},
      {"httpnotify.http_cv_port", [](GlobalSetting& g) { g.httpnotify.http_cv_port = 0xffffffff; }},
      {"privacymask.fcb.masking_color_b", [](GlobalSetting& g) { g.privacymask.fcb.masking_color_b = 0xffffffff; }},
      {"privacymask.zkr.entry[3].masking_left", [](GlobalSetting& g) { g.privacymask.zkr.entry[3].masking_left = -1; }},
      {"osd.location[2]", [](GlobalSetting& g) { std::memset(g.osd.location[2], 'x', 64); }},
      {"dome_state", [](GlobalSetting& g) { g.dome_state = 0xffffffff; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GsField* f = gs_find_field(c.name);
    ASSERT_NE(f, nullptr);
    GlobalSetting g;
    // memset clears padding as well, so each nonzero byte found later comes from the one write
    // under test.
    std::memset(&g, 0, sizeof g);
    c.write(g);
    Bytes b = bytes_of(g);
    for (uint32_t i = 0; i < GLOBAL_SETTING_SIZE; ++i) {
      // Half-open range: for a row at 344 with width 4, bytes 344 to 347 are inside and 348 is
      // already outside.
      const bool inside = i >= f->offset && i < f->offset + f->width;
      if (inside) {
        EXPECT_NE(b[i], 0) << "byte " << i << " of the row not written";
      } else {
        ASSERT_EQ(b[i], 0) << "byte " << i << " outside the row written";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Parsing and formatting of field values.

TEST(GlobalSettingValues, ParseTable) {
  struct Case {
    const char* field;
    const char* input;
    int result;
    const char* shown;  // what format gives afterwards (when stored)
  };
  // Most numeric types are tried at a limit and one step past it. Signs are refused for unsigned
  // fields, and leading blanks, trailing characters and a bare "0x" are refused for numbers. For
  // t_content, an array of 20 bytes, 19 characters fit with their terminator and 20 are refused.
  // An empty string is valid for text but not for a number. "0x1e" is shown as "30", as formatting
  // prints decimal.
  const Case cases[] = {
      {"ptzserial.ptz_count", "255", 0, "255"},
      {"ptzserial.ptz_count", "256", -1, nullptr},
      {"ptzserial.ptz_count", "-1", -1, nullptr},
      {"ptzserial.ptz1_protocol", "-128", 0, "-128"},
      {"ptzserial.ptz1_protocol", "-129", -1, nullptr},
      {"ptzserial.ptz1_protocol", "127", 0, "127"},
      {"ptzserial.ptz1_protocol", "128", -1, nullptr},
      {"smtp.smtp_server_port", "65535", 0, "65535"},
      {"smtp.smtp_server_port", "65536", -1, nullptr},
      {"alarm.alarm_out_type", "-32768", 0, "-32768"},
      {"stream[0].fps", "0x1e", 0, "30"},
      {"stream[0].fps", "4294967295", 0, "4294967295"},
      {"stream[0].fps", "4294967296", -1, nullptr},
      {"stream[0].fps", "-1", -1, nullptr},
      {"stream[0].fps", "30x", -1, nullptr},
      {"stream[0].fps", "", -1, nullptr},
      {"stream[0].fps", " 30", -1, nullptr},
      {"stream[0].fps", "0x", -1, nullptr},
      {"stream[0].fps", "--1", -1, nullptr},
      {"image.brightness", "-2147483648", 0, "-2147483648"},
      {"image.brightness", "2147483648", -1, nullptr},
      {"record.storage.total_kib", "18446744073709551615", 0, "18446744073709551615"},
      {"audio.in_gain", "-15.75", 0, "-15.75"},
      {"audio.in_gain", "1e", -1, nullptr},
      {"network.net_ip", "10.1.2.3", 0, "10.1.2.3"},
      {"network.net_ip", "10.1.2", -1, nullptr},
      {"network.net_ip", "10.1.2.256", -1, nullptr},
      {"network.net_ip", "10.1.2.3.4", -1, nullptr},
      {"network.net_ip", "10..2.3", -1, nullptr},
      {"network.net_ip", "0010.1.2.3", -1, nullptr},
      {"stream[0].t_content", "1234567890123456789", 0, "1234567890123456789"},
      {"stream[0].t_content", "12345678901234567890", -1, nullptr},
      {"osd.device_name", "", 0, ""},
      {"smtp.smtp_pass", "secret", 0, "(hidden)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- \"" + c.input + "\"");
    const GsField* f = gs_find_field(c.field);
    ASSERT_NE(f, nullptr);
    GlobalSetting g;
    // Starting from the default image rather than zeros gives the neighbouring fields real values
    // that a stray write would disturb.
    gs_default_image(&g);
    const Bytes before = bytes_of(g);
    EXPECT_EQ(gs_field_parse(f, c.input, &g), c.result);
    if (c.result == 0) {
      EXPECT_EQ(gs_field_format(f, &g), c.shown);
      EXPECT_TRUE(same_outside(before, bytes_of(g), f->offset, f->width)) << "bytes outside the field changed";
    } else {
      // A refusal must leave the field itself untouched too, so a parser may not store part of a
      // value before it finds the error.
      EXPECT_EQ(bytes_of(g), before) << "a refused value changed the record";
    }
  }
}

TEST(GlobalSettingValues, IpIsStoredInNetworkOrder) {
  GlobalSetting g{};
  ASSERT_EQ(gs_field_parse(gs_find_field("network.net_gateway"), "192.0.2.7", &g), 0);
  // Looking at the bytes keeps the check independent of the host's byte order. On a little-endian
  // machine the same field read as an integer is 0x070200C0.
  const auto* b = reinterpret_cast<const unsigned char*>(&g.network.net_gateway);
  EXPECT_EQ(b[0], 192);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 2);
  EXPECT_EQ(b[3], 7);
}

TEST(GlobalSettingValues, TextFilledToTheEndIsReadWithinItsArray) {
  GlobalSetting g{};
  // Fills all 20 bytes, leaving no terminator. The parser would refuse such text, but a record
  // written through its members can hold it, so formatting has to stop at the row's width.
  std::memset(g.stream[0].t_content, 'A', sizeof g.stream[0].t_content);
  g.stream[0].t_timer = 0x42424242;  // the next field must not leak into the text
  EXPECT_EQ(gs_field_format(gs_find_field("stream[0].t_content"), &g), std::string(20, 'A'));
}

TEST(GlobalSettingValues, PasswordsAreNeverShown) {
  GlobalSetting g{};
  int secrets = 0;
  for (const GsField& f : gs_fields()) {
    if (!f.secret) continue;
    ++secrets;
    ASSERT_EQ(gs_field_parse(&f, "pw", &g), 0) << f.name;
    EXPECT_EQ(gs_field_format(&f, &g), "(hidden)") << f.name;
  }
  // An exact count, so a password row added without its secret flag is not noticed here, but a
  // flag gained or lost on a listed row is. The names below show which rows are meant.
  EXPECT_EQ(secrets, 4);  // smtp, ftp, record share, HTTP notification
  for (const char* n : {"smtp.smtp_pass", "ftp.ftp_pass", "record.record_passwd", "httpnotify.http_cv_pass"})
    EXPECT_TRUE(gs_find_field(n)->secret) << n;
}

// Every row reads back what format printed.
TEST(GlobalSettingValues, FormatThenParseKeepsEveryRow) {
  GlobalSetting g;
  gs_default_image(&g);
  const Bytes before = bytes_of(g);
  for (const GsField& f : gs_fields()) {
    // Formatting gives "(hidden)" for these rows, and parsing that back would store the word as
    // the password.
    if (f.secret) continue;
    const std::string text = gs_field_format(&f, &g);
    ASSERT_EQ(gs_field_parse(&f, text, &g), 0) << f.name << " \"" << text << "\"";
  }
  // One record is used for all rows and compared once at the end, so a row that damages another
  // row's bytes is caught as well.
  EXPECT_EQ(bytes_of(g), before);
}

// Hostile values from the command line: never a write outside the field,
// never a crash; what is accepted reads back stable.
TEST(GlobalSettingValues, RandomMutatedValues) {
  // The fixed seed repeats the same values on each run of a build, so a failure can be reproduced.
  std::mt19937 rng(20240607);
  const std::string alphabet = "0123456789xX-+.eE abcfinINF\xff";
  const std::vector<std::string> seeds = {"0",    "1",   "-1",    "255",       "65535",           "4294967295",
                                          "0x7f", "1.5", "-0.25", "127.0.0.1", "255.255.255.255", "text",
                                          "1e10", "nan", "inf"};
  for (int iter = 0; iter < 20000; ++iter) {
    const GsField& f = gs_fields()[rng() % GS_FIELD_COUNT];
    std::string v = seeds[rng() % seeds.size()];
    const int edits = static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, which for an insertion means appending. Erasing and
      // replacing need an existing character, so they skip that position; v[v.size()] is the
      // terminator and must not be overwritten.
      const size_t pos = v.empty() ? 0 : rng() % (v.size() + 1);
      switch (rng() % 4) {
        case 0: v.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        case 1:
          if (!v.empty() && pos < v.size()) v.erase(pos, 1);
          break;
        case 2:
          if (!v.empty() && pos < v.size()) v[pos] = static_cast<char>(rng());
          break;
        // Adds up to 79 copies of one digit, enough to take a number past 64 bits or a text past a
        // short array.
        case 3: v.append(rng() % 80, static_cast<char>('0' + rng() % 10)); break;
      }
    }
    GlobalSetting g;
    // A fresh image for each round keeps an accepted value from affecting later rounds.
    gs_default_image(&g);
    const Bytes before = bytes_of(g);
    const int r = gs_field_parse(&f, v, &g);
    const Bytes after = bytes_of(g);
    ASSERT_TRUE(same_outside(before, after, f.offset, f.width)) << f.name << " \"" << v << "\"";
    if (r != 0) {
      ASSERT_EQ(before, after) << f.name << " \"" << v << "\"";
    } else if (!f.secret) {
      // The input may have another spelling than the output, so the stored bytes are compared
      // instead of the text: "0x1e" is shown as "30", and parsing "30" must store the same bytes
      // again.
      const std::string shown = gs_field_format(&f, &g);
      const Bytes once = bytes_of(g);
      ASSERT_EQ(gs_field_parse(&f, shown, &g), 0) << f.name << " \"" << shown << "\"";
      if (f.type != GsType::f32) {
        ASSERT_EQ(bytes_of(g), once) << f.name;  // (NaN payloads may differ)
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The default image.

TEST(GlobalSettingDefault, DocumentedValues) {
  GlobalSetting g;
  // Any byte the default image leaves alone keeps 0x5a and then shows up as a wrong value.
  std::memset(&g, 0x5a, sizeof g);  // every byte must be written
  gs_default_image(&g);
  struct Case {
    const char* field;
    const char* value;
  };
  const Case cases[] = {
      {"head.net_name", "Camera"},
      {"stream[0].stream_index", "0"},
      {"stream[0].en", "1"},
      {"stream[0].codec", "1"},
      {"stream[0].width", "1920"},
      {"stream[0].height", "1080"},
      {"stream[0].fps", "30"},
      {"stream[0].br", "4096000"},
      {"stream[0].maxbr", "4096000"},
      {"stream[0].gop", "30"},
      {"stream[0].roi.roi_width", "1920"},
      {"stream[0].roi.roi_height", "1080"},
      {"stream[1].stream_index", "1"},
      {"stream[1].en", "1"},
      {"stream[1].codec", "0"},
      {"stream[1].width", "640"},
      {"stream[1].height", "480"},
      {"stream[1].roi.roi_zoom_enable", "1"},
      {"stream[1].roi.roi_width", "1920"},
      {"stream[2].stream_index", "2"},
      {"stream[2].en", "0"},
      {"stream[3].stream_index", "3"},
      {"stream[3].en", "0"},
      {"audio.en", "0"},
      {"audio.codec", "5"},
      {"audio.sr", "0"},
      {"network.rtsp_port", "554"},
      {"network.http_port", "80"},
      {"network.net_ip", "127.0.0.1"},
      {"rtp.rtp_start_port", "50000"},
      {"rtp.rtp_end_port", "50998"},
      {"rtp.rtp_mcast_ip[0]", "239.0.1.1"},
      {"rtp.rtp_mcast_ip[3]", "239.0.1.4"},
      {"rtp.rtp_mcast_port[3]", "40006"},
      {"rtp.rtp_mcast_enable[0]", "0"},
      {"vmd[3].stream_index", "3"},
      {"vmd[0].md_enable", "0"},
      {"record.record_enable", "0"},
      {"record.device_folder", "000000000000"},
      {"osd.device_name", "Camera"},
      {"liveview.tv_efocus", "0"},
      {"liveview.tv_source", "0"},
      {"liveview.tv_seq_source", "0"},
      {"jpeg_push_enable", "0"},
      {"dome_state", "0"},
  };
  for (const Case& c : cases) {
    const GsField* f = gs_find_field(c.field);
    ASSERT_NE(f, nullptr) << c.field;
    EXPECT_EQ(gs_field_format(f, &g), c.value) << c.field;
  }
  // A free region is marked by its id, so the id is checked in every region of all the VMD
  // settings.
  for (const VmdSetting& v : g.vmd)
    for (const VmdRegion& r : v.region) EXPECT_EQ(r.md_rgn_id, GS_VMD_REGION_FREE);
}

TEST(GlobalSettingDefault, PasswordsAndUnusedBytesAreZero) {
  GlobalSetting g;
  std::memset(&g, 0x5a, sizeof g);
  gs_default_image(&g);
  const Bytes b = bytes_of(g);
  // Marks the bytes covered by at least one row; whatever stays false is padding or reserved
  // space. Because the record was filled with 0x5a first, a zero there proves that the default
  // image wrote it.
  std::vector<bool> named(GLOBAL_SETTING_SIZE, false);
  for (const GsField& f : gs_fields()) {
    for (uint32_t i = f.offset; i < f.offset + f.width; ++i) named[i] = true;
    if (f.secret) {
      for (uint32_t i = f.offset; i < f.offset + f.width; ++i) EXPECT_EQ(b[i], 0) << f.name;
    }
  }
  for (uint32_t i = 0; i < GLOBAL_SETTING_SIZE; ++i) {
    if (!named[i]) {
      ASSERT_EQ(b[i], 0) << "unused byte " << i;
    }
  }
}

TEST(GlobalSettingDefault, PrivacyMaskLayouts) {
  GlobalSetting g;
  gs_default_image(&g);
  // The three calls run on one record, so each has to replace what the one before it left in the
  // shared bytes. With the sensor module neither layout applies, and the whole area has to be zero
  // up to the size of the larger layout.
  gs_default_privacy_masks(&g, CAM_MODULE_FCB);
  for (const PrivacyMaskEntryFcb& e : g.privacymask.fcb.entry) EXPECT_EQ(e.masking_id, GS_MASK_FREE);
  EXPECT_EQ(g.privacymask.fcb.masking_color_a, 0u);
  gs_default_privacy_masks(&g, CAM_MODULE_ZKR);
  for (const PrivacyMaskEntryZkr& e : g.privacymask.zkr.entry) EXPECT_EQ(e.masking_id, GS_MASK_FREE);
  gs_default_privacy_masks(&g, CAM_MODULE_SENSOR);
  for (unsigned char c : Bytes(reinterpret_cast<unsigned char*>(&g.privacymask),
                               reinterpret_cast<unsigned char*>(&g.privacymask) + sizeof g.privacymask))
    EXPECT_EQ(c, 0);
}

TEST(GlobalSettingAccess, IndicesOutsideTheRecordAddressNothing) {
  GlobalSetting g{};
  EXPECT_EQ(gs_stream(&g, 3), &g.stream[3]);
  EXPECT_EQ(gs_stream(&g, 4), nullptr);
  // The value an index of -1 takes as unsigned. The accessor has to compare the index before it
  // computes an address.
  EXPECT_EQ(gs_stream(&g, 0xffffffffu), nullptr);
  EXPECT_EQ(gs_stream(static_cast<const GlobalSetting*>(&g), 0), &g.stream[0]);
  EXPECT_EQ(gs_vmd(&g, 3), &g.vmd[3]);
  EXPECT_EQ(gs_vmd(&g, 4), nullptr);
  EXPECT_EQ(gs_stream(static_cast<GlobalSetting*>(nullptr), 0), nullptr);
  RoiBlock& roi = g.stream[1].roi;
  EXPECT_EQ(gs_roi_presets(&roi, 9), roi.roi_preset[9]);
  EXPECT_EQ(gs_roi_presets(&roi, 0), roi.roi_preset[0]);
  // Ten preset groups exist, 0 to 9. The index is signed here, so a negative value needs its own
  // check besides the upper bound.
  for (int bad : {10, 11, 12, -1}) EXPECT_EQ(gs_roi_presets(&roi, bad), nullptr) << bad;
}

TEST(GlobalSettingAccess, TextLengthStopsAtTheArrayEnd) {
  GlobalSetting g{};
  EXPECT_EQ(gs_text_len(g.stream[0].t_content), 0u);
  std::memcpy(g.stream[0].t_content, "abc", 3);
  EXPECT_EQ(gs_text_len(g.stream[0].t_content), 3u);
  std::memset(g.stream[0].t_content, 'z', sizeof g.stream[0].t_content);
  // 0x7a is 'z', so a scan that ran on into the following field would count more than 20.
  g.stream[0].t_timer = 0x7a7a7a7a;
  EXPECT_EQ(gs_text_len(g.stream[0].t_content), 20u);
}

TEST(GlobalSettingHalves, LowHalfIsAtTheLowerAddress) {
  GlobalSetting g{};
  // Packs to 0x00020003, stored on a little-endian machine as the bytes 3, 0, 2, 0. The two halves
  // therefore sit where two adjacent 16-bit fields would, at byte 0 and byte 2.
  g.image.gamma = gs_make_halves(3, 2);  // FCB: custom_gamma 3, chroma 2
  const auto* b = reinterpret_cast<const unsigned char*>(&g.image.gamma);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[2], 2);
  EXPECT_EQ(gs_low_half(g.image.gamma), 3);
  EXPECT_EQ(gs_high_half(g.image.gamma), 2);
  // With the top bit set, the upper half must come back as 65535 and not sign-extended to -1.
  EXPECT_EQ(gs_high_half(gs_make_halves(0, 0xffff)), 0xffff);
}

}  // namespace
