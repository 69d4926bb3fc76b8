// The playback server's threads: the acceptor (socket server callbacks), the
// two receivers and the two senders, and the login of playback viewers.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "camlog.h"
#include "http_util.h"
#include "kandor_epoll.h"
#include "kandor_host.h"
#include "kandor_queue.h"
#include "kandor_th.h"
#include "playback.h"
#include "sarvo.h"
#include "search.h"
#include "sysutil.h"

#define PB_TAG "MediaVault"
#define PB_SRC "playback_server"

namespace {

// Sizes the receiver and sender arrays alike. Worker i serves session i, so PBR_Run and PBS_Run
// refuse a table with fewer sessions than this.
constexpr int kWorkers = 2;

// A stop of the senders ends the sleeps at their next slice (pb_host.cpp).
std::atomic<int> g_stopping{0};

// ---- receivers -------------------------------------------------------------------

struct Receiver {
  int index = 0;
  Q_Handle* queue = nullptr;
  EPL_Handle* poll = nullptr;
  TH_Handle* thread = nullptr;
  // Second of the last idle check. -1 matches no real second, so the first turn of a new thread
  // checks at once.
  int64_t last_second = -1;
};

struct Receivers {
  std::mutex lock;  // guards running and the handles against PBR_Push during a stop
  bool running = false;
  PlaybackTable* table = nullptr;
  Receiver r[kWorkers];
} g_pbr;

// ---- senders ----------------------------------------------------------------------

struct Sender {
  int index = 0;
  Q_Handle* queue = nullptr;
  TH_Handle* thread = nullptr;
};

struct Senders {
  std::mutex lock;
  bool running = false;
  PlaybackTable* table = nullptr;
  Sender s[kWorkers];
} g_pbs;

// A reply waiting in a sender's queue.
struct ReplyPacket {
  int32_t kind;  // 16
  int32_t channel;
  int32_t length;
  int32_t sock;
  int32_t index;
  int32_t type;
  int32_t mode;
  int32_t speed;
  // Copied from the client when the reply is queued. A later viewer can get the same slot and even
  // the same descriptor number, so channel and sock alone would not tell the two apart.
  uint32_t generation;
  char text[PB_REPLY_MAX];
};
constexpr int32_t kReplyKind = 16;

// ---- acceptor ----------------------------------------------------------------------

struct Acceptor {
  std::mutex lock;
  TsServer* server = nullptr;
  TunnelTable* tunnels = nullptr;
  PlaybackTable* table = nullptr;
} g_pba;

// 0 stands for "no connection" in the client and request fields, so descriptor 0 is left alone
// too.
void close_sock(int fd) {
  if (fd > 0) close(fd);
}

// ---- client removal and the receiver's reads ------------------------------------------

int drop_replies(int index, uint32_t generation);

// Removes the client and closes its connections. Caller holds the session lock.
void playback_delete_client(PlaybackTable* t, PlaybackSession* s, int channel, EPL_Handle* poll) {
  // Copied first because PCT_RemoveClient zeroes the slot, while the generation and both sockets
  // are still needed below.
  PlaybackClient c = s->clients[channel];
  if (!PCT_RemoveClient(t, channel, s)) return;
  // Its replies still queued would only fill the sender's small queue, and
  // the next viewer of the session would find no room for its own.
  drop_replies(s->index, c.generation);
  // Each socket leaves the poll set before it is closed: once closed, its number can be given to a
  // new connection, and a removal by number would then hit the wrong one.
  if (c.recv_sock > 0) {
    EPL_Remove(poll, c.recv_sock);
    close_sock(c.recv_sock);
  }
  // The comparison with recv_sock keeps one descriptor from being closed twice when both
  // directions share it.
  if (c.transport == PB_TRANSPORT_TUNNEL && c.send_sock > 0 && c.send_sock != c.recv_sock) {
    EPL_Remove(poll, c.send_sock);
    close_sock(c.send_sock);
  }
}

// failed makes on_readable give up the socket; nothing means the bytes were consumed and need no
// answer, yet they still count as a sign of life; request means buf holds text to parse.
enum class ReadResult { failed, nothing, request };

// Reads what a client sent on one of its sockets. A request's text goes to buf.
ReadResult playback_recv_data(int sock, int role, bool continuing, char* buf, int* length) {
  *length = 0;
  if (role != PB_ROLE_RTSP && role != PB_ROLE_GET && role != PB_ROLE_POST) return ReadResult::nothing;
  int got = 0;
  // Four bytes are enough to tell the two kinds of input apart: an interleaved frame is '$', a
  // channel byte and a 16-bit big-endian length, anything else is the beginning of text.
  if (NU_RecvAll(sock, buf, 4, &got, 2) != NU_OK) return ReadResult::failed;
  if (buf[0] == '$') {
    // An interleaved frame from the client: read and dropped.
    int left = (uint8_t(buf[2]) << 8) | uint8_t(buf[3]);
    char sink[1024];
    // The payload is drained in pieces so that the next read begins at a frame or request
    // boundary. For length bytes 0x05 0xDC, left is 1500 and the loop reads 1024, then 476 bytes.
    // The uint8_t casts above keep a byte such as 0xDC from turning negative where char is signed.
    while (left > 0) {
      int n = left < int(sizeof sink) ? left : int(sizeof sink);
      if (NU_RecvAll(sock, sink, n, &got, 2) != NU_OK) return ReadResult::failed;
      left -= n;
    }
    return ReadResult::nothing;
  }
  int more = 0;
  // Takes up to 1020 more bytes behind the first four, so the terminating zero lands at index 1024
  // at most, the last byte of the caller's buffer. When this read fails, the four bytes already
  // received are still handed on as a short text.
  int rc = NU_Recv(sock, buf + 4, PB_BODY_MAX - 4, &more, 0);
  if (rc == NU_CLOSED || rc == NU_ERROR) more = 0;
  buf[4 + more] = 0;
  *length = 4 + more;
  // A request starts with an upper-case letter (so does its Base64 form);
  // the rest of a tunnelled request that came in parts may start with anything.
  if ((buf[0] >= 'A' && buf[0] <= 'Z') || continuing) return ReadResult::request;
  return ReadResult::nothing;
}

// Answers one request of the client on its GET connection. Caller holds the session lock.
void handle_request(PlaybackSession* s, int index, int channel, int role, int sock, const char* text, int length,
                    EPL_Handle* poll) {
  // POST data goes through PRTSP_GetPOST, which takes the RTSP request out of the tunnelled text;
  // the other roles carry plain RTSP. Whichever socket the request came on, the answer goes to
  // send_sock.
  PlaybackClient& c = s->clients[channel];
  int type = PBQ_NONE, mode = 0, speed = 0, refresh = 0;
  int status = role == PB_ROLE_POST
                   ? PRTSP_GetPOST(s, index, channel, sock, text, length, &type, &mode, &speed, &refresh)
                   : PRTSP_GetRTSP(s, index, channel, 0, text, length, &type, &mode, &speed, &refresh);
  // Nothing to answer yet, for example when only a part of a tunnelled request has arrived.
  if (status == 200 && type == PBQ_NONE) return;
  PRTSP_SendRTSP(s, index, channel, c.send_sock, status, type, mode, speed, 0, poll);
}

// Handles one ready socket in three steps: look up its role and channel, read without the session
// lock, then take the lock again and check that the socket still belongs to the client before
// acting on what was read.
void on_readable(Receiver& rv, PlaybackTable* t, const EPL_Event& ev) {
  PlaybackSession* s = PCT_GetClientByIndex(t, rv.index);
  if (!s) return;
  int role = 0, channel = 0;
  if (!EPL_Find(rv.poll, ev.sock, &role, &channel) || channel < 0 || channel >= t->channels) return;
  bool continuing;
  {
    std::lock_guard sl(s->lock);
    // A continued Base64 request may start with any character, so playback_recv_data must know
    // beforehand whether a part is pending.
    continuing = s->clients[channel].pending_length > 0;
  }
  char buf[PB_BODY_MAX + 1];
  int length = 0;
  // The read waits without the lock: the sender keeps streaming meanwhile.
  ReadResult rr = playback_recv_data(ev.sock, role, continuing, buf, &length);
  std::lock_guard sl(s->lock);
  PlaybackClient& c = s->clients[channel];
  // The lock was free during the read, so what was true before it may not hold now. A slot with
  // flags 0 is free, and a slot in use may have other sockets.
  bool ours = c.flags && (c.recv_sock == ev.sock || c.send_sock == ev.sock);
  if (!ours) {
    // Not a socket of the client any more (it was replaced or removed meanwhile).
    EPL_Remove(rv.poll, ev.sock);
    close_sock(ev.sock);
    return;
  }
  if (rr == ReadResult::failed) {
    if (role == PB_ROLE_POST) {
      // The viewer closed its POST connection: the GET connection keeps playing.
      EPL_Remove(rv.poll, ev.sock);
      close_sock(ev.sock);
      // 0 marks the POST half as closed, so playback_delete_client will not close that number
      // again. The pending text goes too, because its remainder can no longer arrive on this
      // connection.
      c.recv_sock = 0;
      c.pending_length = 0;
    } else {
      playback_delete_client(t, s, channel, rv.poll);
    }
    return;
  }
  // Any successful read resets the count, dropped interleaved frames included, so a client that
  // sends only those is not removed as idle.
  c.idle_seconds = 0;
  if (rr == ReadResult::request) handle_request(s, rv.index, channel, role, ev.sock, buf, length, rv.poll);
}

// Runs for each client of the session, under its lock. The limit is tested before the count is
// raised: starting at 0, with nothing resetting it, check 61 raises the count to 61 and check 62
// finds 61 > 60 and removes the client.
int check_client(PlaybackSession* s, int* index, int* channel, uint32_t flags) {
  Receiver& rv = g_pbr.r[*index];
  PlaybackClient& c = s->clients[*channel];
  if ((flags & PBC_CLOSING) || c.idle_seconds > PB_IDLE_LIMIT) {
    if (!(flags & PBC_CLOSING)) CAM_LOG(PB_TAG, PB_SRC, "(playback_check_client #) viewer %s idle, removed\n", c.peer);
    playback_delete_client(g_pbr.table, s, *channel, rv.poll);
  } else {
    ++c.idle_seconds;
  }
  return 1;
}

// Called on every turn of the receiver, but it acts only when the whole second has changed, which
// keeps idle_seconds close to real seconds however often the loop turns.
void playback_check_client(Receiver& rv, PlaybackTable* t) {
  int64_t second = host_now_us() / 1000000;
  if (second == rv.last_second) return;
  rv.last_second = second;
  int index = rv.index;
  // The last argument makes the traversal take the session lock, which check_client needs for
  // removing a client. The caller must therefore not hold it: std::mutex cannot be locked twice by
  // one thread.
  PCT_TraverseForCheck(t, check_client, &index, 0, 1);
}

// Ends a tunnel that did not become a client. The status goes out on the GET half, where the
// viewer expects its replies, before that half is closed. The sockets must already be out of the
// poll set.
void reject_pair(const PlaybackRequest* req, int status) {
  if (req->get_sock > 0) PRTSP_SendError(req->get_sock, status, 2, nullptr, 0);
  close_sock(req->post_sock);
  if (req->get_sock != req->post_sock) close_sock(req->get_sock);
}

// A tunnel handed over by the acceptor.
void on_request(Receiver& rv, PlaybackTable* t, PlaybackRequest* req) {
  PlaybackSession* s = PCT_GetClientByIndex(t, rv.index);
  if (!s || req->session_index != rv.index || req->channel < 0 || req->channel >= t->channels) {
    if (s) PCT_ReleaseIndex(t, rv.index, req->cookie);
    reject_pair(req, 503);
    return;
  }
  int ch = req->channel;
  std::lock_guard sl(s->lock);
  if (req->kind == PBR_KIND_PAIRED) {
    // A second tunnel with the cookie of a client already on this channel is refused; the running
    // one is not disturbed.
    if (PCT_GetClientByCookie(t, rv.index, ch, req->cookie)) {
      reject_pair(req, 503);
      return;
    }
    if (!PCT_AddClient(t, rv.index, ch, req->get_sock, req->peer, req->cookie, PBC_IN_USE)) {
      reject_pair(req, 503);
      return;
    }
    PlaybackClient& c = s->clients[ch];
    // The second add can fail after the first succeeded, so both sockets are taken out again.
    // recv_sock is not set yet, so the slot is cleared by PCT_RemoveClient and the sockets are
    // closed by reject_pair, not by playback_delete_client.
    if (!EPL_Add(rv.poll, req->post_sock, PB_ROLE_POST, ch) || !EPL_Add(rv.poll, req->get_sock, PB_ROLE_GET, ch)) {
      EPL_Remove(rv.poll, req->post_sock);
      EPL_Remove(rv.poll, req->get_sock);
      PCT_RemoveClient(t, ch, s);
      reject_pair(req, 503);
      return;
    }
    // playback_delete_client closes send_sock only for this transport, so it must be set before
    // any path that can delete the client.
    c.transport = PB_TRANSPORT_TUNNEL;
    c.recv_sock = req->post_sock;
    std::strncpy(c.user, req->user, sizeof c.user - 1);
    int type = PBQ_NONE, mode = 0, speed = 0, refresh = 0;
    int status =
        PRTSP_GetPOST(s, rv.index, ch, req->post_sock, req->text, req->text_length, &type, &mode, &speed, &refresh);
    if (status == 200) {
      if (type != PBQ_NONE) PRTSP_SendRTSP(s, rv.index, ch, c.send_sock, status, type, mode, speed, 0, rv.poll);
    } else {
      // A tunnel whose opening request fails is not kept. The error has to be written first, since
      // the deletion closes send_sock.
      PRTSP_SendError(c.send_sock, status, 2, nullptr, 0);
      playback_delete_client(t, s, ch, rv.poll);
    }
    return;
  }
  // A later POST connection of a running tunnel: it takes over the client's
  // requests when it comes from the same viewer with valid credentials.
  PlaybackClient& c = s->clients[ch];
  // EPL_Add stands last so that it runs only when every other check has passed; otherwise a
  // refused socket would still be in the poll set when it is closed. A refusal costs the viewer
  // this new connection only.
  if (!PCT_GetClientByCookie(t, rv.index, ch, req->cookie) || !req->credentials_ok ||
      std::strncmp(c.peer, req->peer, sizeof c.peer) != 0 || std::strncmp(c.user, req->user, sizeof c.user) != 0 ||
      !EPL_Add(rv.poll, req->post_sock, PB_ROLE_POST, ch)) {
    close_sock(req->post_sock);
    return;
  }
  // The old POST connection is given up before its number is overwritten. If it is also the send
  // socket it stays open, as the media run on it.
  if (c.recv_sock > 0 && c.recv_sock != c.send_sock) {
    EPL_Remove(rv.poll, c.recv_sock);
    close_sock(c.recv_sock);
  }
  c.recv_sock = req->post_sock;
  // Half a request from the old connection cannot be completed by data of the new one.
  c.pending_length = 0;
  c.idle_seconds = 0;
  int type = PBQ_NONE, mode = 0, speed = 0, refresh = 0;
  int status =
      PRTSP_GetPOST(s, rv.index, ch, req->post_sock, req->text, req->text_length, &type, &mode, &speed, &refresh);
  if (status != 200 || type != PBQ_NONE)
    PRTSP_SendRTSP(s, rv.index, ch, c.send_sock, status, type, mode, speed, 0, rv.poll);
}

// One turn of a receiver. With sockets to watch and no tunnel queued it polls for up to 100 ms;
// otherwise it waits up to 100 ms on the queue. Queued tunnels thus go before socket data, and the
// idle check runs on either path.
int receiver_loop(void* arg) {
  Receiver& rv = *static_cast<Receiver*>(arg);
  PlaybackTable* t = g_pbr.table;
  if (EPL_Count(rv.poll) > 0 && Q_Count(rv.queue) == 0) {
    EPL_Event ev[4];
    int n = EPL_Wait(rv.poll, ev, 4, 100);
    for (int i = 0; i < n; ++i) on_readable(rv, t, ev[i]);
    playback_check_client(rv, t);
    return 0;
  }
  auto* req = static_cast<PlaybackRequest*>(Q_Wait(rv.queue, 100));
  if (req) {
    on_request(rv, t, req);
    HTT_DATA_Delete(req);
  }
  playback_check_client(rv, t);
  return 0;
}

// ---- senders ---------------------------------------------------------------------------

// Sends a queued reply and applies it: -1 when it was not sent (its client
// is gone, or the write failed), 1 when it started play, else 0. Runs under
// the session lock.
int send_reply(PlaybackSession* s, int index, const ReplyPacket* p) {
  if (p->channel < 0 || p->channel >= g_pbs.table->channels) return -1;
  PlaybackClient& c = s->clients[p->channel];
  // The reply is applied only to the client it was made for, on the connection it was meant for. A
  // slot that is free, or that has nothing but the closing flag left, gets nothing.
  if (c.flags == 0 || c.flags == PBC_CLOSING || c.generation != p->generation || c.send_sock != p->sock) return -1;
  if (NU_SendAll(p->sock, p->text, p->length, 5) != p->length) {
    CAM_ERR(PB_TAG, PB_SRC, "(on_send_command #) reply of %d bytes not sent (sock : %d)\n", p->length, p->sock);
    return -1;
  }
  // The new state is set only after the whole reply has gone out, so media never precede the
  // answer to their PLAY, and a reply that failed changes nothing.
  PRTSP_SetStatus(s, index, p->channel, p->type, p->mode, p->speed);
  return p->type == PBQ_PLAY && p->mode != 0 ? 1 : 0;
}

// Sends a queued reply; 1 when it started play. Runs under the session lock.
int on_send_command(PlaybackSession* s, int* index, void* a, void*) {
  // PCT_SendData hands this result to sender_loop as a truth value, so the -1 of a failed reply
  // must become 0 or it would count as a started play.
  return send_reply(s, *index, static_cast<ReplyPacket*>(a)) == 1 ? 1 : 0;
}

// Takes the replies of one client generation out of sender index's queue; the
// others stay in their order. How many were dropped.
int drop_replies(int index, uint32_t generation) {
  std::lock_guard lk(g_pbs.lock);  // no push meanwhile, and the queue stays
  if (!g_pbs.running || index < 0 || index >= kWorkers) return 0;
  Q_Handle* q = g_pbs.s[index].queue;
  // PB_SEND_QUEUE places are enough: PBS_Push admits no more than that, and it needs the lock held
  // here, so the queue can only shrink meanwhile. With replies of generations 7 and 8 waiting,
  // dropping 7 puts 8 back and returns 1.
  ReplyPacket* keep[PB_SEND_QUEUE];
  int kept = 0, dropped = 0;
  while (auto* p = static_cast<ReplyPacket*>(Q_Pop(q))) {
    if (p->generation != generation && kept < PB_SEND_QUEUE) {
      keep[kept++] = p;
    } else {
      std::free(p);
      ++dropped;
    }
  }
  // Pushed directly, because PBS_Push would take g_pbs.lock a second time.
  for (int i = 0; i < kept; ++i)
    if (!Q_Push(q, keep[i])) std::free(keep[i]);
  return dropped;
}

// One turn of a sender: at most one queued reply, then one block of the play. An idle session
// waits up to 200 ms for a reply; a playing one only looks into the queue and goes on streaming.
int sender_loop(void* arg) {
  Sender& sd = *static_cast<Sender*>(arg);
  PlaybackTable* t = g_pbs.table;
  int index = sd.index;
  ReplyPacket* p;
  if (Q_Count(sd.queue) == 0 && !PCT_GetPlayStatus(t, index)) {
    p = static_cast<ReplyPacket*>(Q_Wait(sd.queue, 200));
    if (!p) return 0;
  } else {
    p = static_cast<ReplyPacket*>(Q_Pop(sd.queue));
  }
  if (p) {
    int started = PCT_SendData(t, on_send_command, &index, p, nullptr);
    std::free(p);
    // A reply that started play goes straight on to the first block. After any other reply, or one
    // that was not sent, the turn ends with a short pause, and a session that is playing streams
    // again on the next turn.
    if (!started) {
      pb_sleep_us(100000);
      return 0;
    }
  }
  // 0 means that the session is not in use or that the pump had nothing to go on with; the pause
  // keeps the thread from spinning.
  if (!PCT_SendData(t, on_send_stream, &index, nullptr, nullptr)) pb_sleep_us(1000000);
  return 0;
}

// Ignores both arguments, since the item PBS_Stop inserts is null and must not be read.
int wake_item(void*, void*) { return 1; }

// ---- acceptor callbacks -------------------------------------------------------------------

int pba_process(int sock, const char* peer, const char* text) {
  TsServer* server;
  TunnelTable* tunnels;
  PlaybackTable* table;
  {
    std::lock_guard lk(g_pba.lock);
    server = g_pba.server;
    tunnels = g_pba.tunnels;
    table = g_pba.table;
  }
  if (!text) return 1;
  PlaybackRequest r;
  if (std::strncmp(text, "GET", 3) == 0) {
    PRTSP_AcceptGET(tunnels, &r, sock, peer, 0, text);
    return 1;
  }
  int rc = PRTSP_AcceptPOST(tunnels, &r, sock, peer, 0, text);
  if (rc == 0) return 1;  // not a playback POST: ignored
  if (rc < 0) {
    // Bad credentials: the waiting GET learns it, and both halves go.
    if (r.kind == PBR_KIND_PAIRED && r.get_sock > 0) {
      PRTSP_SendError(r.get_sock, 401, 2, nullptr, 0);
      TS_CloseSock(server, r.get_sock);
    }
    return 0;
  }
  int index;
  // From here the sockets are no longer the socket server's, so each path below must hand them to
  // a receiver or close them.
  TS_DetachSock(server, r.post_sock, 5);
  if (r.kind == PBR_KIND_PAIRED) {
    TS_DetachSock(server, r.get_sock, 5);
    // The GET leaves the table so that no further POST can be paired with it.
    HTT_Remove(tunnels, r.get_sock);
    // PCT_GetIndex may reserve a free session for the cookie, which has to be given back if the
    // hand-over fails. PCT_FindClientIndex only looks up a session that already has the client,
    // hence the test for the paired kind at the release below.
    index = PCT_GetIndex(table, r.channel, r.cookie);
  } else {
    index = PCT_FindClientIndex(table, r.channel, r.cookie);
  }
  PlaybackRequest* copy = nullptr;
  if (index >= 0) {
    r.session_index = index;
    copy = HTT_DATA_Create(&r, int(std::strlen(text)), text);
    // After a successful push the receiver owns the copy and both sockets, and it may already be
    // using or closing them, so nothing of r is touched any more.
    if (copy && PBR_Push(index, copy)) return 1;
  }
  HTT_DATA_Delete(copy);
  if (index >= 0 && r.kind == PBR_KIND_PAIRED) PCT_ReleaseIndex(table, index, r.cookie);
  CAM_LOG(PB_TAG, PB_SRC, "(pba_process #) no session for the viewer %s, closed\n", peer ? peer : "");
  close_sock(r.post_sock);
  if (r.get_sock > 0 && r.get_sock != r.post_sock) close_sock(r.get_sock);
  return 1;
}

int pba_on_accept(int sock, const char* peer, int, const char* text, int) {
  GLB_SetDSCP(sock, 0);
  return pba_process(sock, peer, text);
}

int pba_on_recv(int sock, const char* peer) {
  // Each callback has its own buffer.
  char buf[PB_REPLY_MAX];
  int got = 0;
  if (NU_Recv(sock, buf, sizeof buf - 1, &got, 5) != NU_OK || got <= 0) return 0;
  buf[got] = 0;
  return pba_process(sock, peer, buf);
}

// A waiting GET that closes must leave the tunnel table; a later POST would otherwise be paired
// with a dead or reused descriptor.
int pba_on_close(int sock) {
  TunnelTable* tunnels;
  {
    std::lock_guard lk(g_pba.lock);
    tunnels = g_pba.tunnels;
  }
  HTT_Remove(tunnels, sock);
  return 1;
}

}  // namespace

