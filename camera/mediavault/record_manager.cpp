// record_manager: the recorder's front door. GetRecordFrame filters the NAL
// units of the live stream (first key frame, a per-second gate, queue-full
// recovery) and queues them on "Rec_Q" (events on "Evt_Q"); the control calls
// start, stop and pause the "record" thread from the card state and settings.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "camlog.h"
#include "kandor.h"
#include "kandor_host.h"
#include "kandor_queue.h"
#include "mediavault.h"
#include "recorder.h"
#include "sps.h"
#include "storage.h"
#include "sysutil.h"

// Each accepted frame becomes one heap block, a StreamDataHeader followed by its bytes, wrapped in
// a StrmObject that the record thread pops through GetRecordStrm or GetEventStrm. Both sides meet
// in g_in, guarded by its own lock, while the thread's ring, writer and file state live in
// g_record, where loop_lock covers reinitialising and closing. Recording begins with queues, ring
// and thread being created, and only then is the intake switched on. Stopping goes the other way:
// intake off, a pause for the loop to settle, then the queues are emptied. Card and settings
// checks choose between these two paths.
extern GlobalSetting g_currset;

namespace {

constexpr const char* TAG = "MGAPP";
constexpr const char* SRC = "record_manager";
constexpr uint32_t kCardUsable = 6;
const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Static storage, so it starts zeroed: intake off, no queues, no picture size. Functions that
// touch it take the lock themselves, except the small helpers reset_gate and drain, whose callers
// already hold it.
struct Intake {
  std::mutex lock;  // all of the intake's state
  uint8_t on;
  uint8_t first_iframe;
  uint8_t qfull;
  struct {
    uint32_t first_sec;
    uint32_t cur_sec;
    uint32_t counter;
    uint8_t key_seen;
    // Copy of ev.flags taken when a frame arrives, so a flag change made while the lock is dropped
    // for the copy does not alter that frame's event.
    uint16_t event_flags;
    // Counts units that pass the gate, audio and parameter sets included, so the numbers written
    // into H.264 headers may have gaps.
    uint32_t seq;
    int have_sec;
  } pre;
  struct {
    uint8_t action;
    uint16_t flags;
  } ev;
  // Layout is set by Record_Setup: byte 0 overwrite, byte 3 audio, bytes 4-5 pre-time, bytes 6-7
  // post-time.
  uint8_t setup[8];
  // Both parameter sets are kept with their 4-byte start code in front, so the sizes below count
  // it and a NAL of at most 1020 bytes fits.
  uint8_t sps[1024];
  uint8_t pps[1024];
  uint32_t sps_size, pps_size;
  uint32_t width, height;
  uint32_t epoch;  // raised by every reset of the gate (create, clear, delete)
  SpsWork* sps_work;
  qx_Q_Handle* rec_q;
  qx_Q_Handle* evt_q;
};

Intake g_in;

// Wakes the "record" thread when the intake queues something: a count of
// pushes under a lock of its own (taken inside g_in.lock, never around it).
std::mutex g_wake_lock;
std::condition_variable g_wake_cv;
uint64_t g_wake_seq = 0;

void wake_record_thread() {
  {
    std::lock_guard lk(g_wake_lock);
    ++g_wake_seq;
  }
  // Notifying after the lock is released lets the woken thread take it at once.
  g_wake_cv.notify_one();
}

// Call with g_in.lock held. The epoch is raised rather than cleared, because GetRecordFrame
// compares it after its unlocked copy to notice a reset. Picture size, stored parameter sets and
// the queue-full mark survive a reset; pending event flags do not.
void reset_gate() {
  ++g_in.epoch;
  std::memset(&g_in.pre, 0, sizeof g_in.pre);
  g_in.ev.action = 0;
  g_in.ev.flags = 0;
}

// Empties the queue but keeps it. The caller holds g_in.lock, so nothing can be pushed between the
// last pop and the return.
void drain(qx_Q_Handle* q) {
  if (!q) return;
  while (void* p = qx_Q_Pop(q)) fn_free_data(p);
}

// Spreads flag bits over the words of an event record. Flags 0x48, for example, set word 1 (from
// 0x40) and word 2 (from 0x08). Bits without a line here leave no trace, so flags of 0x01 alone
// give a record of zeros.
RecEventRecord event_record(uint16_t flags) {
  RecEventRecord r{};
  if (flags & 0x40) r.word[1] = 1;
  if (flags & 0x08) r.word[2] = 1;
  if (flags & 0x04) r.word[6] = 1;
  if (flags & 0x02) r.word[7] = 1;
  if (flags & 0x20) r.word[9] = 1;
  if (flags & 0x10) r.word[10] = 1;
  return r;
}

// In H.264 these are the IDR slice, the SPS and the PPS. Parameter sets count as key units because
// they arrive ahead of the IDR and have to get through the gate to be stored for it.
bool is_key_nal(uint32_t t) { return t == 5 || t == 7 || t == 8; }

// Frames are refused from here on; returns 0.
int refuse() { return 0; }

std::string folder_name() {
  const char* f = g_currset.record.device_folder;
  // The search is bounded because a full 12-character name may have no terminator; in that case
  // all 12 characters are taken.
  const void* z = std::memchr(f, 0, REC_FOLDER_NAME_LEN);
  return std::string(f, z ? static_cast<const char*>(z) - f : REC_FOLDER_NAME_LEN);
}

bool card_usable_and_enabled() {
  return g_currset.record.storage_state == kCardUsable && g_currset.record.record_enable == 1;
}

// The order matters: the intake is stopped and playback clients are removed first, then the wait
// gives them time to leave, 1 s when none is counted and 3 s otherwise, and only then is the
// recorder's state rebuilt.
void pause_path() {
  StopStrmThread_Record();
  PBR_RemoveAllClient();
  host_sleep_us(PCT_GetClientCount() == 0 ? 1000000 : 3000000);
  REC_Pause();
}

// No real second equals -1, so the first status check goes through.
int64_t g_status_run_sec = -1;
uint32_t g_pub_status = 0, g_pub_fault = 0;
bool g_pub_valid = false;
std::mutex g_status_check_lock;

}  // namespace

