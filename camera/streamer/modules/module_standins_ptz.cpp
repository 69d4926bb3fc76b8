// Stand-ins of the block-driver operations the PTZ thread calls, for the
// daemon until the drivers that own them come: a block that accepts every
// command; getters read 0. Weak, so the drivers' own definitions win.
#include "module_services.h"

#define PTZ_STANDIN __attribute__((weak))

PTZ_STANDIN int ispOrvel_Init() { return 0; }
PTZ_STANDIN int ispLG1905_Init() { return 1; }
PTZ_STANDIN int ispLG1905_OsdKey(int, int) { return 0; }
PTZ_STANDIN int ispFCB_GetFocusAuto(int* on) {
  if (!on) return -1;
  *on = 0;
  return 0;
}
PTZ_STANDIN int ispFCB_SetFocusAuto(int) { return 0; }
PTZ_STANDIN int ispFCB_FocusOnePush() { return 0; }
PTZ_STANDIN int ispFCB_FocusFar(int) { return 0; }
PTZ_STANDIN int ispFCB_FocusNear(int) { return 0; }
PTZ_STANDIN int ispFCB_FocusStop() { return 0; }
PTZ_STANDIN int ispZKR_ReFocus() { return 0; }
PTZ_STANDIN int ispZKR_SendDebugKey(int) { return 0; }
