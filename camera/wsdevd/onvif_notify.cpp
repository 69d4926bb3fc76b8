// Event notifier: every 50 ms the thread wakes; when more than 500 ms of camera
// time have passed since its previous pass it goes over the subscription
// table: it detects alarm-input and motion changes against each
// subscription's own baseline, wakes waiting pull points, hands push
// deliveries to sender threads (at most one in flight per slot, so a consumer
// that never answers holds up nobody else) and removes expired subscriptions.
// The event mutex is held only for a slot's bookkeeping and text building,
// never while connecting or sending.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>

#include "camlog.h"
#include "http_util.h"
#include "kandor.h"
#include "kandor_host.h"
#include "onvif_event.h"
#include "wsdevd.h"

// Turns changes of the alarm inputs and motion flags into ONVIF event messages. onvifEvent_Thread
// maps the two status areas, publishes their addresses, initialises the event table and then
// drives onvifEvent_Pass, which takes one sample and compares it with the slots. For a push slot
// the pass stores a finished HTTP request in g_jobs and a detached sender delivers it. The sender
// clears pending bits after a successful delivery, so a failed one is built again on a later pass.
// g_evtLock guards the slots, the busy flags and the shared text buffers.
std::atomic<volatile const uint8_t*> g_evtAlarmIn{nullptr};
// Both pointers stay null until the thread has mapped both areas, so a reader on another thread
// has to expect null during start-up.
std::atomic<volatile const uint8_t*> g_evtMotion{nullptr};

namespace {

// Bounds the XML envelope and also the whole HTTP request around it, so an envelope close to this
// size leaves no room for the headers and is not sent.
constexpr size_t kEnvelopeMax = 32768;
// Microseconds, compared with a strict greater-than: with wakes exactly 50 ms apart the tenth
// gives 500000 and does not count, so the pass runs on the eleventh.
constexpr int64_t kPassUs = 500000;

// Per push slot: the request of the delivery in flight. busy (under
// g_evtLock) stays set until its sender thread is done with the job, also when
// the slot was removed and taken again meanwhile; the pass builds no new job
// into a busy one.
struct SendJob {
  bool busy;
  char host[16];
  uint32_t port;
  // Copied from the slot when the request is built; a different value after the send means the
  // slot no longer holds the subscription this request was for.
  uint32_t generation;
  uint32_t bits;  // the pending changes this request carries
  char request[kEnvelopeMax];
};
SendJob g_jobs[kEvtSlots];
char g_envelope[kEnvelopeMax];  // built under g_evtLock
char g_message[4096];

// Last motion time of each region (the hold-time rule, shared by all
// subscriptions) and the motion builder's own per stream and region.
int64_t g_lastMotion[4];
// Indexed directly by stream number. Row 1 stays unused, since evt_motion_value accepts streams 0,
// 2 and 3.
int64_t g_builderMotion[4][4];

const char* operation_text(int operation) {
  if (operation == 1) return "Initialized";
  if (operation == 2) return "Changed";
  CAM_ERR("ONVIF", "onvifEvent", "invalid status(%d)", operation);
  return nullptr;
}

// The buffer must already hold a terminated string, which is why the pass empties g_envelope
// first. Text that does not fit is cut at the end of the buffer and stays terminated.
void append(char* out, size_t size, const char* text) {
  const size_t at = std::strlen(out);
  if (at < size) std::snprintf(out + at, size - at, "%s", text);
}

void append_notification(char* out, size_t size, bool motion, const char* message) {
  const size_t at = std::strlen(out);
  if (at >= size) return;
  std::snprintf(out + at, size - at,
                "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://docs.oasis-open.org/wsn/t-1/TopicExpression/"
                "Concrete\">%s</wsnt:Topic><wsnt:Message>%s</wsnt:Message></wsnt:NotificationMessage>",
                motion ? "tns1:VideoAnalytics/tnsqx:MotionDetection" : "tns1:Device/tnsqx:IO/Port", message);
}

// Reads the job without the lock while connecting and sending; that works because busy keeps the
// pass from rewriting it until the last step here.
void* sender(void* arg) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  SendJob& job = g_jobs[i];
  const int c = HTTP_Connect(job.host, static_cast<int>(job.port & 0xFFFF), 0, 0);
  const bool ok = c >= 0 && HTTP_Send(c, job.request) == 1;
  if (c >= 0) HTTP_Close(c);
  std::lock_guard<std::mutex> lock(g_evtLock);
  EvtSlot& s = g_evtTable[i];
  // Just the bits this request carried are cleared: with job.bits 0x01 and pending 0x11, 0x10
  // remains for the next pass. State 1 becomes 2 here, so an undelivered initial message is
  // repeated.
  if (ok && s.generation == job.generation) {
    s.pending &= ~job.bits;
    if (s.state == 1) s.state = 2;
  }
  job.busy = false;
  return nullptr;
}

// Copies the bytes because the offset need not be aligned for a 16-bit read through a pointer.
uint16_t u16_at(const GlobalSetting* gs, size_t offset) {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(gs) + offset, 2);
  return v;
}

}  // namespace

