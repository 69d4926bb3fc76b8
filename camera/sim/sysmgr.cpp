// Stand-in of the camera's system manager (module 0x100): owns the global
// setting and the shared segments, probes the daemons' readiness, sends
// section changes, and stops the camera in order.
//
//   sysmgr run [--image FILE]     create the segments (the default setting of the
//                                 model's camera module, or
//                                 the 19208-byte image in FILE), probe the
//                                 streamer, log what reaches 0x100, and on
//                                 SIGINT/SIGTERM stop the streamer (208) and
//                                 remove every queue and segment
//   sysmgr set FIELD VALUE        change a field of the shared setting and send
//                                 its section to the streamer
//   sysmgr get FIELD              print a field of the shared setting
//   sysmgr send ID [PARAM] [--data HEX]
//                                 send a message to the streamer: bare, with
//                                 a parameter, or with a parameter and the
//                                 data bytes HEX (two hex digits a byte)
//   sysmgr box KEY [--clear] [--wait MS]
//                                 take the message of message box KEY (237:
//                                 the PTZ thread's answers, 1024 bytes) and
//                                 print "header W1 .. W6" and "data HEX";
//                                 waits up to MS (default 2550) for one;
//                                 --clear drops a waiting message instead
//   sysmgr web ID [FILE]          send web a message (500, 504-508), its data
//                                 the bytes of FILE
//   sysmgr fields                 list the field names
//   sysmgr input N 0|1            alarm input N (1 or 2) inactive or active:
//                                 its state word in segment 236
//   sysmgr motion R 0|1           motion flag of region R (0..3) in segment 235
//
// FIELD names are those of the field table ("liveview.tv_efocus",
// "stream[0].fps", ...). Messages received are logged to stdout and appended to
// "/var/log/sysmgr.log" under the host root as "id=%u src=0x%x kind=%u length=%u param=%u".
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "default_setting.h"
#include "global_setting.h"
#include "global_setting_fields.h"
#include "streamer_ids.h"
#include "kandor.h"
#include "kandor_host.h"
#include "pelmet.h"
#include "sim_ipc.h"
#include "web_ids.h"
#include "web_routes.h"
#include "wsdevd_routes.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

GlobalSetting* attach_setting() {
  void* p = nullptr;
  if (cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p) < 0) {
    std::fprintf(stderr, "sysmgr: no shared global setting (is \"sysmgr run\" running?)\n");
    return nullptr;
  }
  return static_cast<GlobalSetting*>(p);
}

int sys_queue() {
  int q = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  if (q < 0) std::fprintf(stderr, "sysmgr: cannot open the system queue\n");
  return q;
}

void log_line(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
  std::string p = host_path("/var/log/sysmgr.log");
  host_make_parent_dirs(p);
  if (FILE* f = std::fopen(p.c_str(), "a")) {
    std::fprintf(f, "%s\n", text);
    std::fclose(f);
  }
}

