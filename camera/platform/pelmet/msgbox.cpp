// Message boxes over System V shared memory and a System V semaphore lock.
#include "pelmet.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "kandor_host.h"

namespace {

union SemArg {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

int sem_step(int semid, short delta, short flags) {
  struct sembuf op {
    0, delta, flags
  };
  while (semop(semid, &op, 1) < 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

// Holds the box lock for one operation.
class BoxLock {
 public:
  explicit BoxLock(int semid) : semid_(semid), held_(sem_step(semid, -1, SEM_UNDO) == 0) {}
  ~BoxLock() {
    if (held_) sem_step(semid_, 1, SEM_UNDO);
  }
  BoxLock(const BoxLock&) = delete;
  BoxLock& operator=(const BoxLock&) = delete;
  bool held() const { return held_; }

 private:
  int semid_;
  bool held_;
};

// Creates the lock (posted once, without undo: that post is its free state) or
// opens an existing one and waits until its creator has posted it.
int box_open_lock(int ipc_key) {
  int id = semget(ipc_key, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (id >= 0) {
    if (sem_step(id, 1, 0) < 0) {
      semctl(id, 0, IPC_RMID);
      return -1;
    }
    return id;
  }
  if (errno != EEXIST) return -1;
  id = semget(ipc_key, 1, 0);
  if (id < 0) return -1;
  // A creator that died before its first post leaves the box unusable; give up
  // after about two seconds instead of waiting for ever.
  for (int i = 0; i < 400; ++i) {
    struct semid_ds ds {};
    SemArg arg{};
    arg.buf = &ds;
    if (semctl(id, 0, IPC_STAT, arg) < 0) return -1;
    if (ds.sem_otime != 0) return id;
    host_sleep_us(5000);
  }
  return -1;
}

bool box_ready(const MsgBox* box) { return box && box->shm && box->semid >= 0; }

uint8_t* box_data(MsgBox* box) { return reinterpret_cast<uint8_t*>(box->shm) + sizeof(MsgBoxShm); }

}  // namespace

int msgOpen(MsgBox* box, int key, int size) {
  if (!box || size < 1 || size > MSG_BOX_MAX_SIZE) return MSG_E_ARG;
  *box = MsgBox{};
  int ipc_key = host_ipc_key(key);
  if (ipc_key == IPC_PRIVATE) return MSG_E_ARG;

  int semid = box_open_lock(ipc_key);
  if (semid < 0) return MSG_E_LOCK;

  // Creation and first initialisation happen under the lock, so two processes
  // opening at once cannot both initialise the head.
  BoxLock lock(semid);
  if (!lock.held()) return MSG_E_LOCK;

  size_t total = sizeof(MsgBoxShm) + static_cast<size_t>(size);
  int shmid = shmget(ipc_key, total, IPC_CREAT | 0600);
  if (shmid < 0) return errno == EINVAL ? MSG_E_LAYOUT : MSG_E_SHM;
  void* addr = shmat(shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) return MSG_E_SHM;
  auto* head = static_cast<MsgBoxShm*>(addr);

  if (head->magic == 0) {
    std::memset(head, 0, sizeof(*head));
    head->version = MSG_BOX_VERSION;
    head->capacity = static_cast<uint32_t>(size);
    head->magic = MSG_BOX_MAGIC;
  } else if (head->magic != MSG_BOX_MAGIC || head->version != MSG_BOX_VERSION ||
             head->capacity != static_cast<uint32_t>(size)) {
    shmdt(addr);
    return MSG_E_LAYOUT;
  }

  box->key = key;
  box->shmid = shmid;
  box->semid = semid;
  box->size = static_cast<uint32_t>(size);
  box->shm = head;
  return 0;
}

int msgSend(MsgBox* box, const void* data, int length) {
  if (!box_ready(box) || !data || length < 1) return MSG_E_ARG;
  if (static_cast<uint32_t>(length) > box->size) return MSG_E_TOOLONG;
  BoxLock lock(box->semid);
  if (!lock.held()) return MSG_E_LOCK;
  MsgBoxShm* head = box->shm;
  std::memcpy(box_data(box), data, static_cast<size_t>(length));
  std::memcpy(head->words, box->header, sizeof(head->words));
  head->length = static_cast<uint32_t>(length);
  head->sequence += 1;
  head->full = 1;
  return 0;
}

int msgCount(MsgBox* box) {
  if (!box_ready(box)) return MSG_E_ARG;
  BoxLock lock(box->semid);
  if (!lock.held()) return MSG_E_LOCK;
  return box->shm->full ? 1 : 0;
}

int msgClear(MsgBox* box) {
  if (!box_ready(box)) return MSG_E_ARG;
  BoxLock lock(box->semid);
  if (!lock.held()) return MSG_E_LOCK;
  box->shm->full = 0;
  box->shm->length = 0;
  return 0;
}

int msgRecv(MsgBox* box, void* buffer, int buffer_length) {
  if (!box_ready(box) || !buffer || buffer_length < 1) return MSG_E_ARG;
  BoxLock lock(box->semid);
  if (!lock.held()) return MSG_E_LOCK;
  MsgBoxShm* head = box->shm;
  if (!head->full) return 0;
  // Another process can write anything into the segment: never trust its length.
  uint32_t length = head->length;
  if (length == 0 || length > box->size) {
    head->full = 0;
    head->length = 0;
    return MSG_E_CORRUPT;
  }
  if (length > static_cast<uint32_t>(buffer_length)) return MSG_E_TOOLONG;
  std::memcpy(buffer, box_data(box), length);
  std::memcpy(box->header, head->words, sizeof(box->header));
  box->length = length;
  box->taken = 1;
  head->full = 0;
  head->length = 0;
  return static_cast<int>(length);
}

int msgDone(MsgBox* box) {
  if (!box || !box->taken) return MSG_E_ARG;
  box->taken = 0;
  box->length = 0;
  std::memset(box->header, 0, sizeof(box->header));
  return 0;
}

int msgClose(MsgBox* box) {
  if (!box) return MSG_E_ARG;
  if (box->shm) shmdt(box->shm);
  *box = MsgBox{};
  return 0;
}
