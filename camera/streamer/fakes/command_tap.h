// Command tap of the streamer's unit tests. A test executable that uses it
// links with
//   -Wl,--wrap=_Z18ExtApi_SendCommandP13ExtApiCommandthhhttthPKv
//   -Wl,--wrap=_Z22ExtApi_StageBurnInTextPKci
//   -Wl,--wrap=_Z23ExtApi_StageBurnInBlockPKv
// (camera/streamer/fakes/CMakeLists.txt gives them as STREAMER_COMMAND_TAP_LINK),
// so every command the core's operations and appliers hand to the command
// layer, and every staged burn-in text and block, passes here first. The
// daemon has neither the tap nor a place for one.
#pragma once
#include "extapi.h"
#include "streamer.h"

// Operations tap: command returns non-zero to let the command run, 0 to keep
// it from the codec (the tap may write a reply into the record). Null
// uninstalls.
struct CodecCommandTap {
  int (*command)(ExtApiCommand* cmd, void* ctx);
  void (*stage_text)(const char* text, int length, void* ctx);
  void (*stage_block)(const BurnInBlock* block, void* ctx);
  void* ctx;
};
void streamerCodec_SetOpsCommandTap(const CodecCommandTap* tap);

// Observer of every command (the command still runs). Null uninstalls.
using CodecModuleCommandTap = void (*)(const ExtApiCommand* cmd);
void streamerCodec_SetCommandTap(CodecModuleCommandTap tap);