// The window blocks of the codec thread's notice 15, one 1036-byte block
// each, appended to "/var/log/sysmgr_windows.bin" (tests compare them).
void record_window(const QueueMsgHeader& h, const QueueMsgPayload& p) {
  if (h.kind != MSG_KIND_DATA || h.length != sizeof(RoiBlock)) return;
  const std::string path = host_path("/var/log/sysmgr_windows.bin");
  host_make_parent_dirs(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  if (write(fd, p.data, sizeof(RoiBlock)) != static_cast<ssize_t>(sizeof(RoiBlock)))
    std::fprintf(stderr, "sysmgr: cannot record a window block\n");
  close(fd);
}

// The message the system manager sends to the streamer for a changed section.
struct SectionRoute {
  const char* member;
  uint32_t id;
  size_t offset;
  size_t size;
};

#define ROUTE(m, id) \
  { #m, id, offsetof(GlobalSetting, m), sizeof(GlobalSetting::m) }
const SectionRoute kRoutes[] = {
    ROUTE(image, STREAMER_MSG_IMAGE),
    ROUTE(liveview, STREAMER_MSG_LIVEVIEW),
    ROUTE(audio, STREAMER_MSG_AUDIO),
    ROUTE(aeawb, STREAMER_MSG_AEAWB),
    ROUTE(daynight, STREAMER_MSG_DAYNIGHT),
    ROUTE(ftp, STREAMER_MSG_FTP),
    ROUTE(eventaction, STREAMER_MSG_EVENT_ACTION),
    ROUTE(privacymask, STREAMER_MSG_PRIVACY),
    ROUTE(record, STREAMER_MSG_RECORD_CHECK),
    ROUTE(osd, STREAMER_MSG_OSD),
    ROUTE(smtp, STREAMER_MSG_SMTP),
};

int send_section_of(GlobalSetting* gs, std::string_view field) {
  const int q = sys_queue();
  if (q < 0) return 1;
  size_t dot = field.find_first_of(".[");
  std::string member(field.substr(0, dot));
  uint32_t index = 0;
  if (dot != std::string_view::npos && field[dot] == '[')
    index = static_cast<uint32_t>(std::strtoul(field.data() + dot + 1, nullptr, 10));
  const uint8_t* base = reinterpret_cast<const uint8_t*>(gs);
  if (member == "stream" && index < 4)
    return kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, STREAMER_MSG_STREAM, &index, &gs->stream[index],
                   sizeof(StreamRecord)) < 0;
  if (member == "vmd" && index < 4)
    return kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, STREAMER_MSG_VMD, &index, &gs->vmd[index], sizeof(VmdSetting)) <
           0;
  if (member == "ptzserial") {
    uint32_t zero = 0;
    return kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, STREAMER_MSG_PTZ_SERIAL, &zero, &gs->ptzserial, 32) < 0;
  }
  for (const SectionRoute& r : kRoutes) {
    if (member != r.member) continue;
    uint32_t zero = 0;
    if (r.id == STREAMER_MSG_SMTP) {
      // The streamer re-reads the SMTP section from its file.
      std::string p = host_path("/mnt/user/conf.d/smtp_info");
      host_make_parent_dirs(p);
      // The section holds the mail password: owner-only.
      int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        if (write(fd, &gs->smtp, sizeof(gs->smtp)) != static_cast<ssize_t>(sizeof(gs->smtp)))
          std::fprintf(stderr, "sysmgr: cannot write %s\n", p.c_str());
        close(fd);
      }
      return kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, STREAMER_MSG_SMTP, &zero, nullptr, 0) < 0;
    }
    return kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, r.id, &zero, base + r.offset, static_cast<uint32_t>(r.size)) < 0;
  }
  std::printf("sysmgr: the streamer takes no message for \"%s\"; stored only\n", member.c_str());
  return 0;
}

int cmd_set(const char* name, const char* value) {
  const GsField* f = gs_find_field(name);
  if (!f) {
    std::fprintf(stderr, "sysmgr: unknown field \"%s\"\n", name);
    return 2;
  }
  GlobalSetting* gs = attach_setting();
  if (!gs) return 1;
  if (gs_field_parse(f, value, gs) != 0) {
    std::fprintf(stderr, "sysmgr: bad value \"%s\" for %s\n", value, name);
    return 2;
  }
  return send_section_of(gs, name);
}

int cmd_get(const char* name) {
  const GsField* f = gs_find_field(name);
  if (!f) {
    std::fprintf(stderr, "sysmgr: unknown field \"%s\"\n", name);
    return 2;
  }
  GlobalSetting* gs = attach_setting();
  if (!gs) return 1;
  std::printf("%s\n", gs_field_format(f, gs).c_str());
  return 0;
}

// Two hex digits a byte; false for an odd count or another character.
bool parse_hex(std::string_view hex, std::string* out) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return out->size() <= QUEUE_MSG_MAX_DATA;
}

int cmd_send(const char* id_text, const char* param_text, const char* data_hex) {
  std::string data;
  if (data_hex && !parse_hex(data_hex, &data)) {
    std::fprintf(stderr, "sysmgr: bad --data \"%s\"\n", data_hex);
    return 2;
  }
  const int q = sys_queue();
  if (q < 0) return 1;
  uint32_t id = static_cast<uint32_t>(std::strtoul(id_text, nullptr, 0));
  if (!param_text) return kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, id, nullptr, nullptr, 0) < 0;
  uint32_t param = static_cast<uint32_t>(std::strtoul(param_text, nullptr, 0));
  return kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, id, &param, data.empty() ? nullptr : data.data(),
                 static_cast<uint32_t>(data.size())) < 0;
}

