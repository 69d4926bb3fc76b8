// The playback client table: sessions, their clients and the choice of a
// session for a new tunnel.
#include <atomic>
#include <cstring>
#include <new>

#include "kandor_list.h"
#include "playback.h"
#include "strm.h"

namespace {

// Hands out a fixed pool of playback sessions to viewers, keyed by cookie, with one client place
// per channel in each session. A new tunnel first asks for an index, which reserves a session
// under its cookie; the client is then added at that index, and the session goes back to the pool
// when its last client is removed or an unused reservation is released. The table lock guards
// cookies, channel masks and the count of taken sessions, and each session has its own lock for
// its contents. Where both are needed, the session lock comes first.
std::atomic<PlaybackTable*> g_table{nullptr};

// Compares at most PB_SESSION_COOKIE characters, so a longer cookie still matches the shortened
// copy kept in the session.
bool cookie_equal(const char* a, const char* b) { return std::strncmp(a, b, PB_SESSION_COOKIE) == 0; }

// Also cleans up after a PCT_Open that failed part way: a missing packet list is skipped and
// delete[] accepts null. It takes no lock, so no other thread may still be using the sessions.
void free_sessions(PlaybackTable* t) {
  if (!t->session) return;
  for (int i = 0; i < t->sessions; ++i) {
    PlaybackSession& s = t->session[i];
    SAPI_ClosePBStream(&s.reader);
    if (s.packets) LIST_Delete(s.packets, fn_free_data);
    s.packets = nullptr;
    delete[] s.clients;
    s.clients = nullptr;
  }
  delete[] t->session;
  t->session = nullptr;
}

// Back to a free session (caller holds the session lock and the table lock).
void clear_session(PlaybackTable* t, PlaybackSession* s) {
  // Closed before the wipe, which would otherwise destroy the reader's state while the close still
  // needs it.
  SAPI_ClosePBStream(&s->reader);
  std::memset(&s->reader, 0, sizeof s->reader);
  if (s->packets) LIST_Clear(s->packets, fn_free_data);
  s->req_date = s->req_time = s->req_end_date = s->req_end_time = 0;
  s->req_occurrence = 0;
  s->seek = 0;
  std::memset(&s->stream_header, 0, sizeof s->stream_header);
  s->header_read = 0;
  s->describe_reverse = 0;
  s->req_mode = s->req_speed = 0;
  s->sent_frames = 0;
  s->pace_anchor_us = s->pace_media_us = s->pace_last_us = 0;
  s->pace_generation = 0;
  s->channel_mask = 0;
  std::memset(s->cookie, 0, sizeof s->cookie);
  // The exchange drops all state bits in one step and returns the old ones, so clearing a session
  // twice lowers the count only once.
  if (s->in_use.exchange(0) & PBS_TAKEN) t->in_use = t->in_use > 0 ? t->in_use - 1 : 0;
}

bool valid(PlaybackTable* t, int index) { return t && t->session && index >= 0 && index < t->sessions; }

}  // namespace

void* PCT_Create() {
  auto* t = new (std::nothrow) PlaybackTable();
  if (t) g_table.store(t);
  return t;
}

int PCT_Open(void* table, int channels, int sessions) {
  auto* t = static_cast<PlaybackTable*>(table);
  // A table can be opened once; a second call fails on the existing array. With at most 16
  // channels, bits 0 to 15 of channel_mask are enough.
  if (!t || channels <= 0 || sessions <= 0 || channels > 16 || t->session) return 0;
  t->session = new (std::nothrow) PlaybackSession[size_t(sessions)]();
  if (!t->session) return 0;
  t->sessions = sessions;
  t->channels = channels;
  for (int i = 0; i < sessions; ++i) {
    PlaybackSession& s = t->session[i];
    s.index = i;
    s.clients = new (std::nothrow) PlaybackClient[size_t(channels)]();
    s.packets = LIST_Create(compare_by_time, 0);
    if (!s.clients || !s.packets) {
      // One failed allocation undoes the whole array. The counts are zeroed afterwards because
      // free_sessions loops over t->sessions.
      free_sessions(t);
      t->sessions = t->channels = 0;
      return 0;
    }
  }
  return 1;
}

