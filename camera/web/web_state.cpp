// What web main and the CGI thread share.
#include "web.h"

GlobalSetting g_currset;
GlobalSetting* g_shmset = nullptr;
std::mutex g_websetLock;
std::atomic<uint32_t> g_allStreamsDirty{0};
DomeAnswerStore g_domeAnswer;
const char* __version__ = "rexported";