int cmd_box(int argc, char** argv) {
  const int key = static_cast<int>(std::strtol(argv[2], nullptr, 0));
  bool clear = false;
  long wait_ms = 2550;
  for (int i = 3; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--clear")
      clear = true;
    else if (a == "--wait" && i + 1 < argc)
      wait_ms = std::strtol(argv[++i], nullptr, 10);
    else
      return 2;
  }
  const int size = key == PTZ_MSGBOX ? PTZ_MSGBOX_SIZE : key == ROI_MSGBOX ? ROI_MSGBOX_SIZE : 0;
  if (size == 0) {
    std::fprintf(stderr, "sysmgr: unknown box %d (%d, %d)\n", key, PTZ_MSGBOX, ROI_MSGBOX);
    return 2;
  }
  MsgBox box;
  if (msgOpen(&box, key, size) < 0) {
    std::fprintf(stderr, "sysmgr: cannot open box %d\n", key);
    return 1;
  }
  if (clear) {
    msgClear(&box);
    msgClose(&box);
    return 0;
  }
  static uint8_t data[4096];
  int n = 0;
  for (long waited = 0; (n = msgRecv(&box, data, sizeof data)) == 0 && waited < wait_ms; waited += 10) usleep(10000);
  if (n <= 0) {
    std::fprintf(stderr, "sysmgr: no message in box %d\n", key);
    msgClose(&box);
    return 1;
  }
  std::printf("header");
  for (uint32_t w : box.header) std::printf(" %u", w);
  std::printf("\ndata ");
  for (int i = 0; i < n; ++i) std::printf("%02x", data[i]);
  std::printf("\n");
  msgDone(&box);
  msgClose(&box);
  return 0;
}

int cmd_run(const char* image_path) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  void* p = nullptr;
  if (cmLib_SharedMemCreate(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p) < 0) {
    std::perror("sysmgr: shared global setting");
    return 1;
  }
  auto* gs = static_cast<GlobalSetting*>(p);
  std::memset(p, 0, GLOBAL_SETTING_SHM_SIZE);
  gs_default_image(gs);
  {
    ModelParam model;
    if (GetModelParam(&model) == 0) gs_default_module(gs, mdlComm_GetSensorType(&model));
  }
  if (image_path) {
    FILE* f = std::fopen(image_path, "rb");
    if (!f || std::fread(gs, 1, sizeof(*gs), f) != sizeof(*gs)) {
      std::fprintf(stderr, "sysmgr: cannot read a %zu-byte setting image from %s\n", sizeof(*gs), image_path);
      if (f) std::fclose(f);
      sim_remove_ipc();
      return 1;
    }
    std::fclose(f);
  }
  for (const SimSegment& s : kSimSegments) {
    void* a = nullptr;
    if (cmLib_SharedMemCreate(s.key, s.size, &a) < 0) {
      std::perror("sysmgr: shared segment");
      sim_remove_ipc();
      return 1;
    }
  }
  const int q = sys_queue();
  if (q < 0) {
    sim_remove_ipc();
    return 1;
  }
  RemoveMessage(q, MODULE_SYSTEM);
  log_line("sysmgr: running");

  bool ready = false, ended = false;
  long last_probe = 0;
  static QueueMsgPayload payload;
  while (!g_stop) {
    QueueMsgHeader h{};
    if (RecvQDXMessage(q, MODULE_SYSTEM, &h, &payload) > 0) {
      char line[160];
      std::snprintf(line, sizeof(line), "id=%u src=0x%x kind=%u length=%u param=%u", h.id, h.source, h.kind, h.length,
                    h.kind ? payload.param : 0);
      log_line(line);
      if (h.id == MSG_MODULE_READY && h.source == MODULE_STREAMER) ready = true;
      if (h.id == STREAMER_NOTE_ENDING && h.source == MODULE_STREAMER) ended = true;
      if (h.source == MODULE_WEB) sim_web_group(q, h, payload, gs);
      if (h.source == MODULE_STREAMER && h.id == STREAMER_NOTE_ROI) record_window(h, payload);
      if (h.source == MODULE_WSDEVD) sim_wsdevd_change(q, h, payload);
      if (h.id == STREAMER_MSG_RECORD_TO_WEB && h.source == MODULE_STREAMER) sim_web_record_status(q, h, payload);
      continue;
    }
    long now = get_cur_sys();
    if (now != last_probe) {
      sim_web_probe(q);
      sim_wsdevd_probe(q);
    }
    if (!ready && now != last_probe) {
      last_probe = now;
      kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, STREAMER_MSG_PROBE, nullptr, nullptr, 0);
    }
    usleep(10000);
  }
  // Orderly stop of the streamer, then nothing of the camera is left behind.
  // A streamer that has ended by itself (no pid file, or the process it
  // names is gone) is not waited for.
  auto pid_file_pid = [] {
    FILE* f = std::fopen(host_path("/var/run/streamer.pid").c_str(), "r");
    if (!f) return 0L;
    long pid = 0;
    if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
    std::fclose(f);
    return pid;
  };
  if (ready && !ended) {
    const long pid = pid_file_pid();
    auto gone = [&] { return pid <= 0 || kill(static_cast<pid_t>(pid), 0) != 0; };
    log_line("sysmgr: stopping the streamer");
    kd_send(q, MODULE_STREAMER, MODULE_SYSTEM, STREAMER_MSG_STOP, nullptr, nullptr, 0);
    for (int i = 0; i < 3000 && !ended; ++i) {
      if (i % 50 == 0 && gone()) break;
      QueueMsgHeader h{};
      if (RecvQDXMessage(q, MODULE_SYSTEM, &h, &payload) > 0) {
        if (h.id == STREAMER_NOTE_ENDING) ended = true;
        continue;
      }
      usleep(10000);
    }
  }
  sim_remove_ipc();
  log_line(ended ? "sysmgr: streamer stopped; queues and segments removed" : "sysmgr: queues and segments removed");
  return 0;
}

