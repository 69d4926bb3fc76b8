// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The step after an accepted SET or a MAINTENANCE: the page's apply notice to
// web main, or the region-of-interest exchange with the codec thread (box
// 240), or the dome exchange with the PTZ thread (box 237).
#include <cstring>

#include "camlog.h"
#include "kandor.h"
#include "pelmet.h"
#include "web.h"

// Tells web main about an accepted change and, for some pages, waits for another thread's answer.
// webCGI_AfterChange takes the page id and the handler's result, then either sends what its switch
// selects or enters roi_exchange or dome_exchange. Those two clear old messages, send the notice,
// poll their box and store what arrives: the region block in shared memory, the dome parts in
// g_domeAnswer. webCGI_SetBoxes has to supply the boxes first, since without them no answer is
// read. The calling thread is held for the whole wait.
#define CGI_ERR(fmt, ...) CAM_ERR("WEB", "webCGI", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

MsgBox* g_roiBox = nullptr;
MsgBox* g_ptzBox = nullptr;

// Microseconds between two looks at a box, so an exchange without an answer lasts about
// CGI_BOX_POLLS times 10 ms.
constexpr int kPollUs = 10000;
constexpr int kDomeBufferSize = 255;

void notify(int q, uint32_t notice, uint32_t param) { webMesg_NotifyMain(q, notice, &param); }

// Reads through memcpy, so the offset need not be aligned for a 32-bit access.
uint32_t shm_word(size_t offset) {
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(g_shmset) + offset, 4);
  return w;
}

// ---- region of interest ---------------------------------------------------------
void roi_exchange(int q, uint32_t channel) {
  // Nothing is asked when the stream's second word is 0 or the codec status is 0, which avoids
  // waiting out the polls.
  if (shm_word(gs_off_stream(channel) + 4) == 0 || CheckCodecStatus() == 0) return;
  if (!g_roiBox) return;
  // Has to come before the notice: a leftover message would otherwise be taken as the answer to
  // this request.
  if (msgCount(g_roiBox) > 0) msgClear(g_roiBox);
  notify(q, WEB_NOTICE_ROI, channel);
  static uint8_t block[GS_SIZE_ROI_BLOCK];
  for (int i = 0; i < CGI_BOX_POLLS; ++i) {
    const int n = msgRecv(g_roiBox, block, sizeof(block));
    if (n == 0) {
      host_sleep_us(kPollUs);
      continue;
    }
    // Only a block of exactly the expected size is stored; a shorter or failed receive leaves the
    // shared record as it was.
    if (n == static_cast<int>(sizeof(block)))
      std::memcpy(reinterpret_cast<uint8_t*>(g_shmset) + gs_off_stream(channel) + 92, block, sizeof(block));
    else
      CGI_ERR("region-of-interest answer of %d bytes dropped\n", n);
    // A received message is finished with msgDone even when its size was wrong; only a negative
    // result clears the box.
    if (n > 0) msgDone(g_roiBox);
    else msgClear(g_roiBox);
    return;
  }
}

// ---- dome pages -------------------------------------------------------------------
struct DomeAnswer {
  // Left uninitialised, so only the first length bytes may be read; copy keeps to that.
  uint8_t data[kDomeBufferSize];
  int length = 0;        // bytes received
  uint32_t part[3] = {}; // part lengths from the box header
  bool got = false;

  // Part k (0-based) into an area: bounded by the part's length, the bytes
  // that arrived and the area's size. Returns the bytes copied.
  size_t copy(int k, void* area, size_t size, size_t skip = 0) const {
    // Parts lie back to back, so part k starts after the lengths before it. With length 30 and
    // parts 10 and 40, part 1 starts at 10 and is cut from 40 to 20 bytes; a skip of 1 leaves 19
    // bytes from offset 11.
    size_t offset = 0;
    for (int i = 0; i < k; ++i) offset += part[i];
    size_t n = part[k];
    if (offset >= static_cast<size_t>(length)) return 0;
    if (n > static_cast<size_t>(length) - offset) n = static_cast<size_t>(length) - offset;
    if (skip >= n) return 0;
    offset += skip;
    n -= skip;
    if (n > size) n = size;
    std::memcpy(area, data + offset, n);
    return n;
  }
};

