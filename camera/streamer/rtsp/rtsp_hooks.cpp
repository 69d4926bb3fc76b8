// Where the two-way audio relay joins the live server: the local connection
// (the camera's own RTP reader on "stream999") becomes the relay target when
// it is accepted, remote viewers' interleaved talk-back goes to it, PLAY
// starts the UDP talk-back reader, and every connection is forgotten by the
// relay before its descriptors are closed.
#include "rtsp_internal.h"
#include "twoway_relay.h"

void rtsp_relay_accepted(RtspConnection* conn) {
  if (conn && conn->local) TwoWay_SetLocalConnection(conn, conn->sock.load(), &conn->write_lock);
}

void rtsp_relay_ended(RtspConnection* conn) {
  if (conn) TwoWay_ConnectionEnded(conn);
}

void rtsp_relay_interleaved(RtspConnection* conn, const uint8_t* data, int length) {
  // The reader's own connection is the target, never a source.
  if (!conn || conn->local) return;
  TwoWay_RelayInterleaved(data, length);
}

void rtsp_twoway_start(RtspConnection* conn) {
  if (!conn || conn->local) return;
  // Clients set up the media in the order of the description, video before
  // audio: the second destination is the audio one.
  RtpDestination* second = conn->destinations ? conn->destinations->next : nullptr;
  TwoWay_StartReader(conn, second ? second->twoway_sock : 0, &conn->state, RTSP_STATE_CLOSING);
}
