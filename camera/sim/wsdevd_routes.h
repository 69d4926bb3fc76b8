// The system manager's side of wsdevd: readiness probes (600), and the
// routing of its change messages to the streamer, written from the camera's
// message map: 604->215 (image), 605->212 (exposure, white balance), 606->222
// (streams), 607->224 (audio), 616->296 (location text of the OSD section),
// 617 and 620->293 (multicast and relay blocks, no own id of the streamer).
// 608-614, 618 and 619 are only recorded; 609-612 are answered with 633 as
// once applied. 621-632 (dome requests) are recorded. Nothing touches the host.
//
// Every message from wsdevd is appended to "<root>/var/log/sysmgr_wsdevd.bin"
// as the 20-byte header, the 4-byte parameter and the data, and the route is
// logged as "wsdevd %u -> %u" ("wsdevd %u recorded").
#pragma once
#include "global_setting.h"
#include "queue_msg.h"

void sim_wsdevd_change(int sys_queue, const QueueMsgHeader& h, const QueueMsgPayload& p);
// Sends the readiness probe 600 once to each wsdevd that starts.
void sim_wsdevd_probe(int sys_queue);