// ---- sleeps -------------------------------------------------------------------------------

int pb_stopping() { return g_stopping.load(); }

int64_t pb_now_us() { return host_mono_us(); }

// The lock belongs to the caller's guard and is only lent out here. During the sleep the client
// may be paused, removed or replaced, so whatever was read from the session before the call has to
// be checked again afterwards.
void pb_sleep_unlocked(PlaybackSession* s, int64_t us) {
  s->lock.unlock();
  pb_sleep_us(us);
  s->lock.lock();
}

// ---- login --------------------------------------------------------------------------------

int playback_check_login(const char* authorization, char* user) {
  char name[HTTP_ID_MAX + 1] = {}, password[HTTP_ID_MAX + 1] = {};
  if (authorization && authorization[0]) HTTP_GetIdPw(authorization, name, password);
  if (user) {
    // Copies at most 31 characters, which also fit PlaybackClient::user with its terminator. The
    // name is filled in before the check, so a refused viewer can be named too; without
    // credentials it is empty.
    std::strncpy(user, name, PB_USER_SIZE - 3);
    user[PB_USER_SIZE - 3] = 0;
  }
  bool ok = search_login_ok(name, password);
  std::memset(password, 0, sizeof password);
  return ok ? 1 : 0;
}

// ---- receivers --------------------------------------------------------------------------------

