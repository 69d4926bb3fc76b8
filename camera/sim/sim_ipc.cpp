/*
 * Looks up each queue, segment and semaphore set by its key and removes it; lookups never create,
 * so absent objects are skipped.
 */
#include "sim_ipc.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "kandor_host.h"

void sim_remove_ipc() {
  for (int k : kSimQueueKeys) {
    int q = msgget(host_ipc_key(k), 0);
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
  }
  auto drop_segment = [](int key) {
    // Size 0 finds an existing segment whatever its size.
    int id = shmget(host_ipc_key(key), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    int sem = semget(host_ipc_key(key), 0, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
  };
  for (const SimSegment& s : kSimSegments) drop_segment(s.key);
  for (int k : kSimDaemonSegmentKeys) drop_segment(k);
}
