// The web settings daemon: what its two threads share and what the page
// files export to the page table.
//
//   web main (MODULE_WEB, 0x300)      web_frame.cpp, web_mesg.cpp
//   CGI server (MODULE_WEB_CGI, 0x301) cgi_server.cpp, cgi_notice.cpp
//   page and parameter tables          page_table.cpp, param_tables.cpp, cgi_engine.cpp
//   pages                              pages/*.cpp
//
// Locking: g_websetLock guards g_currset and g_domeAnswer between the two
// threads. It is held only for copies and page handler calls, never across a
// message-box poll, a queue wait or an outside program.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "global_setting.h"
#include "queue_msg.h"
#include "web_ids.h"

// ---- shared state ----------------------------------------------------------
extern GlobalSetting g_currset;  // the process copy of the setting record
extern GlobalSetting* g_shmset;  // the system-wide image (shared memory 238)
extern std::mutex g_websetLock;
extern std::atomic<uint32_t> g_allStreamsDirty;  // set by the stream and audio pages
extern const char* __version__;

// Values a dome page asks the PTZ thread to apply and the answers it got
// (one area per page or part; sizes fixed by the CGI protocol, the
// "page-defined" ones chosen here).
struct DomeAnswerStore {
  uint8_t camera_dome[8];
  uint8_t camera_dome_fcb[12];
  uint8_t camera_dome_zkr[12];
  uint8_t focus_dome[4];
  uint8_t focus_dome_fcb[4];
  uint8_t ae_dome[12];
  uint8_t ae_dome_fcb[12];
  uint8_t ae_dome_zkr[12];
  uint8_t awb_dome[4];
  uint8_t awb_dome_zkr[4];
  uint8_t masking_dome_fcb[36];
  uint8_t autoscan_values[32];
  uint8_t autoscan_list[20];
  uint8_t autoscan_extra_a[36];
  uint8_t autoscan_extra_b[40];
  uint8_t preset_list[32];  // bitmap: preset n in byte (n - 1) / 8, bit (n - 1) % 8
  uint8_t preset_fcb_list[32];
  uint8_t preset_zkr_list[32];
  uint8_t preset_values[40];      // 24 + 16
  uint8_t preset_fcb_values[32];  // 20 + 12
  uint8_t preset_zkr_values[36];  // 20 + 16
  uint8_t preset_extra[64];
  uint8_t preset_fcb_extra[64];
  uint8_t preset_zkr_extra[64];
  uint8_t tour_list[8];
  uint8_t tour_values[96];
  uint8_t tour_extra[64];
  uint8_t tour_extra_word[4];
  uint8_t pattern_number[4];
  uint8_t pattern_flags[8];
  uint8_t pattern_titles[64];  // 6-byte titles of patterns 1-8
  uint8_t pattern_times[32];
  uint8_t osd[8];
  uint8_t home[4];
  uint8_t home_list[32];
  uint8_t motor[8];
  uint8_t viewangle[12];
  uint8_t viewangle_limits[8];
  uint8_t systemmenu[4];
  uint8_t systemmenu_answer[16];
  char dome_maintain_path1[128];
  char dome_maintain_path2[128];
  char dome_maintain_request[128];
  uint8_t dome_comm[8];
};
extern DomeAnswerStore g_domeAnswer;
// Part lengths of the last SYSTEMMENU answer the frame stored (all 0 before
// one came): the page takes the identity from the second part, or from a
// longer first part. Guarded by g_websetLock.
extern uint32_t g_systemMenuParts[3];

// ---- handler and table types -----------------------------------------------
// params: the request's "&"-separated tokens, ending with a null slot.
using CgiGetHandler = int (*)(int fd);
using CgiSetHandler = int (*)(char** params, int fd);
using CgiMaintHandler = int (*)(char** params);
using CgiSetter = int (*)(const char* value);

struct CgiPageEntry {
  const char* name;
  uint32_t page_id;
  CgiGetHandler get_handler;
  CgiSetHandler set_handler;
  CgiMaintHandler maint_handler;
};

struct CgiParamEntry {
  const char* key;
  CgiSetter setter;
  uint32_t apply_mask;
  uint32_t no_value;
};