// ---- StrmObject buffers of the intake -------------------------------------

namespace {

// One allocation: the header, then the parameter sets, the start code and the
// payload, cut at the header's length.
uint8_t* make_frame(const StreamDataHeader* header, const uint8_t* sps, uint32_t sps_size, const uint8_t* pps,
                    uint32_t pps_size, int with_start_code, const uint8_t* payload, uint32_t length) {
  if (!header) return nullptr;
  // header->length fixes the size of the block, so it must already include the start code and any
  // parameter sets.
  auto* buf = static_cast<uint8_t*>(std::malloc(sizeof(StreamDataHeader) + header->length));
  if (!buf) return nullptr;
  std::memcpy(buf, header, sizeof *header);
  uint8_t* p = buf + sizeof *header;
  uint8_t* end = p + header->length;
  auto put = [&](const uint8_t* src, uint32_t n) {
    // Each part is cut to the room left, so nothing runs past the block. With a length of 10, a
    // start code and an 8-byte payload, 4 and then 6 bytes are copied.
    if (n > static_cast<uint32_t>(end - p)) n = static_cast<uint32_t>(end - p);
    if (n) std::memcpy(p, src, n);
    p += n;
  };
  if (sps_size) put(sps, sps_size);
  if (pps_size) put(pps, pps_size);
  if (with_start_code) put(kStartCode, 4);
  if (payload) put(payload, length);
  return buf;
}

}  // namespace

// Reads the stored parameter sets without taking g_in.lock, so the caller has to hold it.
uint8_t* Qx_make_stream_data(const StreamDataHeader* header, int, const uint8_t* payload, uint32_t length,
                             int with_start_code, int with_sps, int with_pps) {
  return make_frame(header, g_in.sps, with_sps ? g_in.sps_size : 0, g_in.pps, with_pps ? g_in.pps_size : 0,
                    with_start_code, payload, length);
}