// Waits for one message and returns it with got set. A missing box, a refused message or running
// out of polls returns got false, and the caller then stores nothing.
DomeAnswer poll_dome() {
  DomeAnswer a;
  if (!g_ptzBox) return a;
  for (int i = 0; i < CGI_BOX_POLLS; ++i) {
    const int n = msgRecv(g_ptzBox, a.data, sizeof(a.data));
    if (n == 0) {
      host_sleep_us(kPollUs);
      continue;
    }
    if (n < 0) {
      CGI_ERR("dome answer refused (%d)\n", n);
      msgClear(g_ptzBox);
      return a;
    }
    a.length = n;
    // The part lengths sit in header words 1, 3 and 5; they are taken before msgDone ends the
    // message.
    for (int k = 0; k < 3; ++k) a.part[k] = g_ptzBox->header[2 * k + 1];
    a.got = true;
    msgDone(g_ptzBox);
    return a;
  }
  return a;
}

// Expands to two arguments, the area and its size, so each copy is bounded by the member it fills.
#define AREA(member) g_domeAnswer.member, sizeof(g_domeAnswer.member)

// Copies the answer into the page's areas (caller holds g_websetLock).
void store_answer(uint32_t page, uint32_t s, int r, const DomeAnswer& a) {
  DomeAnswerStore& d = g_domeAnswer;
  // Some pages put a second value in the upper half of the result: 0x00030002 gives selector 2 and
  // high 3.
  const uint32_t high = static_cast<uint32_t>(r) >> 16;
  // Shared by the three preset pages. Parts 1 and 2 land side by side in values, the second
  // starting at byte first; for page 76 that is 24 bytes, then 16 from offset 24. An empty part 1
  // leaves the old values in place.
  auto preset = [&](void* list, size_t list_size, uint8_t* values, size_t first, size_t second, void* extra,
                    size_t extra_size) {
    if (s == 1 || s == 2) {
      a.copy(0, list, list_size);
      if (a.part[1] != 0) {
        a.copy(1, values, first);
        a.copy(2, values + first, second);
      }
    } else if (s == 3) {
      a.copy(0, extra, extra_size);
    }
  };
  switch (page) {
    case 15: if (s == 1 || s == 2) a.copy(0, AREA(camera_dome)); break;
    case 16: if (s == 1 || s == 2) a.copy(0, AREA(camera_dome_fcb)); break;
    case 17: if (s == 1 || s == 2) a.copy(0, AREA(camera_dome_zkr)); break;
    case 18: if (s == 1 || s == 2) a.copy(0, AREA(focus_dome)); break;
    case 19: if (s == 1 || s == 2) a.copy(0, AREA(focus_dome_fcb)); break;
    case 25:
      if (s == 1 || s == 2) {
        a.copy(0, AREA(ae_dome));
        a.copy(1, AREA(camera_dome));
      }
      break;
    case 26: if (s == 1 || s == 2) a.copy(0, AREA(awb_dome)); break;
    case 27: if (s == 1 || s == 2) a.copy(0, AREA(awb_dome_zkr)); break;
    case 28: if (s == 1 || s == 2) a.copy(0, AREA(ae_dome_fcb)); break;
    case 29: if (s == 1 || s == 2) a.copy(0, AREA(ae_dome_zkr)); break;
    case 40: a.copy(0, AREA(masking_dome_fcb)); break;
    case 75:
      // Selector 2 brings the list and the values only when high is 0; with another high the first
      // part holds the values alone and the list stays.
      if (s == 1 || (s == 2 && high == 0)) {
        a.copy(0, AREA(autoscan_list));
        a.copy(1, AREA(autoscan_values));
      } else if (s == 2) {
        a.copy(0, AREA(autoscan_values));
      } else if (s == 3 || s == 4) {
        a.copy(0, AREA(autoscan_extra_a));
      } else if (s == 5) {
        a.copy(0, AREA(autoscan_extra_b));
      }
      break;
    case 76: preset(d.preset_list, sizeof(d.preset_list), d.preset_values, 24, 16, AREA(preset_extra)); break;
    case 77:
      preset(d.preset_fcb_list, sizeof(d.preset_fcb_list), d.preset_fcb_values, 20, 12, AREA(preset_fcb_extra));
      break;
    case 78:
      preset(d.preset_zkr_list, sizeof(d.preset_zkr_list), d.preset_zkr_values, 20, 16, AREA(preset_zkr_extra));
      break;
    case 79:
      if (s == 1 && high == 0) {
        a.copy(0, AREA(tour_list));
        a.copy(1, AREA(tour_values));
      } else if (s == 1 || s == 2) {
        a.copy(0, AREA(tour_values));
      } else if (s >= 3 && s <= 6) {
        a.copy(0, AREA(tour_extra));
      } else if (s == 7) {
        a.copy(0, AREA(tour_extra_word));
      }
      break;
    case 80:
      if (s == 2) {
        a.copy(0, AREA(pattern_flags));
        a.copy(1, AREA(pattern_titles));
        a.copy(2, AREA(pattern_times));
      } else if (s == 3) {
        a.copy(0, AREA(pattern_number));
      } else if (s == 1 || s == 4 || s == 5) {  // set_title, end_pattern, delete
        // An answer without a first part changes nothing. One byte is just the pattern number; a
        // longer part carries the number in byte 0 and the flags from byte 1, hence the skip of 1
        // below.
        if (a.part[0] == 0 || a.length == 0) break;
        if (a.part[0] == 1) {
          a.copy(0, d.pattern_number, 1);
        } else {
          a.copy(0, d.pattern_number, 1);
          a.copy(0, AREA(pattern_flags), 1);
          a.copy(1, AREA(pattern_titles));
          a.copy(2, AREA(pattern_times));
        }
      }
      break;
    case 81: if (s == 1 || s == 2) a.copy(0, AREA(osd)); break;
    case 82:
      if (s == 1 || s == 2) a.copy(0, AREA(home));
      else if (s >= 3 && s <= 6) a.copy(0, AREA(home_list));
      break;
    case 83: if (s == 1 || s == 2) a.copy(0, AREA(motor)); break;
    case 84:
      if (s == 1 || s == 2) a.copy(0, AREA(viewangle));
      else if (s == 3 || s == 4) a.copy(0, AREA(viewangle_limits));
      break;
    case 85:
      if (s == 1 || s == 2) {
        a.copy(0, AREA(systemmenu));
        // The PTZ thread may answer with one part only: then that part is
        // also the answer text.
        std::memset(d.systemmenu_answer, 0, sizeof(d.systemmenu_answer));  // no bytes of an older answer
        if (a.part[1] == 0) a.copy(0, AREA(systemmenu_answer));
        else a.copy(1, AREA(systemmenu_answer));
        // Keeps the lengths beside the copied bytes, because the areas themselves do not tell how
        // much of them the answer filled.
        for (int k = 0; k < 3; ++k) g_systemMenuParts[k] = a.part[k];
      }
      break;
    case 86: {
      char* path = r == 1 ? d.dome_maintain_path1 : r == 3 ? d.dome_maintain_path2 : nullptr;
      if (!path) break;
      // Clearing all 128 bytes and copying at most 127 keeps the text terminated; a refused
      // request leaves it empty.
      std::memset(path, 0, 128);
      if (a.part[0] != 255) a.copy(0, path, 127);  // 255: the PTZ thread refused the request
      break;
    }
    case 87: if (s == 1 || s == 2) a.copy(0, AREA(dome_comm)); break;
    default: break;
  }
}