struct CgiParamTable {
  const char* page;  // the page (or pages) whose SET walks it
  const CgiParamEntry* rows;
  int count;
};

inline constexpr int CGI_PAGE_COUNT = 92;
inline constexpr int CGI_PARAM_TABLE_COUNT = 80;
extern const CgiPageEntry g_cgiPageTable[CGI_PAGE_COUNT];
extern const CgiParamTable g_cgiParamTables[CGI_PARAM_TABLE_COUNT];
// The table of a page name (the shared Motion_CH table for Motion_CH1..4), or null.
const CgiParamTable* cgi_FindParamTable(const char* page);

// ---- CGI protocol limits -----------------------------------------------------
inline constexpr int CGI_REQUEST_MAX = 2048;  // longer requests are refused whole
inline constexpr int CGI_REPLY_MAX = 2048;
inline constexpr int CGI_PARAM_SLOTS = 256;  // 255 parameters and the null slot
inline constexpr int CGI_BOX_POLLS = 255;    // box polls 10 ms apart after a request

// ---- the SET walk and the reply ----------------------------------------------
// Exact walk: a parameter matches the first row whose key equals its text up
// to the first "="; the setter gets the text after it ("" without "=").
// Stops with -1 at the first refusing setter; otherwise returns the OR of the
// accepted rows' masks.
int cgi_WalkExact(const CgiParamTable& table, char** params);
// The value of a parameter for the exact rule: null when its key is not key.
const char* cgi_ExactValue(const char* param, const char* key);

// A GET reply of at most CGI_REPLY_MAX bytes. An item that does not fit is
// dropped with every item after it (logged): a reply never ends inside one.
struct CgiReply {
  char text[CGI_REPLY_MAX + 1];
  int length = 0;
  bool full = false;
  const char* page = "";
};
void cgi_ReplyInit(CgiReply* r, const char* page);
void cgi_ReplyAdd(CgiReply* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the reply whole; returns the bytes written or -1.
int cgi_ReplySend(int fd, const CgiReply* r);

// Stored secrets (passwords) in replies: "********" when one is stored, ""
// when none; a setter given the mask text keeps the stored secret.
inline constexpr const char* CGI_SECRET_MASK = "********";
const char* cgi_SecretShown(const char* stored);
bool cgi_SecretKept(const char* value);

// ---- web main ------------------------------------------------------------------
struct CgiThreadArgs {
  long thread = -1;              // pthread handle once started
  int queue = -1;                // web's private queue (all notices go there)
  std::atomic<uint32_t> run{1};  // 1: keep serving
  void* (*routine)(void*) = nullptr;
};

int webMesg_SendSettingGroup(int sys_queue, uint32_t group, const uint32_t* param);
int webMesg_SendUpdate(int sys_queue);
int webMesg_NotifyMain(int priv_queue, uint32_t notice, const uint32_t* param);
// One message of the system manager (500, 504-508).
void webMesg_HandleSystem(int sys_queue, const QueueMsgHeader& h, const QueueMsgPayload& p);
// One apply notice: the group it names, or the update order.
void webMesg_HandleNotice(int sys_queue, const QueueMsgHeader& h, const QueueMsgPayload& p);
// The group a notice is turned into (100 for the update order), 0 for an ignored notice.
uint32_t webMesg_GroupOfNotice(uint32_t notice);

// ---- CGI server ----------------------------------------------------------------
void* webCGI_ServerThread(void* args);
int webCGI_ProcessRequest(char* request, int* result, int fd);
// Notice step after an accepted SET or a MAINTENANCE of page id P with handler value R.
void webCGI_AfterChange(int priv_queue, uint32_t page_id, int result);
// Reads one request from a connection: until end of file or 50 ms without
// data once the first byte came, at most 2 s in all. The length (0..CGI_REQUEST_MAX) with the text terminated, or -1 when
// the request is longer (refused whole) or the read failed.
int webCGI_ReadRequest(int fd, char* buffer /* CGI_REQUEST_MAX + 1 */);
// The message boxes of the CGI thread (opened by the thread; tests open them).
struct MsgBox;
void webCGI_SetBoxes(MsgBox* roi_box, MsgBox* ptz_box);
