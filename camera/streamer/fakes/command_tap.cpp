// The command tap (command_tap.h): wrappers of the command layer's entry
// points, by their linker names.
#include "command_tap.h"

#include <atomic>
#include <mutex>

// Stands between callers of the three wrapped functions and the real ones: the linker sends a call
// to the __wrap_ name here, and the __real_ name leads on to the original. A command goes to the
// observer, then to the operations tap, then to the codec unless that tap holds it back; staged
// texts and blocks are shown to the tap and always passed on. Both taps are process-wide and may
// be changed from any thread.
void commandTap_Send(ExtApiCommand* cmd, uint16_t channel, uint8_t cmdClass, uint8_t subCommand, uint8_t vppMode,
                     uint16_t width, uint16_t height, uint16_t paramName, uint8_t valueSize,
                     const void* reply) __asm__("__wrap__Z18ExtApi_SendCommandP13ExtApiCommandthhhttthPKv");
void commandTap_RealSend(ExtApiCommand* cmd, uint16_t channel, uint8_t cmdClass, uint8_t subCommand, uint8_t vppMode,
                         uint16_t width, uint16_t height, uint16_t paramName, uint8_t valueSize,
                         const void* reply) __asm__("__real__Z18ExtApi_SendCommandP13ExtApiCommandthhhttthPKv");
void commandTap_StageText(const char* text, int length) __asm__("__wrap__Z22ExtApi_StageBurnInTextPKci");
void commandTap_RealStageText(const char* text, int length) __asm__("__real__Z22ExtApi_StageBurnInTextPKci");
void commandTap_StageBlock(const void* block) __asm__("__wrap__Z23ExtApi_StageBurnInBlockPKv");
void commandTap_RealStageBlock(const void* block) __asm__("__real__Z23ExtApi_StageBurnInBlockPKv");

namespace {
std::mutex g_tapLock;
bool g_tapSet = false;
CodecCommandTap g_tap{};
std::atomic<CodecModuleCommandTap> g_observer{nullptr};

// Returns a copy, so the lock is released before a callback runs and a callback may itself install
// or remove the tap. A call already under way keeps its copy, so ctx must outlive it.
CodecCommandTap current() {
  std::lock_guard<std::mutex> l(g_tapLock);
  return g_tapSet ? g_tap : CodecCommandTap{};
}
}  // namespace

void streamerCodec_SetOpsCommandTap(const CodecCommandTap* tap) {
  std::lock_guard<std::mutex> l(g_tapLock);
  g_tapSet = tap != nullptr;
  g_tap = tap ? *tap : CodecCommandTap{};
}

void streamerCodec_SetCommandTap(CodecModuleCommandTap tap) { g_observer.store(tap); }

void commandTap_Send(ExtApiCommand* cmd, uint16_t channel, uint8_t cmdClass, uint8_t subCommand, uint8_t vppMode,
                     uint16_t width, uint16_t height, uint16_t paramName, uint8_t valueSize, const void* reply) {
  // The observer comes first, so it also sees commands that the operations tap then withholds.
  if (CodecModuleCommandTap observer = g_observer.load()) observer(cmd);
  CodecCommandTap tap = current();
  // A tap without a command callback lets the command run. On 0 the caller gets back the record as
  // the tap left it.
  if (tap.command && !tap.command(cmd, tap.ctx)) return;
  commandTap_RealSend(cmd, channel, cmdClass, subCommand, vppMode, width, height, paramName, valueSize, reply);
}

void commandTap_StageText(const char* text, int length) {
  CodecCommandTap tap = current();
  if (tap.stage_text) tap.stage_text(text, length, tap.ctx);
  commandTap_RealStageText(text, length);
}

void commandTap_StageBlock(const void* block) {
  CodecCommandTap tap = current();
  if (tap.stage_block) tap.stage_block(static_cast<const BurnInBlock*>(block), tap.ctx);
  commandTap_RealStageBlock(block);
}