int PBR_Push(int index, void* request) {
  // Held across the push, so PBR_Wait cannot delete the queue in between. When 0 is returned, the
  // request and its sockets remain the caller's.
  std::lock_guard lk(g_pbr.lock);
  if (!g_pbr.running || index < 0 || index >= kWorkers || !request) return 0;
  return Q_Push(g_pbr.r[index].queue, request);
}

// Ends an earlier run, builds the queues, poll sets and threads of all workers, and starts the
// threads only once everything exists. If any step fails, everything built so far is deleted and
// the slots are reset.
int PBR_Run(void* table) {
  auto* t = static_cast<PlaybackTable*>(table);
  if (!t || !t->session || t->sessions < kWorkers) return 0;
  // Before the lock, because PBR_Wait takes the same one.
  PBR_Wait();
  std::lock_guard lk(g_pbr.lock);
  g_pbr.table = t;
  bool ok = true;
  for (int i = 0; i < kWorkers && ok; ++i) {
    Receiver& rv = g_pbr.r[i];
    rv.index = i;
    rv.last_second = -1;
    char name[32];
    std::snprintf(name, sizeof name, "PB-Recver-%d", i);
    rv.queue = Q_Create(name, PB_RECV_QUEUE);
    rv.poll = EPL_Create(4);
    std::snprintf(name, sizeof name, "pb_recver_%d", i);
    rv.thread = rv.queue && rv.poll ? TH_Create(name, receiver_loop, &rv) : nullptr;
    ok = rv.thread != nullptr;
  }
  g_pbr.running = ok;
  g_stopping.store(0);
  for (int i = 0; i < kWorkers && ok; ++i) ok = TH_Run(g_pbr.r[i].thread) == 1;
  if (!ok) {
    g_pbr.running = false;
    for (Receiver& rv : g_pbr.r) {
      TH_Delete(rv.thread, 1);
      Q_Delete(rv.queue, nullptr);
      EPL_Delete(rv.poll);
      rv = Receiver{};
    }
    return 0;
  }
  return 1;
}

