// The stand-in system manager's side of the web daemon: it records every
// setting group web sends and routes it to the streamer as the message the
// streamer takes for that setting.
//
// Routing (group -> streamer id; the data and parameter as web sent them
// unless told otherwise):
//   22 -> 209              23 -> 215 (parameter 0)
//   24 -> 222 (parameter 0 or bit 16: all streams) or 223 (parameter 1-3: one)
//   26 -> 224   27 -> 210   28 -> 221   31 -> 231   36 -> 296   37 -> 225
//   40 -> 227 (after writing the SMTP section to "/mnt/user/conf.d/smtp_info")
//   41 -> 228   42 -> 229   44 -> 243
//   dome groups: 45-48 -> 244-247, 59/60 -> 248/249, 50 -> 49, 51-58 -> 250-257,
//                61-91 -> 258-288, 92 -> 289
//   93, 94, 96 -> 293 (the streamer reloads the whole shared image)
//   97 -> 213
//   99 -> 215 with the shared ImageSetting and the order as parameter; a
//         restart order is asked of the command runner as "reboot" (recorded
//         only on a host, never run)
//   105 -> 212   107 -> 216   108-110 -> 218-220   111/112/113 -> 240/239/238
//   every other group (and the update order 100): recorded only
// Streamer -> web: the streamer's 122 (a RecordSetting) goes to web as 504.
//
// Records: "<root>/var/log/sysmgr_groups.bin" (owner-only, since some
// sections hold passwords): per message the 20-byte header, the 4-byte
// parameter (0 without payload) and the data bytes; and one text line per
// routed group in the system manager's log ("route group=%u -> %u").
#pragma once
#include <cstdint>

#include "global_setting.h"
#include "queue_msg.h"

// The streamer id of a group (0: recorded only). param is the group's parameter.
uint32_t sim_web_route_of(uint32_t group, uint32_t param);
// Records a message web sent to the system manager and routes it. Returns
// the streamer id it was sent as, or 0.
uint32_t sim_web_group(int sys_queue, const QueueMsgHeader& h, const QueueMsgPayload& p, const GlobalSetting* gs);
// Passes the streamer's record status (122) on to web as 504.
void sim_web_record_status(int sys_queue, const QueueMsgHeader& h, const QueueMsgPayload& p);
// Sends web a system-manager message (500, 504-508) with optional data.
int sim_web_send(int sys_queue, uint32_t id, const void* data, uint32_t length);
// Probes web once for every new pid in its pid file ("/var/run/web.pid").
void sim_web_probe(int sys_queue);