// Returns 1 when the frame was queued or was an SEI unit that is skipped. A 0 does not always mean
// a lost frame: stored parameter sets also give 0, and so does a failed event after its frame was
// already queued.
int GetRecordFrame(RecordFrame* f, int) {
  if (!f) return 0;
  std::unique_lock lk(g_in.lock);
  if (!g_in.on) return refuse();
  uint32_t nal = f->nal_type & 0x1F;
  uint32_t codec = f->codec_id;
  if (codec == REC_CODEC_H264) {
    if (nal == 6) return 1;
    if (nal == 7 && f->payload && f->nal_length > 1) {
      // Skips the one-byte NAL header. This runs before the key-frame check so the size is known
      // when the first picture arrives; if no size comes back, the zeros hold up later frames
      // until another SPS brings one.
      uint32_t w = 0, h = 0;
      find_sps_dimensions(f->payload + 1, static_cast<int>(f->nal_length - 1), g_in.sps_work, &w, &h);
      g_in.width = w;
      g_in.height = h;
    }
  }
  // setup[3] is the record_audio setting, so these codecs are dropped while audio recording is
  // off.
  if (codec >= 200 && codec <= 203 && !g_in.setup[3]) return refuse();
  if (f->nal_length == 0 || !f->payload) return refuse();
  // Until a key unit or a JPEG image opens the stream, everything else is refused, audio included,
  // so a recording does not begin with slices that cannot be decoded.
  if (!g_in.first_iframe) {
    if (codec == REC_CODEC_H264) {
      if (!is_key_nal(nal)) return refuse();
    } else if (codec != REC_CODEC_JPEG) {
      return refuse();
    }
    g_in.first_iframe = 1;
  }
  if (g_in.width == 0 || g_in.height == 0) return refuse();
  // After a failed push only key units pass until the queue is down to 5. Clearing first_iframe
  // then demands a new key unit, because frames dropped meanwhile broke the reference chain; an
  // H.264 slice that finds the queue drained is itself turned away further down.
  if (g_in.qfull) {
    int rc = qx_Q_Count(g_in.rec_q), ec = qx_Q_Count(g_in.evt_q);
    if (rc <= 5) {
      CAM_LOG(TAG, SRC, "(GetRecordFrame #)  Push Frame to Record-Q OK OK OK !!, Count=%d, Event-Q_Count=%d \n", rc,
              ec);
      g_in.qfull = 0;
      g_in.first_iframe = 0;
    } else if (!is_key_nal(nal)) {
      return refuse();
    }
  }
  g_in.pre.event_flags = g_in.ev.flags;
  StreamDataHeader hd{};
  int64_t now = host_now_us();
  uint32_t ms = static_cast<uint32_t>((now % 1000000) / 1000) & 0x3FF;
  time_t sec = static_cast<time_t>(now / 1000000);
  struct tm tm {};
  // localtime_r need not reread the time zone, so this makes a changed TZ setting take effect.
  tzset();
  if (!localtime_r(&sec, &tm)) return refuse();
  // mktime normalises the structure it is given, so it works on a copy and tm stays as localtime_r
  // filled it.
  struct tm copy = tm;
  time_t cap = mktime(&copy);
  if (cap < 0) return refuse();
  hd.capture_sec = hd.slot_sec = static_cast<uint32_t>(cap);
  // The nine standard fields are copied one by one into fixed 32-bit words, since struct tm may
  // have extra members and its layout differs between platforms.
  int32_t tmw[9] = {tm.tm_sec,  tm.tm_min,  tm.tm_hour, tm.tm_mday, tm.tm_mon,
                    tm.tm_year, tm.tm_wday, tm.tm_yday, tm.tm_isdst};
  std::memcpy(hd.tm, tmw, sizeof tmw);

  // Per-second gate.
  auto& g = g_in.pre;
  uint32_t csec = hd.capture_sec;
  if (codec == REC_CODEC_H264) {
    // A new second closes the stream again until a key unit arrives. Take an IDR followed by
    // slices: the IDR sets the counter to 1, four slices raise it to 5, and the next slice is
    // refused, so five pictures' worth of NAL units pass. If the second opens with an ordinary
    // slice, that slice is refused below and later ones at the first key-frame check, without
    // being counted.
    if (!g.have_sec || csec != g.cur_sec) {
      g.counter = nal == 5 ? 1 : 0;
      g.key_seen = 0;
      g_in.first_iframe = 0;
      g.cur_sec = csec;
      if (!g.have_sec) g.first_sec = csec;
      g.have_sec = 1;
    } else if (g.counter <= 4) {
      if (nal == 5 || nal == 1) ++g.counter;
    } else if (!g.key_seen && is_key_nal(nal)) {
      g.counter = 0;
    } else if (nal != 7 && nal != 8) {
      return refuse();
    }
    if (is_key_nal(nal)) g.key_seen = 1;
  } else if (codec == REC_CODEC_VIDEO2) {
    // no gate
  } else if (codec == REC_CODEC_JPEG) {
    if (!g.have_sec || csec != g.cur_sec) {
      g.counter = 1;
      g.cur_sec = csec;
      // The first image of a second sets the counter to 1 and four more raise it to 5; the sixth
      // is refused.
      g.have_sec = 1;
    } else if (++g.counter > 5) {
      return refuse();
    }
  } else if (!(codec >= 200 && codec <= 203)) {
    return refuse();
  }
  if (f->media == 0 && codec == REC_CODEC_H264) {
    // The gate may have reset the key frame at a second boundary.
    if (!g_in.first_iframe) {
      if (!is_key_nal(nal)) return refuse();
      g_in.first_iframe = 1;
    }
  }

  ++g.seq;
  bool key = f->frame_kind == 1;
  bool idr = codec == REC_CODEC_H264 && nal == 5;
  // The 4 bytes are the start code, which make_frame puts before the payload of audio as well.
  uint32_t length = f->nal_length + 4;
  if (f->media == 0) {
    hd.packed = sdh_pack(SDH_TYPE_VIDEO, 0, ms, key);
    if (codec == REC_CODEC_H264) {
      // Width takes bits 8-19 and height bits 20-31, leaving the low byte to the format; 1920x1080
      // gives 0x43878000 plus the format. Sizes above 4095 would lose their upper bits.
      hd.picture = SDH_FORMAT_H264 | ((g_in.width & 0xFFF) << 8) | ((g_in.height & 0xFFF) << 20);
      hd.seq = g.seq;
      hd.codec_id = static_cast<uint8_t>(REC_CODEC_H264);
      hd.not_key = key ? 0 : 1;
      hd.gate = static_cast<uint8_t>(g.counter > 255 ? 255 : g.counter);
      // Offsets count from the start of the frame data and point past each start code. With stored
      // sizes of 20 for the SPS and 8 for the PPS, the SPS is at 4 with length 16, the PPS at 24
      // with length 4, and the slice at 32.
      uint32_t pos = 0, sps_off = 0, sps_len = 0, pps_off = 0, pps_len = 0;
      if (idr && g_in.sps_size) {
        sps_off = pos + 4;
        sps_len = g_in.sps_size - 4;
        pos += g_in.sps_size;
      }
      if (idr && g_in.pps_size) {
        pps_off = pos + 4;
        pps_len = g_in.pps_size - 4;
        pos += g_in.pps_size;
      }
      uint32_t nal_off = pos + 4;
      if (idr) length += g_in.sps_size + g_in.pps_size;
      // The header's byte-wide fields cannot describe very large parameter
      // sets: such a frame carries 0 there (positions unknown).
      if (nal_off <= 255 && sps_len <= 255 && pps_len <= 255) {
        hd.sps_offset = static_cast<uint8_t>(sps_off);
        hd.sps_length = static_cast<uint8_t>(sps_len);
        hd.pps_offset = static_cast<uint8_t>(pps_off);
        hd.pps_length = static_cast<uint8_t>(pps_len);
        hd.nal_offset = static_cast<uint8_t>(nal_off);
      }
      hd.nal_length = f->nal_length;
    } else if (codec == REC_CODEC_JPEG) {
      hd.picture = SDH_FORMAT_JPEG | ((g_in.width & 0xFFF) << 8) | ((g_in.height & 0xFFF) << 20);
    }
  } else if (f->media == 1) {
    hd.packed = sdh_pack(SDH_TYPE_AUDIO, 0, ms, false);
  } else {
    return refuse();
  }
  hd.length = length;
  hd.event_flags = g.event_flags;

  // Parameter sets are not queued by themselves; they wait here and go out in front of the next
  // IDR. One that is too long leaves the earlier set in place.
  if (codec == REC_CODEC_H264 && (nal == 7 || nal == 8)) {
    uint8_t* store = nal == 7 ? g_in.sps : g_in.pps;
    uint32_t& size = nal == 7 ? g_in.sps_size : g_in.pps_size;
    if (f->nal_length <= sizeof g_in.sps - 4) {  // (nal_length + 4 would wrap for a huge length)
      std::memcpy(store, kStartCode, 4);
      std::memcpy(store + 4, f->payload, f->nal_length);
      size = f->nal_length + 4;
    }
    return 0;
  }
  // The copy of the frame is made outside the lock: the record thread takes
  // it for every pop and count, and a slice of megabytes would hold it up
  // for the whole copy. Only the RTP writer's thread calls this, so no other
  // frame is built meanwhile; a reset of the intake in between (stop, clear)
  // drops the frame.
  uint8_t sps[sizeof g_in.sps], pps[sizeof g_in.pps];
  const uint32_t sps_size = idr ? std::min<uint32_t>(g_in.sps_size, sizeof sps) : 0;
  const uint32_t pps_size = idr ? std::min<uint32_t>(g_in.pps_size, sizeof pps) : 0;
  std::memcpy(sps, g_in.sps, sps_size);
  std::memcpy(pps, g_in.pps, pps_size);
  const uint32_t epoch = g_in.epoch;
  lk.unlock();
  uint8_t* buf = make_frame(&hd, sps, sps_size, pps, pps_size, 1, f->payload, f->nal_length);
  lk.lock();
  if (!buf) {
    CAM_ERR(TAG, SRC, "(GetRecordFrame #)  Qx_make_stream_data FAILED !!, len=%d, t=%d, return 0 \n", int(length),
            int(nal));
    return 0;
  }
  // The switch is tested as well as the epoch, because _sdRec_OnOff turns the intake off without
  // raising the epoch. A frame copied across a stop and restart is caught by the epoch alone.
  if (epoch != g_in.epoch || !g_in.on) {
    Qx_clear_stream_data(buf);
    return refuse();
  }
  // The sets have been used, so a following IDR unit, such as a second slice of the same picture,
  // goes without them unless new ones arrive.
  if (idr) g_in.sps_size = g_in.pps_size = 0;
  // From here the object owns the buffer: failures before this point free buf directly, later ones
  // delete the object.
  StrmObject* obj = Qx_STRM_Create(buf, buf + sizeof(StreamDataHeader), 1);
  if (!obj) {
    CAM_LOG(TAG, SRC, "(GetRecordFrame #)  strm_handle==NULL, Qx_STRM_Create FAILED !!, return 0 \n");
    Qx_clear_stream_data(buf);
    return 0;
  }
  if (!g_in.rec_q || !qx_Q_Push(g_in.rec_q, obj)) {
    CAM_ERR(TAG, SRC, "(GetRecordFrame #)  Push Frame to Record-Q Fail !!, Count=%d, Event-Q_Count=%d \n",
            qx_Q_Count(g_in.rec_q), qx_Q_Count(g_in.evt_q));
    // Marks the queue as full, so later non-key units are refused until the record thread has
    // caught up.
    g_in.qfull = 1;
    Qx_Delete_Stream(obj);
    return 0;
  }
  wake_record_thread();
  // While any event flag stays set, each queued frame is followed by its own event object.
  if (g.event_flags == 0) return 1;
  auto* ebuf = static_cast<uint8_t*>(std::malloc(sizeof(StreamDataHeader) + sizeof(RecEventRecord)));
  if (!ebuf) {
    CAM_ERR(TAG, SRC, "(GetRecordFrame #)  Qx_make_evTstream_data FAILED !!, len=%d, t=%d, return 0 \n", 128, int(nal));
    return 0;
  }
  StreamDataHeader eh = hd;
  // Only the type byte changes; the event keeps the frame's time and milliseconds, which ties the
  // two together.
  eh.packed = (eh.packed & ~0xFFu) | SDH_TYPE_EVENT;
  eh.length = sizeof(RecEventRecord);
  RecEventRecord er = event_record(g.event_flags);
  std::memcpy(ebuf, &eh, sizeof eh);
  std::memcpy(ebuf + sizeof eh, &er, sizeof er);
  StrmObject* eobj = Qx_STRM_Create(ebuf, ebuf + sizeof eh, 1);
  if (!eobj) {
    CAM_LOG(TAG, SRC, "(GetRecordFrame #)  evTstrm_handle==NULL, Qx_STRM_Create FAILED !!, return 0 \n");
    Qx_clear_stream_data(ebuf);
    return 0;
  }
  if (!g_in.evt_q) {
    Qx_Delete_Stream(eobj);
    // The frame itself is already queued, so a missing event queue still counts as success.
    return 1;
  }
  if (!qx_Q_Push(g_in.evt_q, eobj)) {
    CAM_ERR(TAG, SRC, "(GetRecordFrame #)  Push Event Strm to Event-Q Fail !!, Count=%d \n", qx_Q_Count(g_in.evt_q));
    Qx_Delete_Stream(eobj);
    return 0;
  }
  wake_record_thread();
  return 1;
}