int PBR_Stop() {
  {
    std::lock_guard lk(g_pbr.lock);
    if (!g_pbr.running) return 1;
    // Cleared first so that PBR_Push refuses new tunnels, and the lock is released before the
    // threads are stopped so that a push is refused at once instead of waiting for them.
    g_pbr.running = false;
  }
  // The clients and queues are cleared only after the threads have stopped, so no receiver is
  // still using the poll sets or sockets.
  for (Receiver& rv : g_pbr.r) TH_Stop(rv.thread);
  PlaybackTable* t = g_pbr.table;
  // The clients still in the table lose their connections; tunnels still queued too.
  for (Receiver& rv : g_pbr.r) {
    if (PlaybackSession* s = PCT_GetClientByIndex(t, rv.index)) {
      std::lock_guard sl(s->lock);
      for (int ch = 0; ch < t->channels; ++ch)
        if (s->clients[ch].flags) playback_delete_client(t, s, ch, rv.poll);
    }
    while (auto* req = static_cast<PlaybackRequest*>(Q_Pop(rv.queue))) {
      reject_pair(req, 503);
      HTT_DATA_Delete(req);
    }
  }
  return 1;
}

int PBR_Wait() {
  PBR_Stop();
  std::lock_guard lk(g_pbr.lock);
  for (Receiver& rv : g_pbr.r) {
    TH_Delete(rv.thread, 1);
    // No item destructor is needed: PBR_Stop has already emptied the queue, closing the sockets of
    // each waiting tunnel, which a plain free would leave open.
    Q_Delete(rv.queue, nullptr);
    EPL_Delete(rv.poll);
    rv = Receiver{};
  }
  return 1;
}

