// The streamer daemon's entry: it wires the modules that reach each other
// against the layering, then runs the process frame.
//   frame -> command layer, live server: the process setting and the model
//   codec restart -> live server: re-read the setting, refuse while restarting
//   RTP writer (stream0) -> recorder: the NAL units that go to the card
//   write streamer -> RTP writer: the writer type "rtp", before any stream opens
#include <cstdio>
#include <unistd.h>

#include "codec_ops.h"
#include "codec_setup.h"
#include "recorder.h"
#include "rtpwriter.h"
#include "rtsp_server.h"
#include "streamer.h"

// The daemon's threads are not joined: end the process without running static
// destructors under them.
int main(int argc, char** argv) {
  streamer_SetHandOver({ExtApi_SetSettingPointer, RTSPServerPortingSetSetting, ExtApi_SetModel});
  streamerCodec_SetLiveServer({RTSPServerPortingSetSetting, RTSPServerSetCodecRestart});
  rtpWriterSetRecordConsumer(GetRecordFrame);
  if (rtpWriterRegisterType() != 1) {
    std::fprintf(stderr, "streamer: cannot register the RTP writer type\n");
    return 1;
  }
  int rc = streamer_main(argc, argv);
  std::fflush(nullptr);
  _exit(rc);
}