// The popped object passes to the caller, who has to free it.
StrmObject* GetRecordStrm() {
  std::lock_guard lk(g_in.lock);
  return g_in.rec_q ? static_cast<StrmObject*>(qx_Q_Pop(g_in.rec_q)) : nullptr;
}

StrmObject* GetEventStrm() {
  std::lock_guard lk(g_in.lock);
  return g_in.evt_q ? static_cast<StrmObject*>(qx_Q_Pop(g_in.evt_q)) : nullptr;
}

// Waits up to us microseconds for a push. The count is read before the queues are looked at, so a
// push landing between that look and the wait has already changed it and the wait ends at once.
// The wake lock is not held while counting, because the counters take g_in.lock and the intake
// takes the two in the opposite order.
void RecordStrmWait(int64_t us) {
  uint64_t seen;
  {
    std::lock_guard lk(g_wake_lock);
    seen = g_wake_seq;
  }
  if (GetRecordStrmCount() > 0 || GetEventStrmCount() > 0) return;
  std::unique_lock lk(g_wake_lock);
  g_wake_cv.wait_for(lk, std::chrono::microseconds(us), [&] { return g_wake_seq != seen; });
}

int GetRecordStrmCount() {
  std::lock_guard lk(g_in.lock);
  return g_in.rec_q ? qx_Q_Count(g_in.rec_q) : 0;
}