int PBR_GetIdleSeconds(int index, int channel) {
  PlaybackTable* t = static_cast<PlaybackTable*>(PCT_GetHandle());
  PlaybackSession* s = PCT_GetClientByIndex(t, index);
  if (!s || channel < 0 || channel >= t->channels) return -1;
  std::lock_guard sl(s->lock);
  return s->clients[channel].flags ? s->clients[channel].idle_seconds : -1;
}

// ---- senders ------------------------------------------------------------------------------------

int PBS_Push(int index, void* packet) {
  std::lock_guard lk(g_pbs.lock);
  if (!g_pbs.running || index < 0 || index > 1 || !packet) return 0;
  // Counted under the lock that all pushes take, so the count cannot rise between the test and the
  // push. With two replies waiting, a third is refused and stays the caller's to free.
  if (Q_Count(g_pbs.s[index].queue) >= PB_SEND_QUEUE) return 0;
  return Q_Push(g_pbs.s[index].queue, packet);
}

int PBS_SendReplies(PlaybackSession* s, int index) {
  Q_Handle* q;
  {
    // Held only to fetch the queue. Keeping it during the socket writes below would block every
    // other push and queue count for as long as a slow viewer takes.
    std::lock_guard lk(g_pbs.lock);
    if (!g_pbs.running || index < 0 || index >= kWorkers || !s) return 0;
    q = g_pbs.s[index].queue;
  }
  // Only sender index itself calls this, so its queue outlives the call.
  int changed = 0;
  while (auto* p = static_cast<ReplyPacket*>(Q_Pop(q))) {
    // Unsent replies do not count as a change, and OPTIONS and error replies leave the play as it
    // is. A PAUSE that went out gives 1, which tells the pump to look at the session again.
    if (send_reply(s, index, p) >= 0 && p->type != PBQ_OPTIONS && p->type != PBQ_ERROR) changed = 1;
    std::free(p);
  }
  return changed;
}