// The notice of a dome page for selector s (0: none).
uint32_t dome_notice(uint32_t page, uint32_t s, int r) {
  // For pages where selector 1 reads and selector 2 applies; any other selector gives 0, which
  // sends no notice.
  auto pair = [&](uint32_t read, uint32_t apply) -> uint32_t { return s == 1 ? read : s == 2 ? apply : 0; };
  switch (page) {
    case 15: return pair(565, 566);
    case 16: return pair(567, 568);
    case 17: return pair(569, 570);
    case 18: return pair(571, 572);
    case 19: return pair(573, 574);
    case 25: return pair(554, 555);
    case 26: return pair(561, 562);
    case 27: return pair(563, 564);
    case 28: return pair(556, 557);
    case 29: return pair(558, 559);
    case 40: return 560;
    case 75: return s == 1 ? 576 : 575;
    case 76: return s == 2 ? 578 : 577;
    case 77: return s == 2 ? 580 : 579;
    case 78: return s == 2 ? 582 : 581;
    case 79: return s == 2 ? 586 : 585;
    case 80: return s == 1 ? 584 : 583;
    case 81: return pair(587, 588);
    case 82: return s == 2 ? 590 : 589;
    case 83: return pair(591, 592);
    case 84: return s == 2 ? 594 : 593;
    case 85: return s == 2 ? 596 : 595;
    case 86: return r == 1 || r == 3 ? 597 : 0;
    case 87: return s == 2 ? 599 : 598;
    default: return 0;
  }
}