int GetEventStrmCount() {
  std::lock_guard lk(g_in.lock);
  return g_in.evt_q ? qx_Q_Count(g_in.evt_q) : 0;
}

// Can be called again with queues in place: they are emptied and reused. The intake switch is left
// as it was, so frames flow only after _sdRec_OnOff(1).
int sdWriterM_Create() {
  std::lock_guard lk(g_in.lock);
  drain(g_in.rec_q);
  drain(g_in.evt_q);
  if (!g_in.rec_q) g_in.rec_q = qx_Q_Create("Rec_Q", REC_QUEUE_SIZE);
  if (!g_in.evt_q) g_in.evt_q = qx_Q_Create("Evt_Q", REC_QUEUE_SIZE);
  if (!g_in.sps_work) g_in.sps_work = AllocSPS();
  reset_gate();
  return g_in.rec_q && g_in.evt_q ? 1 : 0;
}

int sdWriterM_Delete() {
  std::lock_guard lk(g_in.lock);
  FreeSPS(&g_in.sps_work);
  // Queued objects are freed first, since deleting the queue afterwards would lose the pointers to
  // them.
  drain(g_in.rec_q);
  drain(g_in.evt_q);
  if (g_in.rec_q) qx_Q_Delete(g_in.rec_q);
  if (g_in.evt_q) qx_Q_Delete(g_in.evt_q);
  g_in.rec_q = g_in.evt_q = nullptr;
  reset_gate();
  g_in.first_iframe = 0;
  g_in.on = 0;
  return 1;
}

