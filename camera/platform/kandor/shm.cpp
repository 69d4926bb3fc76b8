// Shared memory segments over System V shm.
#include <sys/ipc.h>
#include <sys/shm.h>

#include "kandor.h"

namespace {
int attach(int id, void** address) {
  // A failed shmget arrives here as a negative id and is passed on as -1.
  if (id < 0) return -1;
  void* p = shmat(id, nullptr, 0);
  // shmat reports failure with the address -1, not with null.
  if (p == reinterpret_cast<void*>(-1)) return -1;
  if (address) *address = p;
  return id;
}
}  // namespace

// Joins an existing segment only; it fails when none has been created or when that one is smaller
// than size.
int cmLib_SharedMemOpen(int key, int size, void** address) {
  if (size <= 0) return -1;
  return attach(shmget(host_ipc_key(key), static_cast<size_t>(size), 0), address);
}

// Also joins a segment that already exists, whose contents then stay.
int cmLib_SharedMemCreate(int key, int size, void** address) {
  if (size <= 0) return -1;
  return attach(shmget(host_ipc_key(key), static_cast<size_t>(size), IPC_CREAT | 0600), address);
}

int cmLib_SharedMemClose(void* address) { return address ? shmdt(address) : -1; }