// Returns 0 and leaves out untouched for an operation other than 1 or 2. now is in seconds.
int evt_input_message(char* out, size_t size, int64_t now, int operation, int port, uint32_t state) {
  const char* op = operation_text(operation);
  if (!op) return 0;
  char t[40];
  ovAPI_TimeToText(now, t, sizeof(t));
  std::snprintf(out, size,
                "<tt:Message UtcTime=\"%s\" PropertyOperation=\"%s\"><tt:Source><tt:SimpleItem Name=\"port\" "
                "Value=\"%d\"></tt:SimpleItem></tt:Source><tt:Data><tt:SimpleItem Name=\"state\" Value=\"%d\">"
                "</tt:SimpleItem></tt:Data></tt:Message>",
                t, op, port, static_cast<int>(state));
  return 1;
}

int evt_motion_message(char* out, size_t size, int64_t now, int operation, const char* token, int region, int motion) {
  const char* op = operation_text(operation);
  if (!op) return 0;
  char t[40];
  ovAPI_TimeToText(now, t, sizeof(t));
  std::snprintf(out, size,
                "<tt:Message UtcTime=\"%s\" PropertyOperation=\"%s\"><tt:Source><tt:SimpleItem "
                "Name=\"VideoEncoderConfigurationToken\" Value=\"%s\"></tt:SimpleItem></tt:Source><tt:Key>"
                "<tt:SimpleItem Name=\"region\" Value=\"%d\"></tt:SimpleItem></tt:Key><tt:Data><tt:SimpleItem "
                "Name=\"motion\" Value=\"%d\"></tt:SimpleItem></tt:Data></tt:Message>",
                t, op, token, region, motion);
  return 1;
}

// Returns -1 for a bad stream or region, else 0 or 1. Motion is held after the flag drops: with a
// hold of 5 and the flag last seen at 100, the value is 1 at 104 and 0 at 105. Without a setting
// the hold is 0, so it drops at once.
int evt_motion_value(const void* global_setting, int stream, int region, uint32_t flag, int64_t now) {
  if ((stream != 0 && stream != 2 && stream != 3) || region < 0 || region > 3) return -1;
  if (flag) {
    g_builderMotion[stream][region] = now;
    return 1;
  }
  const auto* gs = static_cast<const GlobalSetting*>(global_setting);
  const int64_t hold = gs ? u16_at(gs, gs_off_vmd(static_cast<uint32_t>(stream)) + 4 + 136 * region + 128) : 0;
  return now - g_builderMotion[stream][region] < hold ? 1 : 0;
}