// Empties the queues but keeps them, and leaves the intake off.
int sdWriterM_Clear() {
  std::lock_guard lk(g_in.lock);
  drain(g_in.rec_q);
  drain(g_in.evt_q);
  reset_gate();
  g_in.first_iframe = 0;
  g_in.on = 0;
  return 1;
}

int _sdRec_OnOff(int on) {
  std::lock_guard lk(g_in.lock);
  g_in.on = on ? 1 : 0;
  return 1;
}

int sdWriterM_Set_QFull(int flag) {
  std::lock_guard lk(g_in.lock);
  g_in.qfull = flag ? 1 : 0;
  return 1;
}

int sdWriterM_Check_QFull() {
  std::lock_guard lk(g_in.lock);
  return g_in.qfull;
}

int sdWriterM_RecSetup_Set(const uint8_t* setup) {
  if (!setup) return 0;
  std::lock_guard lk(g_in.lock);
  std::memcpy(g_in.setup, setup, sizeof g_in.setup);
  return 1;
}

int sdWriterM_Event_Set(int action, int type) {
  std::lock_guard lk(g_in.lock);
  g_in.ev.action = static_cast<uint8_t>(action);
  if (action == 1) {
    // The type is a bit number here: type 6 sets 0x40, which event_record turns into word 1.
    // Action 2 clears all flags, and other actions take type as the complete mask.
    if (type >= 0 && type < 16) g_in.ev.flags = static_cast<uint16_t>(g_in.ev.flags | (1u << type));
  } else if (action == 2) {
    g_in.ev.flags = 0;
  } else {
    g_in.ev.flags = static_cast<uint16_t>(type);
  }
  return 1;
}

uint16_t sdWriterM_Event_Get() {
  std::lock_guard lk(g_in.lock);
  return g_in.ev.flags;
}

// ---- control ---------------------------------------------------------------

int REC_Init() {
  g_record.thread = nullptr;
  g_record.ring = nullptr;
  std::memset(g_record.device_name, 0, sizeof g_record.device_name);
  {
    std::lock_guard lk(g_record.info_lock);
    std::memset(g_record.info, 0, sizeof g_record.info);
  }
  g_record.last_second = 0;
  g_record.frame_second = 0;
  g_record.have_frame_second = 0;
  {
    std::lock_guard lk(g_record.status_lock);
    std::memset(&g_record.storage, 0, sizeof g_record.storage);
    g_record.rec_status = 0;
    g_record.sticky_bad = 0;
  }
  g_record.writer = nullptr;
  g_record.writer_opened = 0;
  g_record.running = 0;
  g_record.pause = 0;
  g_record.active = 0;
  return 1;
}

int REC_Start(const char* device_name) {
  std::snprintf(g_record.device_name, sizeof g_record.device_name, "%s", device_name ? device_name : "");
  g_record.locks_ready = 1;
  // Takes back whatever has been set up so far; the thread goes first so it is not using the ring
  // or queues as they are deleted.
  auto undo = [] {
    if (g_record.thread) TH_Delete(g_record.thread, 1);
    g_record.thread = nullptr;
    RB_Delete(g_record.ring);
    g_record.ring = nullptr;
    sdWriterM_Delete();
    {
      // init_data below may already have opened the writer.
      std::lock_guard turn(g_record.loop_lock);
      if (g_record.writer) RW_Close(g_record.writer);
      g_record.writer = nullptr;
      g_record.writer_opened = 0;
      record_server_destroy();
    }
    {
      std::lock_guard lk(g_record.file_info_lock);
      g_record.file_info = RecFileInfo{};
    }
    return 0;
  };
  if (!sdWriterM_Create()) return undo();
  g_record.ring = RB_Create(3);
  if (!g_record.ring || !record_server_create()) return undo();
  {
    std::lock_guard turn(g_record.loop_lock);
    init_data();
  }
  // The thread comes last, once the queues, ring and initial data it works with exist.
  g_record.thread = TH_Create("record", on_loop, nullptr);
  if (!g_record.thread || !TH_Run(g_record.thread)) return undo();
  g_record.running = 1;
  g_record.active = 0;
  g_record.last_second = static_cast<uint32_t>(get_cur_sys());
  return 1;
}