// Must name the same pages as dome_notice and store_answer. It is tested before the switch in
// webCGI_AfterChange, so a page listed here never gets there; page 40 is one, though 39 and 41 are
// not.
bool is_dome_page(uint32_t p) { return (p >= 15 && p <= 19) || (p >= 25 && p <= 29) || p == 40 || (p >= 75 && p <= 87); }

void dome_exchange(int q, uint32_t page, int r) {
  // Page 86 uses the whole result as its selector; the others use the low 16 bits and may carry
  // more above them.
  const uint32_t s = page == 86 ? static_cast<uint32_t>(r) : static_cast<uint32_t>(r) & 0xffff;
  if (page == 86 && r <= 0) return;
  // Drops answers that came too late for an earlier request, so the poll below cannot mistake one
  // for this page's answer.
  if (g_ptzBox && msgCount(g_ptzBox) > 0) msgClear(g_ptzBox);
  if (const uint32_t notice = dome_notice(page, s, r)) notify(q, notice, static_cast<uint32_t>(r));
  const DomeAnswer a = poll_dome();  // without the lock: web main sends the group meanwhile
  if (!a.got) return;
  // Taken only for the copy. The caller must not already hold this mutex, as std::mutex cannot be
  // locked twice by one thread.
  std::lock_guard<std::mutex> lock(g_websetLock);
  store_answer(page, s, r, a);
}

void event_map(int q, int r) {
  // Leaves quietly; without this test 0xFFFF would split into type 0 and action 255 and be logged
  // as an unsupported action.
  if (r == 0xFFFF) return;
  // The type is in the top byte and the action in bits 8 to 15: 0x05000200 is type 5, action 2,
  // and sends the alarm input notice followed by the day/night one. A result with the top bit set
  // gives a negative type and is ignored.
  const int type = r >> 24;
  const int action = (r >> 8) & 0xff;
  const bool known = action >= 1 && action <= 3;
  if (type < 0 || (type > 3 && type != 5 && type != 7)) return;
  if (!known) {
    CGI_ERR("Not Support Event Action Type : %d(0x%X)\n", action, action);
    return;
  }
  if (type <= 3) {
    notify(q, WEB_NOTICE_MOTION, static_cast<uint32_t>(r));
  } else if (type == 5) {
    notify(q, WEB_NOTICE_ALARM_IN, static_cast<uint32_t>(r));
    webMesg_NotifyMain(q, WEB_NOTICE_DAYNIGHT, nullptr);
  } else {
    notify(q, WEB_NOTICE_TRIGGER, static_cast<uint32_t>(r));
  }
}

uint32_t stream_param(uint32_t index) {
  // The exchange tests and clears the flag in one step, so a single notice carries 16 for each
  // time it was set; later ones carry their own index again.
  uint32_t one = 1;
  return g_allStreamsDirty.compare_exchange_strong(one, 0) ? 16 : index;
}

}  // namespace

// Part lengths of the last page 85 answer stored for selector 1 or 2, written while g_websetLock
// is held.
uint32_t g_systemMenuParts[3] = {};

// The boxes stay owned by the caller, which passes null for both before closing them.
void webCGI_SetBoxes(MsgBox* roi_box, MsgBox* ptz_box) {
  g_roiBox = roi_box;
  g_ptzBox = ptz_box;
}