int PBS_GetQueueCount(int index) {
  std::lock_guard lk(g_pbs.lock);
  if (!g_pbs.running || index < 0 || index >= kWorkers) return -1;
  return Q_Count(g_pbs.s[index].queue);
}

int playback_send_queue(int index, int channel, int sock, const char* text, int length, int type, int mode, int speed,
                        uint32_t generation) {
  // The text is copied without a terminator, so exactly PB_REPLY_MAX bytes still fit and the
  // sender goes by length alone.
  if (!text || length <= 0 || length > PB_REPLY_MAX) return 0;
  auto* p = static_cast<ReplyPacket*>(std::malloc(sizeof(ReplyPacket)));
  if (!p) return 0;
  p->kind = kReplyKind;
  p->channel = channel;
  p->length = length;
  p->sock = sock;
  p->index = index;
  p->type = type;
  p->mode = mode;
  p->speed = speed;
  p->generation = generation;
  std::memcpy(p->text, text, size_t(length));
  if (!PBS_Push(index, p)) {
    CAM_ERR(PB_TAG, PB_SRC, "(playback_send_queue #) reply of %d bytes not queued (sock : %d)\n", length, sock);
    std::free(p);
    return 0;
  }
  return 1;
}

// Follows the same pattern as PBR_Run: end the old run, build everything, then start the threads,
// with a full clean-up on failure. The table pointer is set before the threads start because
// sender_loop reads it without the lock.
int PBS_Run(void* table) {
  auto* t = static_cast<PlaybackTable*>(table);
  if (!t || !t->session || t->sessions < kWorkers) return 0;
  PBS_Wait();
  std::lock_guard lk(g_pbs.lock);
  g_pbs.table = t;
  bool ok = true;
  for (int i = 0; i < kWorkers && ok; ++i) {
    Sender& sd = g_pbs.s[i];
    sd.index = i;
    char name[32];
    std::snprintf(name, sizeof name, "PB-Sender-%d", i);
    sd.queue = Q_Create(name, PB_SEND_QUEUE);
    std::snprintf(name, sizeof name, "pb_sender_%d", i);
    sd.thread = sd.queue ? TH_Create(name, sender_loop, &sd) : nullptr;
    ok = sd.thread != nullptr;
  }
  g_pbs.running = ok;
  g_stopping.store(0);
  for (int i = 0; i < kWorkers && ok; ++i) ok = TH_Run(g_pbs.s[i].thread) == 1;
  if (!ok) {
    g_pbs.running = false;
    for (Sender& sd : g_pbs.s) {
      TH_Delete(sd.thread, 1);
      Q_Delete(sd.queue, std::free);
      sd = Sender{};
    }
    return 0;
  }
  return 1;
}