int cmd_web(const char* id_text, const char* file) {
  const int q = sys_queue();
  if (q < 0) return 1;
  const uint32_t id = static_cast<uint32_t>(std::strtoul(id_text, nullptr, 0));
  if (!file) return sim_web_send(q, id, nullptr, 0) < 0;
  static uint8_t data[QUEUE_MSG_MAX_DATA];
  FILE* f = std::fopen(file, "rb");
  if (!f) {
    std::fprintf(stderr, "sysmgr: cannot read %s\n", file);
    return 1;
  }
  const size_t n = std::fread(data, 1, sizeof(data), f);
  std::fclose(f);
  return sim_web_send(q, id, data, static_cast<uint32_t>(n)) < 0;
}

// Alarm inputs and motion regions for the event notifier of wsdevd: input N's
// record of 76 bytes at (N-1)*76 in segment 236 (state word at +0), region R's
// record of 72 bytes at R*72 in segment 235 (motion flag at +0).
int cmd_event_word(int key, int size, const char* which, long lo, long hi, size_t stride, const char* value) {
  char* end = nullptr;
  const long v = std::strtol(value, &end, 10);
  char* iend = nullptr;
  const long index = std::strtol(which, &iend, 10);
  if (iend == which || *iend || index < lo || index > hi || end == value || *end || (v != 0 && v != 1)) {
    std::fprintf(stderr, "sysmgr: bad index or value\n");
    return 2;
  }
  void* p = nullptr;
  if (cmLib_SharedMemOpen(key, size, &p) < 0) {
    std::fprintf(stderr, "sysmgr: no segment %d (is \"sysmgr run\" running?)\n", key);
    return 1;
  }
  auto* word =
      reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(p) + static_cast<size_t>(index - lo) * stride);
  __atomic_store_n(word, static_cast<uint32_t>(v), __ATOMIC_RELEASE);
  cmLib_SharedMemClose(p);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: sysmgr run [--image FILE] | set FIELD VALUE | get FIELD | send ID [PARAM] [--data HEX] |\n"
               "       box KEY [--clear] [--wait MS] | web ID [FILE] | fields\n"
               "       sysmgr input N 0|1 | motion R 0|1\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view cmd = argv[1];
  if (cmd == "run") return cmd_run(argc >= 4 && std::string_view(argv[2]) == "--image" ? argv[3] : nullptr);
  if (cmd == "set" && argc == 4) return cmd_set(argv[2], argv[3]);
  if (cmd == "get" && argc == 3) return cmd_get(argv[2]);
  if (cmd == "send" && (argc == 3 || argc == 4)) return cmd_send(argv[2], argc == 4 ? argv[3] : nullptr, nullptr);
  if (cmd == "send" && argc == 6 && std::string_view(argv[4]) == "--data") return cmd_send(argv[2], argv[3], argv[5]);
  if (cmd == "box" && argc >= 3) return cmd_box(argc, argv);
  if (cmd == "web" && (argc == 3 || argc == 4)) return cmd_web(argv[2], argc == 4 ? argv[3] : nullptr);
  if (cmd == "input" && argc == 4) return cmd_event_word(236, 1024, argv[2], 1, 2, 76, argv[3]);
  if (cmd == "motion" && argc == 4) return cmd_event_word(235, 32768, argv[2], 0, 3, 72, argv[3]);
  if (cmd == "fields") {
    for (const GsField& f : gs_fields()) std::printf("%s\n", gs_field_name(f));
    return 0;
  }
  return usage();
}