void webCGI_AfterChange(int q, uint32_t p, int r) {
  const uint32_t R = static_cast<uint32_t>(r);
  if (is_dome_page(p)) {
    dome_exchange(q, p, r);
    return;
  }
  switch (p) {
    // Pages 5, 6 and 7 stand for channels 1, 2 and 3.
    case 5: case 6: case 7: roi_exchange(q, p - 4); break;
    case 9: notify(q, WEB_NOTICE_LIVE, R); break;
    case 10: notify(q, WEB_NOTICE_LIVE_CTRL, R); break;
    // The word is written to shared memory before the notice, so it is already in place when the
    // notice is handled.
    case 11: case 12: case 13: case 14: {
      const uint32_t all = 7;
      std::memcpy(reinterpret_cast<uint8_t*>(g_shmset) + GS_OFF_IMAGE + 32, &all, 4);
      notify(q, WEB_NOTICE_IMAGE, R);
      break;
    }
    case 20: case 21: case 22: case 23: case 24: notify(q, WEB_NOTICE_AEAWB, R); break;
    // Page 32 sends 2, or 16 when all streams were marked dirty.
    case 30: case 31: case 32: case 33: notify(q, WEB_NOTICE_VIDEO, stream_param(p - 30)); break;
    case 35: notify(q, WEB_NOTICE_AUDIO, stream_param(R)); break;
    case 39: case 41: notify(q, WEB_NOTICE_PRIVACY, R); break;
    case 42: case 43: case 44: case 45: case 46: notify(q, WEB_NOTICE_MOTION, R); break;
    case 47:
      if (r == 2) {
        notify(q, WEB_NOTICE_TRIGGER, R);
      } else if (r == 1) {
        // Only the first trigger entry exists in the record.
        if (shm_word(GS_OFF_ALARM + 64) != 0) notify(q, WEB_NOTICE_TRIGGER_MAKE, 0);
      }
      break;
    case 48: if (r > 0) notify(q, WEB_NOTICE_SMTP, R); break;
    case 49: notify(q, WEB_NOTICE_FTP, R); break;
    case 50: notify(q, WEB_NOTICE_AUDIO_ALERT, R); break;
    case 51: if (r != 0) notify(q, WEB_NOTICE_HTTP_NOTIFY, R); break;
    case 53: event_map(q, r); break;
    case 54: notify(q, WEB_NOTICE_ALARM_IN, R); break;
    case 55: notify(q, WEB_NOTICE_ALARM_OUT, R); break;
    case 57: notify(q, WEB_NOTICE_INFORMATION, R); break;
    case 61:
      // No notice goes out when bit 25 is set together with bit 2, 3 or 6; any of these bits alone
      // still sends one.
      if (!((R & 0x2000008) == 0x2000008 || (R & 0x2000004) == 0x2000004 || (R & 0x2000040) == 0x2000040))
        notify(q, WEB_NOTICE_NETWORK, R);
      break;
    case 62: notify(q, WEB_NOTICE_FILTER, R); break;
    case 64: notify(q, WEB_NOTICE_NETWORK, R); break;
    case 66: notify(q, WEB_NOTICE_RTP, R); break;
    case 67: notify(q, WEB_NOTICE_UPNP, R); break;
    case 68: notify(q, WEB_NOTICE_QOS, R); break;
    case 72: notify(q, WEB_NOTICE_LANGUAGE, R); break;
    case 73: notify(q, WEB_NOTICE_PTZ_SERIAL, R); break;
    case 74: notify(q, WEB_NOTICE_PTZ_PRESET, R); break;
    case 89: case 90: case 91: notify(q, WEB_NOTICE_DAYNIGHT, R); break;
    case 93: notify(q, WEB_NOTICE_BLC_LG, R); break;
    case 94: notify(q, WEB_NOTICE_SPECIAL_LG, R); break;
    case 95: notify(q, WEB_NOTICE_PRIVACY_LG, R); break;
    case 96:
      if (r == 1) notify(q, WEB_NOTICE_RECORD, R);
      else if (r == 2) notify(q, WEB_NOTICE_RECORD_2, R);
      break;
    case 97: notify(q, WEB_NOTICE_FORMAT, R); break;
    case 99: if (r == 1) notify(q, WEB_NOTICE_BONJOUR, R); break;
    case 100: if (r == 1) notify(q, WEB_NOTICE_ZEROCONF, R); break;
    case 101: notify(q, WEB_NOTICE_MAINTAIN, R); break;
    case 103: notify(q, WEB_NOTICE_UPDATE, R); break;
    default: break;  // pages without a notice
  }
}