// The order counts: refuse new replies, cut short the sleeps, wake the queue waits, stop the
// threads, and only then clear the queues, which the senders pop from until they end.
int PBS_Stop() {
  Q_Handle* queues[kWorkers];
  {
    std::lock_guard lk(g_pbs.lock);
    if (!g_pbs.running) return 1;
    g_pbs.running = false;
    // The handles remain valid after the lock is released, since PBS_Wait deletes the queues only
    // after this function has returned.
    for (int i = 0; i < kWorkers; ++i) queues[i] = g_pbs.s[i].queue;
  }
  g_stopping.store(1);
  // An empty item ends a sender's wait on its queue.
  for (Q_Handle* q : queues) Q_Insert(q, wake_item, nullptr);
  for (Sender& sd : g_pbs.s) TH_Stop(sd.thread);
  for (Sender& sd : g_pbs.s) Q_Clear(sd.queue, std::free);
  return 1;
}

int PBS_Wait() {
  PBS_Stop();
  std::lock_guard lk(g_pbs.lock);
  for (Sender& sd : g_pbs.s) {
    TH_Delete(sd.thread, 1);
    Q_Delete(sd.queue, std::free);
    sd = Sender{};
  }
  return 1;
}

// ---- acceptor --------------------------------------------------------------------------------------

