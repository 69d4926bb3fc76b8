// libpelmet stand-in: small message boxes between camera processes.
//
// A box is addressed by a numeric key (237 for the PTZ answers, 240 for the
// region-of-interest blocks). Every process opens it with the same key and
// size and keeps the filled context for its whole life; one side sends, the
// other polls.
//
// Behind a box:
//   - one System V shared-memory segment, key host_ipc_key(box key), mode 0600,
//     laid out as MsgBoxShm followed by `capacity` data bytes;
//   - one System V semaphore set (same key, one semaphore, mode 0600) used as
//     the lock around every access to the segment. Lock and unlock carry
//     SEM_UNDO, so a process that dies inside the box does not block the others.
//     The creator of the set posts it once; an opener that finds the set
//     waits (bounded) until that first post happened.
//
// The box holds one message. A send overwrites a message nobody has taken yet
// (last writer wins); msgRecv takes the message out of the box, so no two
// readers get the same message. Each message carries the six header words
// that the sender wrote into its context before msgSend; msgRecv hands them to
// the receiver's context.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MSG_HEADER_WORDS = 6;
constexpr uint32_t MSG_BOX_MAGIC = 0x424d4c50;  // "PLMB"
constexpr uint32_t MSG_BOX_VERSION = 1;
// Largest box a process may open (data bytes).
constexpr int MSG_BOX_MAX_SIZE = 1 << 20;

// Results (negative = failure).
enum : int {
  MSG_E_ARG = -1,      // bad argument, box not open, or nothing taken (msgDone)
  MSG_E_LOCK = -2,     // the box's semaphore cannot be created, opened or taken
  MSG_E_SHM = -3,      // the segment cannot be created or attached
  MSG_E_LAYOUT = -4,   // the segment holds another box (size or magic differ)
  MSG_E_TOOLONG = -5,  // message longer than the box, or than the receive buffer
  MSG_E_CORRUPT = -6,  // the waiting message's length is not possible for this box
};

// Head of the shared segment; the data bytes follow it. Binding between the
// processes that share a box (host byte order).
struct MsgBoxShm {
  uint32_t magic;                    // MSG_BOX_MAGIC once initialised
  uint32_t version;                  // MSG_BOX_VERSION
  uint32_t capacity;                 // data bytes the box holds (the size given to msgOpen)
  uint32_t full;                     // 1 while a message waits
  uint32_t sequence;                 // number of messages stored so far (wraps)
  uint32_t length;                   // data bytes of the waiting message
  uint32_t words[MSG_HEADER_WORDS];  // header words of the waiting message
  uint32_t reserved[4];
};
static_assert(sizeof(MsgBoxShm) == 64);
static_assert(offsetof(MsgBoxShm, full) == 12);
static_assert(offsetof(MsgBoxShm, length) == 20);
static_assert(offsetof(MsgBoxShm, words) == 24);

// Box context, filled by msgOpen and kept by the caller (in-process only).
struct MsgBox {
  int32_t key = 0;  // box key as given to msgOpen
  int32_t shmid = -1;
  int32_t semid = -1;
  uint32_t size = 0;  // data capacity
  MsgBoxShm* shm = nullptr;
  // Sender: written before msgSend, stored with the message.
  // Receiver: after msgRecv the words of the message taken (until msgDone).
  uint32_t header[MSG_HEADER_WORDS] = {};
  uint32_t length = 0;  // data bytes of the message msgRecv took
  int32_t taken = 0;    // 1 between msgRecv and msgDone
};

// Opens or creates box `key` with `size` data bytes (1..MSG_BOX_MAX_SIZE).
// 0 on success, negative on failure (MSG_E_*).
int msgOpen(MsgBox* box, int key, int size);
// Stores one message of `length` data bytes (1..size) with the context's
// header words, replacing a message nobody took. 0 on success; MSG_E_TOOLONG
// for a message longer than the box (nothing stored).
int msgSend(MsgBox* box, const void* data, int length);
// Number of messages waiting (0 or 1), negative on failure.
int msgCount(MsgBox* box);
// Drops the waiting message. 0 on success.
int msgClear(MsgBox* box);
// Takes the waiting message without waiting: copies its data into buffer
// (buffer_length bytes available) and its header words into box->header.
// Returns its data length (> 0) when a message was taken, 0 when none waits,
// MSG_E_TOOLONG when it does not fit the buffer (the message stays in the box).
int msgRecv(MsgBox* box, void* buffer, int buffer_length);
// Releases the message msgRecv took (clears the context's copy of its header).
// 0, or MSG_E_ARG when nothing was taken.
int msgDone(MsgBox* box);
// Detaches the box from this process (the box itself stays for the others).
int msgClose(MsgBox* box);