// The flags and the intake go off first, and the half second lets the loop finish its round before
// the thread is deleted. The ring and writer are released under loop_lock, and REC_Init finally
// returns the state to that of a fresh start.
int REC_Stop() {
  sync();
  sync();
  g_record.running = 0;
  g_record.active = 0;
  g_record.pause = 0;
  _sdRec_OnOff(0);
  host_sleep_us(500000);
  if (g_record.thread) TH_Delete(g_record.thread, 1);
  g_record.thread = nullptr;
  {
    std::lock_guard turn(g_record.loop_lock);
    RB_Delete(g_record.ring);
    g_record.ring = nullptr;
    if (g_record.writer) RW_Close(g_record.writer);
    g_record.writer = nullptr;
    record_server_destroy();
  }
  {
    std::lock_guard lk(g_record.file_info_lock);
    g_record.file_info = RecFileInfo{};
  }
  sdWriterM_Delete();
  REC_Init();
  return 1;
}

int Record_Setup(const RecordSetting* rs) {
  if (!rs) return 0;
  uint8_t s[8] = {};
  s[0] = static_cast<uint8_t>(rs->record_overwrite);
  s[3] = rs->record_audio;
  // Times are kept as 16 bits, so larger values wrap: 70000 would be stored as 4464.
  uint16_t pre = static_cast<uint16_t>(rs->record_pre_time), post = static_cast<uint16_t>(rs->record_post_time);
  std::memcpy(s + 4, &pre, 2);
  std::memcpy(s + 6, &post, 2);
  return sdWriterM_RecSetup_Set(s);
}

int REC_SetInfo(const uint32_t info[7]) {
  if (!info) return 0;
  std::lock_guard lk(g_record.info_lock);
  std::memcpy(g_record.info, info, sizeof g_record.info);
  return 1;
}

int Record_Setup_Info(const RecordSetting* rs) {
  if (!rs) return 0;
  // The order has to match the RI_ indexes that REC_PushStream uses to read this array.
  uint32_t info[RI_COUNT] = {rs->record_enable,      rs->record_overwrite,         rs->record_continuous,
                             rs->record_stream_kind, rs->record_pre_time & 0xFFFF, rs->record_post_time & 0xFFFF,
                             rs->record_audio};
  return REC_SetInfo(info);
}

int StartStrmThread_Record() {
  // Creates the recorder only when it is not running; after a pause the existing thread and queues
  // are used again.
  if (!g_record.running.load()) {
    REC_Init();
    if (!REC_Start(folder_name().c_str())) return 0;
    host_sleep_us(1000000);
  }
  host_sleep_us(500000);
  g_record.pause = 0;
  // The intake opens after pause is cleared, so frames are not queued for a loop that is still
  // held.
  _sdRec_OnOff(1);
  g_record.active = 1;
  return 1;
}

// Pauses without tearing down: thread, ring and queues stay. The intake closes before the
// half-second wait, so the final clear does not race with new frames.
int StopStrmThread_Record() {
  _sdRec_OnOff(0);
  g_record.pause = 1;
  host_sleep_us(500000);
  sdWriterM_Clear();
  g_record.active = 0;
  return 1;
}

int REC_Pause() {
  sync();
  std::lock_guard turn(g_record.loop_lock);
  init_data();
  RB_Clear(g_record.ring, fn_free_data);
  // Forgets the current second, so the next frame starts a new one instead of joining data that
  // was just thrown away.
  g_record.have_frame_second = 0;
  return 1;
}

int Record_Setup_Check() {
  if (card_usable_and_enabled()) {
    Record_Setup(&g_currset.record);
    // An active recording is stopped first, so the new settings start with empty queues.
    if (g_record.active.load()) StopStrmThread_Record();
    StartStrmThread_Record();
  } else {
    pause_path();
  }
  return 1;
}

int Record_SD_State_Check() {
  if (card_usable_and_enabled()) {
    if (!g_record.active.load()) StartStrmThread_Record();
    // With overwrite off, a full card closes the intake again even if it was opened just above.
    if (g_currset.record.record_overwrite == 0 && g_currset.record.storage_full == 1) _sdRec_OnOff(0);
  } else {
    pause_path();
  }
  std::lock_guard set(STRG_SettingLock());
  // The full mark is used once; it has to be raised again for the next check to see it.
  g_currset.record.storage_full = 0;
  return 1;
}

int Record_SD_State_FULL() {
  const RecordSetting& r = g_currset.record;
  if (r.storage_state != kCardUsable || r.record_enable != 1 || (r.record_overwrite == 0 && r.storage_full == 1))
    StopStrmThread_Record();
  std::lock_guard set(STRG_SettingLock());
  g_currset.record.storage_full = 0;
  return 1;
}