int PBA_Run(void* table, void* tunnels) {
  if (!table || !tunnels) return 0;
  PBA_Wait();
  TsConfig cfg{};
  cfg.kind = 1;
  std::snprintf(cfg.path, sizeof cfg.path, "%s", PB_SOCKET);
  cfg.first_wait = 5;
  cfg.idle_limit = 60;
  cfg.handover = 1;
  cfg.replace = 1;
  cfg.on_accept = pba_on_accept;
  cfg.on_recv = pba_on_recv;
  cfg.on_close = pba_on_close;
  {
    // Set before TS_Create, as a connection may be accepted before that call returns and its
    // callback reads these pointers. The lock is not held during the call for the same reason.
    std::lock_guard lk(g_pba.lock);
    g_pba.table = static_cast<PlaybackTable*>(table);
    g_pba.tunnels = static_cast<TunnelTable*>(tunnels);
  }
  TsServer* server = TS_Create(&cfg);
  std::lock_guard lk(g_pba.lock);
  g_pba.server = server;
  if (!server) {
    CAM_ERR(PB_TAG, PB_SRC, "(PBA_Run #) cannot serve %s\n", PB_SOCKET);
    return 0;
  }
  return 1;
}

// Takes the pointers out under the lock, so a second call finds no server to delete. The server
// goes before the tunnel table because its callbacks use that table.
int PBA_Stop() {
  TsServer* server;
  TunnelTable* tunnels;
  {
    std::lock_guard lk(g_pba.lock);
    server = g_pba.server;
    tunnels = g_pba.tunnels;
    g_pba.server = nullptr;
    g_pba.tunnels = nullptr;
  }
  // Not under the lock: a running callback takes it.
  if (server) TS_Delete(server, 5);
  HTT_Delete(tunnels);
  return 1;
}

int PBA_Wait() { return PBA_Stop(); }
