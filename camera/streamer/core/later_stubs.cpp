// Hooks of the live RTSP server and the codec command layer that the process
// frame calls now live in their modules; nothing is left to stand in here.
#include "codec_setup.h"