void* PCT_GetHandle() { return g_table.load(); }

int PCT_Delete(void* table) {
  auto* t = static_cast<PlaybackTable*>(table);
  if (!t) return 0;
  PlaybackTable* expected = t;
  // Clears the global pointer only if it still names this table, so deleting an older table leaves
  // a newer one reachable.
  g_table.compare_exchange_strong(expected, nullptr);
  free_sessions(t);
  delete t;
  return 1;
}

// Counts taken sessions, not tunnels: one cookie on three channels adds 1. Without a table the
// result is -1.
int PCT_GetClientCount() {
  PlaybackTable* t = g_table.load();
  if (!t) return -1;
  std::lock_guard lk(t->lock);
  return t->in_use;
}

int PCT_GetMaxClientCount() {
  PlaybackTable* t = g_table.load();
  return t ? t->sessions : -1;
}

// Picks the session already held under the cookie, else the lowest free one. If cookie A holds
// session 2 with channel 0 (mask 1), channel 1 gets 2 again, while another tunnel for channel 0
// gets -1, as does a new cookie when every session is taken.
int PCT_GetIndex(PlaybackTable* t, int channel, const char* cookie) {
  if (!t || !t->session || !cookie || !cookie[0] || channel < 0 || channel >= t->channels) return -1;
  std::lock_guard lk(t->lock);
  for (int i = 0; i < t->sessions; ++i) {
    PlaybackSession& s = t->session[i];
    if ((s.in_use.load() & PBS_TAKEN) && cookie_equal(s.cookie, cookie))
      return (s.channel_mask & (1u << channel)) ? -1 : i;
  }
  if (t->in_use >= t->sessions) return -1;
  for (int i = 0; i < t->sessions; ++i) {
    PlaybackSession& s = t->session[i];
    if (s.in_use.load() & PBS_TAKEN) continue;
    // Taken for this cookie now, so that a second new viewer arriving before
    // the receiver has added the first one gets another session.
    std::strncpy(s.cookie, cookie, PB_SESSION_COOKIE);
    // strncpy adds no terminator when the cookie fills the whole length.
    s.cookie[PB_SESSION_COOKIE] = 0;
    s.channel_mask = 0;
    s.in_use.fetch_or(PBS_TAKEN);
    ++t->in_use;
    return i;
  }
  return -1;
}

// Reserves nothing, unlike PCT_GetIndex, and needs the channel bit set, so a reservation whose
// client has not been added yet is not found.
int PCT_FindClientIndex(PlaybackTable* t, int channel, const char* cookie) {
  if (!t || !t->session || !cookie || !cookie[0] || channel < 0 || channel >= t->channels) return -1;
  std::lock_guard lk(t->lock);
  for (int i = 0; i < t->sessions; ++i) {
    PlaybackSession& s = t->session[i];
    if ((s.in_use.load() & PBS_TAKEN) && cookie_equal(s.cookie, cookie) && (s.channel_mask & (1u << channel))) return i;
  }
  return -1;
}

// Gives back a reservation from PCT_GetIndex that got no client. The cookie test stops a late call
// from clearing a session that has since passed to another viewer.
void PCT_ReleaseIndex(PlaybackTable* t, int index, const char* cookie) {
  if (!valid(t, index) || !cookie) return;
  PlaybackSession& s = t->session[index];
  std::lock_guard sl(s.lock);
  std::lock_guard lk(t->lock);
  if ((s.in_use.load() & PBS_TAKEN) && s.client_count < 1 && cookie_equal(s.cookie, cookie)) clear_session(t, &s);
}

