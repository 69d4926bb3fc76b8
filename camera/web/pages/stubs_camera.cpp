// The camera and dome pages as stubs until their own files replace them:
// section pages accept their keys and store nothing; dome pages ask the PTZ
// thread to read (selector 1, no key) or to apply (selector 2, every key) and
// print the answer areas. See stub_page.h.
#include "pages/stub_page.h"

CGI_STUB_SECTION(LiveCtrl, "LIVE_CTRL")
CGI_STUB_DOME(Camera_DOME, "Camera_DOME", CGI_DOME_AREA(camera_dome), CGI_DOME_AREA(camera_dome))
CGI_STUB_DOME(Camera_DOME_FCB, "Camera_DOME_FCB", CGI_DOME_AREA(camera_dome_fcb), CGI_DOME_AREA(camera_dome_fcb))
CGI_STUB_DOME(Camera_DOME_ZKR, "Camera_DOME_ZKR", CGI_DOME_AREA(camera_dome_zkr), CGI_DOME_AREA(camera_dome_zkr))
CGI_STUB_DOME(Focus_DOME, "Focus_DOME", CGI_DOME_AREA(focus_dome), CGI_DOME_AREA(focus_dome))
CGI_STUB_DOME(Focus_DOME_FCB, "Focus_DOME_FCB", CGI_DOME_AREA(focus_dome_fcb), CGI_DOME_AREA(focus_dome_fcb))
CGI_STUB_DOME(Ae_DOME, "AE_DOME", CGI_DOME_AREA(ae_dome), CGI_DOME_AREA(ae_dome), CGI_DOME_AREA(camera_dome))
CGI_STUB_DOME(Ae_Dome_FCB, "AE_DOME_FCB", CGI_DOME_AREA(ae_dome_fcb), CGI_DOME_AREA(ae_dome_fcb))
CGI_STUB_DOME(Ae_Dome_ZKR, "AE_DOME_ZKR", CGI_DOME_AREA(ae_dome_zkr), CGI_DOME_AREA(ae_dome_zkr))
CGI_STUB_DOME(Awb_DOME, "AWB_DOME", CGI_DOME_AREA(awb_dome), CGI_DOME_AREA(awb_dome))
CGI_STUB_DOME(Awb_DOME_ZKR, "AWB_DOME_ZKR", CGI_DOME_AREA(awb_dome_zkr), CGI_DOME_AREA(awb_dome_zkr))
CGI_STUB_DOME(OSD, "OSD", CGI_DOME_AREA(osd), CGI_DOME_AREA(osd))
CGI_STUB_DOME(Motor, "MOTOR", CGI_DOME_AREA(motor), CGI_DOME_AREA(motor))
CGI_STUB_DOME(ViewAngle, "VIEWANGLE", CGI_DOME_AREA(viewangle), CGI_DOME_AREA(viewangle), CGI_DOME_AREA(viewangle_limits))
CGI_STUB_DOME(SystemMenu, "SYSTEMMENU", CGI_DOME_AREA(systemmenu), CGI_DOME_AREA(systemmenu), CGI_DOME_AREA(systemmenu_answer))
CGI_STUB_DOME(DomeMaintain, "DOMEMAINTAIN", CGI_DOME_AREA(dome_maintain_request), CGI_DOME_AREA(dome_maintain_path1), CGI_DOME_AREA(dome_maintain_path2))
CGI_STUB_DOME(DomeComm, "DOME_COMM", CGI_DOME_AREA(dome_comm), CGI_DOME_AREA(dome_comm))
