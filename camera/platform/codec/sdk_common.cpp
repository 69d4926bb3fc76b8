// Commands common to every codec object, and object creation.
#include <cstdio>
#include <cstring>

#include <mutex>

#include "codec_sdk.h"
#include "sdk_internal.h"

#include <unordered_set>

namespace {
// Turns SDK calls into MediawareCommand records and hands them to the send function of an
// installed core table. Helpers pack their arguments, CodecObject_Command checks and fills the
// record, and sdk_send passes it on. CodecSdk_SetCore has to install a table first, otherwise
// sends return -1. Creation and destruction are commands to the system controller, whose reply
// supplies the id that addresses the new object. Two separate locks guard the shared state: one
// the core table, the other the set of live object addresses.
std::mutex g_coreLock;
CodecSdkCore g_core{};
std::mutex g_liveLock;
std::unordered_set<const void*> g_live;
}  // namespace

// Lets a caller hold the lock across both the lookup and the use of the object. The mutex is not
// recursive, so sdk_live_add and sdk_live_remove must not be called while holding it.
std::mutex& sdk_live_lock() { return g_liveLock; }
// Takes no lock itself; the caller must already hold sdk_live_lock().
bool sdk_is_live_locked(const void* obj) { return g_live.count(obj) != 0; }

void sdk_live_add(const void* obj) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  g_live.insert(obj);
}

// Blocks while another thread holds the live lock. Removing an address that is not in the set does
// nothing.
void sdk_live_remove(const void* obj) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  g_live.erase(obj);
}

// The table is copied, so the caller's struct need not outlive the call. Null empties the table,
// after which sends fail with -1.
void CodecSdk_SetCore(const CodecSdkCore* core) {
  std::lock_guard<std::mutex> lock(g_coreLock);
  g_core = core ? *core : CodecSdkCore{};
}

// Returns a copy so that the lock is released before a table function runs; such a function can
// then call back into the SDK without deadlocking.
CodecSdkCore sdk_core() {
  std::lock_guard<std::mutex> lock(g_coreLock);
  return g_core;
}

int sdk_send(MediawareInstance* inst, MediawareCommand* cmd) {
  CodecSdkCore c = sdk_core();
  return c.send_command ? c.send_command(inst, cmd) : -1;
}

int sdk_register(MediawareInstance* inst, int which, void* context, uint32_t object_id) {
  CodecSdkCore c = sdk_core();
  CodecEventHandler h = which == SDK_HANDLER_AVC    ? c.avc_encoder_handler
                        : which == SDK_HANDLER_JPEG ? c.jpeg_encoder_handler
                                                    : c.audio_encoder_handler;
  if (!c.register_handler || !h) return 0;
  return c.register_handler(inst, h, context, static_cast<int32_t>(object_id));
}

// Passes the handler together with the object id, the same pair sdk_register handed over. A value
// of which outside the three encoder kinds selects SystemControl_OnEvent.
void sdk_unregister(MediawareInstance* inst, int which, uint32_t object_id) {
  CodecSdkCore c = sdk_core();
  CodecEventHandler h = which == SDK_HANDLER_AVC     ? c.avc_encoder_handler
                        : which == SDK_HANDLER_JPEG  ? c.jpeg_encoder_handler
                        : which == SDK_HANDLER_AUDIO ? c.audio_encoder_handler
                                                     : SystemControl_OnEvent;
  if (c.unregister_handler && h) c.unregister_handler(inst, h, static_cast<int32_t>(object_id));
}

uint32_t sdk_alloc_bit() {
  CodecSdkCore c = sdk_core();
  return c.alloc_event_bit ? c.alloc_event_bit() : 0;
}

// Ignores 0, which sdk_alloc_bit returns when the table has no allocator, so its result can be
// handed back unchecked.
void sdk_free_bit(uint32_t bit) {
  CodecSdkCore c = sdk_core();
  if (c.free_event_bit && bit) c.free_event_bit(bit);
}

// Rejects bad input with -1 before sending, and then leaves retvals untouched; callers zero their
// arrays for that reason. Once a send was tried, all five reply words are copied even if it
// failed, so rc decides whether they mean anything.
int CodecObject_Command(const CodecObjectHead* obj, uint32_t opcode, const uint32_t* args, int count,
                        uint32_t* retvals) {
  if (!obj || !obj->mware || obj->object_id == 0 || count < 0 || count > MWARE_CMD_ARGS || (count && !args)) return -1;
  MediawareCommand cmd{};
  cmd.object_id = obj->object_id;
  cmd.opcode = opcode;
  for (int i = 0; i < count; ++i) cmd.args[i] = args[i];
  int rc = sdk_send(obj->mware, &cmd);
  if (retvals) std::memcpy(retvals, cmd.retval, sizeof(cmd.retval));
  return rc;
}

// Negative values travel as their 32-bit pattern: -1 is sent as 0xffffffff, and
// CodecObject_GetParam casts it back.
int CodecObject_SetParam(const CodecObjectHead* obj, uint32_t id, int32_t value) {
  uint32_t a[2] = {id, static_cast<uint32_t>(value)};
  return CodecObject_Command(obj, OP_SET_PARAM, a, 2);
}

