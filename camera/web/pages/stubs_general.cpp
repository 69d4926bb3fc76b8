// The general pages that are still stubs: they accept their keys, store
// nothing and answer "res=" with their result word. See stub_page.h.
#include "pages/stub_page.h"

CGI_STUB_SECTION(LiveActiveX, "LiveActiveX")
CGI_STUB_SECTION(Live, "Live")
CGI_STUB_SECTION(LiveROI2, "LiveROI_CH2")
CGI_STUB_SECTION(LiveROI3, "LiveROI_CH3")
CGI_STUB_SECTION(LiveROI4, "LiveROI_CH4")
CGI_STUB_SECTION(H264Ch1, "H264_CH1")
CGI_STUB_SECTION(MJPEGCh2, "MJPEG_CH2")
CGI_STUB_SECTION(H264Ch3, "H264_CH3")
CGI_STUB_SECTION(H264Ch4, "H264_CH4")
CGI_STUB_GET(WebCast, "WebCast")
CGI_STUB_SECTION(Audio, "Audio")