void onvifEvent_Pass(int64_t now_us) {
  const int64_t now = now_us / 1000000;
  const GlobalSetting* gs = g_onvif.shm;
  const uint16_t md_enable = gs ? u16_at(gs, gs_off_vmd(0) + 2) : 0;
  uint16_t region_enable[4], hold[4];
  uint32_t flag[4];
  // The setting, flags and inputs are sampled once before the slots are visited, so all
  // subscriptions in a pass are compared with the same values.
  for (int r = 0; r < 4; ++r) {
    region_enable[r] = gs ? u16_at(gs, gs_off_vmd(0) + 4 + 136 * r + 2) : 0;
    hold[r] = gs ? u16_at(gs, gs_off_vmd(0) + 4 + 136 * r + 128) : 0;
    flag[r] = evt_motion_flag(r);
  }
  uint32_t input[2], suppress[2];
  for (int n = 0; n < 2; ++n) {
    input[n] = evt_input_state(n);
    suppress[n] = evt_input_suppress(n);
  }
  // The hold-time rule is decided once per pass, for every subscription alike.
  bool open[4];
  {
    std::lock_guard<std::mutex> lock(g_evtLock);
    // With a hold of 5 and motion last seen at 100, the region stays closed through 105 and opens
    // at 106. While closed, its baseline is left alone, so a difference is still found later.
    for (int r = 0; r < 4; ++r) open[r] = now - g_lastMotion[r] > hold[r];
  }
  for (int i = 0; i < kEvtSlots; ++i) {
    bool launch = false;
    {
      std::lock_guard<std::mutex> lock(g_evtLock);
      EvtSlot& s = g_evtTable[i];
      if (s.state == 0) continue;
      if (s.state == 1) {
        evt_take_baseline(s);
      } else if (s.state == 2) {
        for (int n = 0; n < 2; ++n) {
          // The suppress value tested is the one from the previous pass. A suppressed change
          // leaves prev_input as it was, so it is reported afterwards if the input still differs.
          if (input[n] != s.prev_input[n] && s.prev_suppress[n] == 0) {
            s.pending |= 1u << n;
            s.prev_input[n] = input[n];
            if (input[n])
              s.input_states |= 1u << n;
            else
              s.input_states &= ~(1u << n);
          }
          s.prev_suppress[n] = suppress[n];
        }
        for (int r = 0; r < 4; ++r) {
          if (!open[r]) continue;
          // Inputs use bits 0 and 1 and regions bits 4 to 7; region 2, for example, sets 0x40.
          if (flag[r] != s.prev_motion[r]) {
            s.pending |= 1u << (4 + r);
            if (flag[r])
              s.motion_states |= 1u << (4 + r);
            else
              s.motion_states &= ~(1u << (4 + r));
          }
          s.prev_motion[r] = flag[r];
        }
      }
      // Pending changes come first as operation 2; without any, a slot in state 1 gets operation
      // 1, and 0 means nothing to send.
      const int operation = s.pending ? 2 : (s.state == 1 ? 1 : 0);
      const uint32_t mask = static_cast<uint32_t>(s.mask);
      if (operation && (mask & 0xFF)) {
        if (s.kind == 1) {
          // The pending bits stay set here, because this wakes the waiting pull without delivering
          // anything.
          s.pull_wait = 0;
        } else if (!g_jobs[i].busy) {
          g_envelope[0] = '\0';
          append(g_envelope, sizeof(g_envelope),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                 "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
                 "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
                 "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
                 "xmlns:tns1=\"http://www.onvif.org/ver10/topics\" xmlns:tnsqx=\"");
          append(g_envelope, sizeof(g_envelope), kEvtVendorUri);
          append(g_envelope, sizeof(g_envelope),
                 "\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                 "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" "
                 "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><SOAP-ENV:Header></SOAP-ENV:Header><SOAP-ENV:Body>"
                 "<wsnt:Notify>");
          const bool initial = operation == 1;
          if (mask & kEvtMaskDevice)
            for (int n = 0; n < 2; ++n)
              if (initial || (s.pending & (1u << n))) {
                evt_input_message(g_message, sizeof(g_message), now, operation, n, input[n]);
                append_notification(g_envelope, sizeof(g_envelope), false, g_message);
              }
          if ((mask & kEvtMaskMotion) && md_enable)
            for (int r = 0; r < 4; ++r)
              if (region_enable[r] && (initial || (s.pending & (1u << (4 + r))))) {
                evt_motion_message(g_message, sizeof(g_message), now, operation, "1", r,
                                   evt_motion_value(gs, 0, r, flag[r], now));
                append_notification(g_envelope, sizeof(g_envelope), true, g_message);
              }
          append(g_envelope, sizeof(g_envelope), "</wsnt:Notify></SOAP-ENV:Body></SOAP-ENV:Envelope>");
          SendJob& job = g_jobs[i];
          std::memcpy(job.host, s.host, sizeof(job.host));
          job.port = s.port;
          job.generation = s.generation;
          job.bits = s.pending;
          const int n = std::snprintf(job.request, sizeof(job.request),
                                      "POST /%s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/soap+xml; "
                                      "charset=utf-8\r\nContent-Length: %d\r\n\r\n%s",
                                      s.path, s.host, static_cast<int>(std::strlen(g_envelope)), g_envelope);
          // snprintf returns the length it needed, so a value at or above the buffer size means a
          // cut request. It is not launched, and its changes stay pending.
          if (n > 0 && static_cast<size_t>(n) < sizeof(job.request)) {
            job.busy = true;
            launch = true;
          }
        }
      }
      // A slot with termination 100 lasts through second 100 and is removed at 101.
      if (now >= s.termination + 1) {
        evt_clear_slot(s);
        if (launch) g_jobs[i].busy = false;  // nothing to send for a removed slot
        launch = false;
      }
    }
    if (launch) {
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
      pthread_t t;
      // The slot index travels inside the pointer argument. If no thread starts, busy must be
      // cleared here, or this slot would get no further push delivery.
      if (pthread_create(&t, &attr, sender, reinterpret_cast<void*>(static_cast<intptr_t>(i))) != 0) {
        std::lock_guard<std::mutex> lock(g_evtLock);
        g_jobs[i].busy = false;
      }
      pthread_attr_destroy(&attr);
    }
  }
  std::lock_guard<std::mutex> lock(g_evtLock);
  // Must come after open was computed: recorded earlier, new motion would give 0 > hold, which is
  // false, and would close its own region.
  for (int r = 0; r < 4; ++r)
    if (flag[r]) g_lastMotion[r] = now;
}

void* onvifEvent_Thread(void*) {
  pidfile_create("/var/run/onvif_evt.pid");
  void* alarm = nullptr;
  void* motion = nullptr;
  if (cmLib_SharedMemOpen(236, 1024, &alarm) < 0 || cmLib_SharedMemOpen(235, 32768, &motion) < 0) {
    const char* text = "cannot get shared memory for global setting \n";
    cam_syslog(3, "%s", text);
    PrintYAFFSDeveloperLog(3, "%s", text);
    CAM_ERR("ONVIF", "onvifEvent", "%s", text);
    std::fflush(nullptr);
    std::exit(-1);
  }
  g_evtAlarmIn = static_cast<const uint8_t*>(alarm);
  g_evtMotion = static_cast<const uint8_t*>(motion);
  int64_t last = host_now_us();
  ovAPI_EVT_Init(last / 1000000);
  for (;;) {
    sched_yield();
    host_sleep_us(50000);
    const int64_t now = host_now_us();
    if (now - last > kPassUs) {
      last = now;
      onvifEvent_Pass(now);
    }
    host_fake_clock_ack(now);
  }
  return nullptr;
}