int Record_Event_Set(const void* event) {
  if (!event || !card_usable_and_enabled()) return 0;
  RecEventMessage m;
  // Copied out because the incoming pointer may not be aligned for the structure.
  std::memcpy(&m, event, sizeof m);
  // Message action 1 raises the flag for its type, while action 3 becomes the intake's action 2
  // and clears all flags, whatever its type. Other actions change nothing but still return 1.
  if (m.action == 1)
    sdWriterM_Event_Set(1, m.type);
  else if (m.action == 3)
    sdWriterM_Event_Set(2, m.type);
  return 1;
}

int Record_QueueFull_Set(const uint8_t* flag) {
  if (!flag) return 0;
  // A zero flag does not clear the mark; GetRecordFrame does that once the queue has drained.
  if (*flag) sdWriterM_Set_QFull(1);
  return 1;
}

int REC_GetRecStatus(uint32_t* status, uint32_t* fault) {
  std::lock_guard lk(g_record.status_lock);
  uint32_t st = g_record.storage.status;
  if (st == STRG_READY) {
    if (status) *status = g_record.rec_status;
    if (fault) *fault = 0;
    return 1;
  }
  if (st == STRG_BAD) {
    if (status) *status = 0;
    if (fault) *fault = 2;
    return 1;
  }
  // In other storage states the outputs are left untouched, so callers should preset them.
  return 0;
}

// Does its work at most once per second and returns 1 only when the pair of values differs from
// the last one published. Storage that is neither ready nor bad is published as 0 and 0, the
// presets below.
int REC_CheckStatusChange() {
  std::lock_guard lk(g_status_check_lock);
  int64_t now = host_now_us() / 1000000;
  if (now == g_status_run_sec) return 0;
  g_status_run_sec = now;
  uint32_t st = 0, fault = 0;
  REC_GetRecStatus(&st, &fault);
  if (g_pub_valid && st == g_pub_status && fault == g_pub_fault) return 0;
  g_pub_valid = true;
  g_pub_status = st;
  g_pub_fault = fault;
  std::lock_guard set(STRG_SettingLock());
  g_currset.record.recorder_status = st;
  g_currset.record.recorder_bad_storage = fault;
  return 1;
}

int REC_PB_Start() {
  std::lock_guard turn(g_record.loop_lock);
  init_data();
  return 1;
}

int REC_PB_Stop() {
  std::lock_guard turn(g_record.loop_lock);
  init_data();
  return 1;
}

int REC_SetMaxQ(int) { return 1; }

// Queues nothing: it only answers whether the current settings would accept this kind of data, and
// the object stays with the caller.
int REC_PushStream(StrmObject* obj) {
  StreamDataHeader* h = nullptr;
  if (!STRM_GetData(obj, &h, nullptr, nullptr)) return 0;
  std::lock_guard lk(g_record.info_lock);
  if (!g_record.info[RI_ENABLE]) return 0;
  switch (sdh_type(h)) {
    case SDH_TYPE_VIDEO: return g_record.info[RI_STREAM_KIND] == 1;
    case SDH_TYPE_IMAGE: return g_record.info[RI_STREAM_KIND] == 2;
    case SDH_TYPE_AUDIO: return g_record.info[RI_AUDIO] != 0;
    default: return 1;
  }
}

int REC_PushEvent(const RecEventRecord* record) {
  if (!record) return 0;
  StreamDataHeader h{};
  int64_t now = host_now_us();
  h.packed = sdh_pack(SDH_TYPE_EVENT, 0, static_cast<uint32_t>((now % 1000000) / 1000), false);
  h.capture_sec = h.slot_sec = static_cast<uint32_t>(now / 1000000);
  h.length = sizeof *record;
  StrmObject* o = STRM_Create(&h, const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(record)), 1, 1);
  if (!o) return 0;
  fn_free_data(o);  // nothing takes event objects from here
  return 1;
}

// Answers from the snapshot the record thread publishes: the playback sender
// calls this under its session lock and must not wait for a second's write.
int REC_GetRecFileInfo(StorageInfo* storage, int* start_file, int* end_file, int* block_count, int* wrap) {
  // Copying the whole snapshot under the lock keeps the start file, end file and block count
  // consistent with each other.
  RecFileInfo fi;
  {
    std::lock_guard lk(g_record.file_info_lock);
    fi = g_record.file_info;
  }
  if (!fi.valid) return 0;
  if (storage) *storage = fi.storage;
  if (start_file) *start_file = fi.start_file;
  if (end_file) *end_file = fi.end_file;
  if (block_count) *block_count = fi.block_count;
  if (wrap) *wrap = fi.wrap;
  return 1;
}