int CodecObject_GetParam(const CodecObjectHead* obj, uint32_t id, int32_t* value) {
  if (!value) return -1;
  uint32_t r[MWARE_CMD_RETVALS] = {};
  int rc = CodecObject_Command(obj, OP_GET_PARAM, &id, 1, r);
  if (rc >= 0) *value = static_cast<int32_t>(r[0]);
  return rc;
}

int CodecObject_Commit(const CodecObjectHead* obj) { return CodecObject_Command(obj, OP_COMMIT, nullptr, 0); }
int CodecObject_Apply(const CodecObjectHead* obj) { return CodecObject_Command(obj, OP_APPLY, nullptr, 0); }
int CodecObject_Start(const CodecObjectHead* obj) { return CodecObject_Command(obj, OP_START, nullptr, 0); }
int CodecObject_Stop(const CodecObjectHead* obj) { return CodecObject_Command(obj, OP_STOP, nullptr, 0); }
int CodecObject_Flush(const CodecObjectHead* obj) { return CodecObject_Command(obj, OP_FLUSH, nullptr, 0); }

int CodecObject_Connect(const CodecObjectHead* obj, const CodecObjectHead* source, uint32_t channels) {
  if (!source || source->object_id == 0) return -1;
  uint32_t a[2] = {source->object_id, channels};
  return CodecObject_Command(obj, OP_CONNECT, a, 2);
}

// Unlike CodecObject_Connect, a null source is allowed here and is sent as object id 0.
int CodecObject_Disconnect(const CodecObjectHead* obj, const CodecObjectHead* source) {
  uint32_t a[1] = {source ? source->object_id : 0};
  return CodecObject_Command(obj, OP_DISCONNECT, a, 1);
}

int CodecObject_SetStream(const CodecObjectHead* obj, int32_t stream_id, uint32_t output_kind) {
  uint32_t a[2] = {static_cast<uint32_t>(stream_id), output_kind};
  return CodecObject_Command(obj, OP_SET_STREAM, a, 2);
}

// When given, words must have room for five entries; it is not written on failure.
int CodecObject_Status(const CodecObjectHead* obj, int verbose, uint32_t* words) {
  uint32_t r[MWARE_CMD_RETVALS] = {};
  int rc = CodecObject_Command(obj, OP_STATUS, nullptr, 0, r);
  if (rc < 0) return rc;
  if (words) std::memcpy(words, r, sizeof(r));
  if (verbose) {
    std::fprintf(stderr, "    [%s id %u] state %u, coded %u, dropped %u, outstanding %u, bitrate %u\n", obj->name,
                 obj->object_id, r[0], r[1], r[2], r[3], r[4]);
  }
  return rc;
}

// Argument word 0 holds the kind, words 1 to 4 the name, and the kind's own values start at word
// 5, which leaves room for 15 of them.
int CodecObject_Create(const SystemControl* sys, uint32_t kind, const char* name, const uint32_t* kind_args, int count,
                       CodecObjectHead* out) {
  if (!sys || !out || !name || count < 0 || count > MWARE_CMD_ARGS - 5 || (count && !kind_args)) return -1;
  uint32_t a[MWARE_CMD_ARGS] = {};
  a[0] = kind;
  char padded[CODEC_NAME_MAX] = {};
  // A fixed 16-byte field: not terminated when the name fills it.
  for (size_t i = 0; i < sizeof(padded) && name[i]; ++i) padded[i] = name[i];
  // Packs four characters per word, lowest byte first: "abcd" becomes 0x64636261 in a[1]. The cast
  // through uint8_t keeps bytes from 0x80 up from sign-extending over their neighbours.
  for (int i = 0; i < CODEC_NAME_MAX; ++i)
    a[1 + i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(padded[i])) << (8 * (i % 4));
  for (int i = 0; i < count; ++i) a[5 + i] = kind_args[i];
  uint32_t r[MWARE_CMD_RETVALS] = {};
  int rc = CodecObject_Command(&sys->head, OP_SYS_CREATE, a, MWARE_CMD_ARGS, r);
  // Id 0 means no object, so a successful return code with id 0 is still reported as -1.
  if (rc < 0 || r[0] == 0) return rc < 0 ? rc : -1;
  out->codec = sys->head.codec;
  out->object_id = r[0];
  out->kind = kind;
  out->mware = sys->head.mware;
  out->codec_handle = sys->head.codec_handle;
  std::memcpy(out->name, padded, CODEC_NAME_MAX);
  // The host copy is one byte longer than the field sent, so even a 16-character name ends in a
  // terminator here.
  out->name[CODEC_NAME_MAX] = 0;
  return 0;
}

int CodecObject_Destroy(const SystemControl* sys, CodecObjectHead* obj) {
  if (!sys || !obj || obj->object_id == 0) return -1;
  uint32_t a[1] = {obj->object_id};
  int rc = CodecObject_Command(&sys->head, OP_SYS_DESTROY, a, 1);
  // Cleared even when the command failed: a second destroy, or another command through this head,
  // then returns -1 without reaching the codec.
  obj->object_id = 0;
  return rc;
}