PlaybackSession* PCT_AddClient(PlaybackTable* t, int index, int channel, int send_sock, const char* peer,
                               const char* cookie, uint32_t flags) {
  if (!valid(t, index) || !cookie || channel < 0 || channel >= t->channels) return nullptr;
  PlaybackSession& s = t->session[index];
  {
    std::lock_guard lk(t->lock);
    // Checked again because the reservation may have been released since PCT_GetIndex returned.
    if (!(s.in_use.load() & PBS_TAKEN) || !cookie_equal(s.cookie, cookie)) return nullptr;
    if (s.channel_mask & (1u << channel)) return nullptr;
    // Set under the same lock as the test above, so only one of two tunnels racing for this
    // channel gets through.
    s.channel_mask |= 1u << channel;
  }
  // Shared by all sessions, so a client place that is used again gets a new number. The first
  // client gets 1, distinct from the 0 of a wiped place.
  static std::atomic<uint32_t> generation{0};
  PlaybackClient& c = s.clients[channel];
  std::memset(&c, 0, sizeof c);
  c.channel = channel;
  c.flags = flags;
  c.recv_sock = c.send_sock = send_sock;
  if (peer) {
    std::strncpy(c.peer, peer, sizeof c.peer - 1);
  }
  std::strncpy(c.cookie, cookie, PB_SESSION_COOKIE);
  c.generation = generation.fetch_add(1) + 1;
  ++s.client_count;
  return &s;
}

// Takes only the table lock, while clear_session needs both, so the caller must already hold the
// session lock.
int PCT_RemoveClient(PlaybackTable* t, int channel, PlaybackSession* s) {
  if (!t || !s || channel < 0 || channel >= t->channels) return 0;
  PlaybackClient& c = s->clients[channel];
  // Zero flags mean an empty place, so removing a client twice returns 0 and leaves the count
  // alone.
  if (c.flags == 0) return 0;
  std::memset(&c, 0, sizeof c);
  if (s->client_count > 0) --s->client_count;
  std::lock_guard lk(t->lock);
  s->channel_mask &= ~(1u << channel);
  if (s->client_count < 1) clear_session(t, s);
  return 1;
}

PlaybackSession* PCT_GetClientByCookie(PlaybackTable* t, int index, int channel, const char* cookie) {
  if (!valid(t, index) || !cookie || channel < 0 || channel >= t->channels) return nullptr;
  PlaybackSession& s = t->session[index];
  std::lock_guard lk(t->lock);
  if (!(s.in_use.load() & PBS_TAKEN) || !(s.channel_mask & (1u << channel)) || !cookie_equal(s.cookie, cookie))
    return nullptr;
  return &s;
}

PlaybackSession* PCT_GetClientByIndex(PlaybackTable* t, int index) {
  return valid(t, index) ? &t->session[index] : nullptr;
}

int PCT_GetPlayStatus(PlaybackTable* t, int index) {
  if (!valid(t, index)) return 0;
  return t->session[index].in_use.load() & PBS_PLAYED;
}

int PCT_SendData(PlaybackTable* t, PCT_SendFn fn, int* index, void* a, void* b) {
  if (!fn || !index || !valid(t, *index)) return 0;
  PlaybackSession& s = t->session[*index];
  std::lock_guard sl(s.lock);
  if (!(s.in_use.load() & PBS_TAKEN)) return 0;
  return fn(&s, index, a, b);
}

// Calls fn for each channel with nonzero flags and returns how many there were. The walk goes by
// channel number and passes fn a copy of it, so fn may remove the client it is given. With lock 0,
// the locking is up to the caller.
int PCT_TraverseForCheck(PlaybackTable* t, PCT_CheckFn fn, int* index, int, int lock) {
  if (!fn || !index || !valid(t, *index)) return 0;
  PlaybackSession& s = t->session[*index];
  auto walk = [&] {
    int n = 0;
    for (int ch = 0; ch < t->channels; ++ch) {
      uint32_t flags = s.clients[ch].flags;
      if (!flags) continue;
      int c = ch;
      fn(&s, index, &c, flags);
      ++n;
    }
    return n;
  };
  if (!lock) return walk();
  std::lock_guard sl(s.lock);
  return walk();
}

// Only marks the clients as closing; places and counts stay until PCT_RemoveClient is called for
// each.
int PCT_RemoveAllClient(PlaybackTable* t) {
  if (!t || !t->session) return 0;
  for (int i = 0; i < t->sessions; ++i) {
    PlaybackSession& s = t->session[i];
    std::lock_guard sl(s.lock);
    for (int ch = 0; ch < t->channels; ++ch)
      if (s.clients[ch].flags) s.clients[ch].flags |= PBC_CLOSING;
  }
  return 1;
}

int PBR_RemoveAllClient() {
  PCT_RemoveAllClient(g_table.load());
  return 1;
}
