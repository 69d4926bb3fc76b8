// wsdevd: the device-service daemon. Process-wide state (onvif_state.cpp),
// change messages (onvif_mesg.cpp), SOAP server and tunnel, request
// authentication and faults, WS-Discovery.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "global_setting.h"
#include "kandor.h"
#include "soapH.h"

// ---- process state (written during start-up) --------------------------------
struct OnvifState {
  int sys_queue = -1;
  int priv_queue = -1;
  GlobalSetting* shm = nullptr;  // the shared global-setting image
  ModelParam model{};
  ModelOption option{};
  int soap_port = 8000;  // the SOAP server's loopback port
  int wsd_port = 3702;   // WS-Discovery port; 0: no discovery
};
extern OnvifState g_onvif;
// The daemon's copy of the global setting; libraries bind to it by name.
extern GlobalSetting g_currset;
// Held from a change of g_currset to its change message (and for reads of
// g_currset that must see one section whole).
extern std::mutex g_settingsLock;

bool ONVIF_HasPtz();
// "http://<camera address>[:<http port>]/onvif/device_service".
std::string ONVIF_GetXaddr();

// ---- change messages (onvif_mesg.cpp) --------------------------------------
// Sends change id (604-632) to the system manager after copying the section
// into the shared image; 0 when unchanged, -10 for ids not sent, <0 on send
// failure. Callers hold g_settingsLock.
int onvifMesg_SendSetting(int queue, uint32_t id, const uint32_t* param);
// 635 to the WS-Discovery thread; -1 for any other id.
int onvifMesg_NotifyWsd(int queue, uint32_t id);
// Seconds slept after 606, 607, 611, 615 (3; tests set 0).
extern int g_onvifMesgSettle;

// ---- SOAP server and tunnel ----------------------------------------------------
struct OnvifThreadRecord;
void* onvifServer_Thread(void* record);
// Binds the server socket (before the thread starts): 0, or -1.
int onvifServer_Bind(int port);
int ONVIFT_Run();  // 1 on success
void ONVIFT_Stop();

// ---- authentication, access and faults (onvif_auth.cpp) ---------------------------
enum OnvifAccess { ACCESS_ANYONE = 0, ACCESS_GUEST = 1, ACCESS_OPERATOR = 2, ACCESS_ADMIN = 3 };
// The level (1-3) of the user whose token verifies, -1 otherwise.
int gsAPI_CheckUsernameToken(struct soap* soap);
// 0 when the caller may run an operation of class need; otherwise the
// NotAuthorized fault is filled and SOAP_FAULT returned.
int gsAPI_Access(struct soap* soap, OnvifAccess need);
int gsAPI_SetFault(struct soap* soap, const char* code, const char* subcode, const char* reason, const char* detail);
void gsAPI_SetFaultCode(struct soap* soap, const char* code);
// The Receiver fault of operations the camera does not carry out.
int gsAPI_NotSupported(struct soap* soap);

// ---- WS-Discovery (onvif_wsd.cpp) -------------------------------------------------
void* onvifWSD_Thread(void* record);
void onvifWSD_SendBye();
void onvifWSD_SendHello();
bool onvifWSD_Discoverable();
int onvifWSD_SetDiscoverable(bool on);

// ---- helpers ---------------------------------------------------------------
// xs:duration ("P1DT2H", "PT1M30S", "PT0.5S") in milliseconds; -1 when not one.
int64_t xs_duration_ms(const char* text);
