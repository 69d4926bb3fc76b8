// What the simulated camera's outside processes share: the System V objects of
// one simulated camera, so that the system manager can create and remove them.
#pragma once

// Keys (before the host key base) of every queue of the camera daemons.
inline constexpr int kSimQueueKeys[] = {1, 0x200, 0x300, 0x700};
// Keys and sizes of the shared segments the system manager creates.
struct SimSegment {
  int key;
  int size;
};
inline constexpr SimSegment kSimSegments[] = {{238, 32768}, {236, 1024}, {235, 32768}, {239, 2048}};
// Segments the daemons create themselves (snapshot buffers, message boxes);
// removed by the system manager when the camera stops.
inline constexpr int kSimDaemonSegmentKeys[] = {9129, 9009, 237, 240};

// Removes every queue and segment of the simulated camera.
void sim_remove_ipc();
