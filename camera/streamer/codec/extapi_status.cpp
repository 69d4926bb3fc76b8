// Class 12: status dumps of the codec objects and the status options.
#include "codec_sdk.h"
#include "extapi_internal.h"
#include "readstreamer.h"
#include "writestreamer.h"

// Answers two kinds of status command. A set command stores the trace level, which also goes to
// the write streamer, or the status option; a get command picks an object by parameter name and
// prints it. The stored option decides the form of later dumps, so the two halves meet only
// through g_extapi.state. Objects that do not exist are skipped without a message.
#define EA_SRC "extapi_stat"

namespace {

// Short form: one line of status words; long form: the SDK's own dump.
template <class Obj, class Dump>
void dump(Obj* obj, const CodecObjectHead* head, bool verbose, Dump sdk_dump) {
  if (!obj) return;
  if (verbose) {
    sdk_dump(obj);
    return;
  }
  uint32_t w[5] = {};
  if (CodecObject_Status(head, 0, w) >= 0)
    EA_LOG("[EA]%s: state %u, coded %u, dropped %u, outstanding %u\n", head->name, w[0], w[1], w[2], w[3]);
}

}  // namespace

void ExtApi_ProcStatus(ExtApiCommand* c) {
  ExtApiLayer& L = g_extapi;
  ExtApiObjects& o = L.obj;
  if (c->subCommand == EXTAPI_SUB_SET) {
    if (c->paramName == 12) {
      L.state.trace_level = c->params[0];
      // The level stays in the state even when there is no write streamer to receive it.
      if (o.ws) WriteStreamer_SetParam(o.ws, WS_PARAM_PRINT_RATE, L.state.trace_level);
    } else if (c->paramName == 13) {
      L.state.status_option = ExtApi_GetParam16(c, 0);
    }
    return;
  }
  if (c->subCommand != EXTAPI_SUB_GET) return;
  // Only option 1 selects the short form; 0 or 7, say, gives the long one.
  bool verbose = L.state.status_option != 1;
  switch (c->paramName) {
    case 2:
      dump(o.audio_enc, o.audio_enc ? &o.audio_enc->head : nullptr, verbose,
           [](AudioEncoder* e) { AudioEncoder_Status(e, 1); });
      break;
    case 3: {
      int kind = 0, idx = 0;
      if (ea_entry(c->channel, &kind, &idx) < 0) break;
      // Only NVPP indexes 0 and 1 have an H.264 encoder, so a higher index gives null and prints
      // nothing.
      AVCEncoder* enc = kind == EA_KIND_LVPP ? o.lvpp_enc : idx >= 0 && idx < 2 ? o.nvpp_enc[idx] : nullptr;
      dump(enc, enc ? &enc->head : nullptr, verbose, [](AVCEncoder* e) { AVCEncoder_Status(e, 1); });
      break;
    }
    case 4:
      dump(o.avsn, o.avsn ? &o.avsn->head : nullptr, verbose, [](AVSync* s) { CodecObject_Status(&s->head, 1); });
      break;
    case 5:
      dump(o.avoc, o.avoc ? &o.avoc->head : nullptr, verbose, [](AVOutput* v) { CodecObject_Status(&v->head, 1); });
      break;
    case 6:
      dump(o.mjpeg_enc, o.mjpeg_enc ? &o.mjpeg_enc->head : nullptr, verbose,
           [](JpegEncoder* e) { JpegEncoder_Status(e, 1); });
      dump(o.snap_enc, o.snap_enc ? &o.snap_enc->head : nullptr, verbose,
           [](JpegEncoder* e) { JpegEncoder_Status(e, 1); });
      break;
    case 7:
      dump(o.lvpp, o.lvpp ? &o.lvpp->head : nullptr, verbose, [](VideoPreProcessor* v) { VPP_Status(v, 1); });
      break;
    case 8:
      for (VideoPreProcessor* v : o.nvpp)
        dump(v, v ? &v->head : nullptr, verbose, [](VideoPreProcessor* p) { VPP_Status(p, 1); });
      break;
    case 9:
      if (o.ws) {
        static WriteStreamerStatus status;  // large; the command mutex serialises it
        // The last argument is the reverse of verbose: it is 1 in the short form, where the line
        // below prints from status.
        WriteStreamer_GetStatus(o.ws, &status, verbose ? 0 : 1);
        if (!verbose) EA_LOG("[EA]WriteStreamer: %s, %d kb/s\n", status.state, status.average_kbps);
      }
      break;
    case 10:
      if (o.rs) {
        static ReadStreamerStatus status;
        ReadStreamer_GetStatus(o.rs, &status, verbose ? 0 : 1);
        if (!verbose) EA_LOG("[EA]ReadStreamer: %s, %d kb/s\n", status.state, status.average_kbps);
      }
      break;
    case 11:
      // Here 1 stands for the long form, the opposite of the streamer calls.
      if (o.sys) SystemControlAPI_Status(o.sys, verbose ? 1 : 0);
      if (o.sys && !verbose) EA_LOG("[EA]SystemControl: codec %d\n", o.sys->head.codec);
      break;
    default: break;
  }
}
