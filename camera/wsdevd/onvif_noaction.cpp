// Device-service operations the camera does not carry out. Reads answer
// empty (open ones without credentials, the others after the check); setters
// and loaders of secrets answer the Receiver fault after their access check,
// never a success that changed nothing.
#include "wsdevd.h"

// Answers ONVIF device-service requests that have no action behind them on this camera. gSOAP's
// dispatcher calls a handler with the parsed request and a response object; the handlers leave
// both parameters unnamed, so the whole answer lies in the return value. Three shapes occur:
// SOAP_OK at once, the result of the administrator check alone, or that check followed by the
// not-supported fault. The handlers share no state and depend on no order of calls. One that gains
// a real action needs its request and response parameters named first.
int __tds__UpgradeSystemFirmware(struct soap* soap, _tds__UpgradeSystemFirmware*,
                                 _tds__UpgradeSystemFirmwareResponse&) {
  // SOAP_OK is 0, so the early return is taken when the check yields an error code; that code goes
  // back unchanged and the not-supported fault is not reached.
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  // The return value has to be passed on: calling this and then returning SOAP_OK would make gSOAP
  // send an ordinary response instead of the fault.
  return gsAPI_NotSupported(soap);
}
int __tds__RestoreSystem(struct soap* soap, _tds__RestoreSystem*, _tds__RestoreSystemResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
// The cast to void marks soap as deliberately unused; the parameter itself has to stay because
// gSOAP's generated code fixes the signature.
int __tds__GetSystemBackup(struct soap* soap, _tds__GetSystemBackup*, _tds__GetSystemBackupResponse&) {
  (void)soap;
  // The response goes out as the dispatcher prepared it, with no backup file added here.
  return SOAP_OK;
}
int __tds__GetSystemSupportInformation(struct soap* soap, _tds__GetSystemSupportInformation*,
                                       _tds__GetSystemSupportInformationResponse&) {
  (void)soap;
  return SOAP_OK;
}
int __tds__GetRemoteDiscoveryMode(struct soap* soap, _tds__GetRemoteDiscoveryMode*,
                                  _tds__GetRemoteDiscoveryModeResponse&) {
  (void)soap;
  // The mode in the response keeps whatever value it had before the call, so a client should not
  // take it for a stored setting.
  return SOAP_OK;
}
// The requested mode is dropped, not stored, which is why the matching read above has nothing to
// report.
int __tds__SetRemoteDiscoveryMode(struct soap* soap, _tds__SetRemoteDiscoveryMode*,
                                  _tds__SetRemoteDiscoveryModeResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__GetDPAddresses(struct soap* soap, _tds__GetDPAddresses*, _tds__GetDPAddressesResponse&) {
  (void)soap;
  return SOAP_OK;
}
int __tds__GetEndpointReference(struct soap* soap, _tds__GetEndpointReference*, _tds__GetEndpointReferenceResponse&) {
  (void)soap;
  return SOAP_OK;
}
// Although a read, it follows the path of the setters: an empty success could be taken to mean
// that no remote user is configured, while the fault says that the operation itself is not
// offered.
int __tds__GetRemoteUser(struct soap* soap, _tds__GetRemoteUser*, _tds__GetRemoteUserResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__SetRemoteUser(struct soap* soap, _tds__SetRemoteUser*, _tds__SetRemoteUserResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
// The PTZ service has an operation of the same name with its own handler, which asks for operator
// instead of administrator rights; a change to one does not reach the other.
int __tds__SendAuxiliaryCommand(struct soap* soap, _tds__SendAuxiliaryCommand*, _tds__SendAuxiliaryCommandResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__GetCACertificates(struct soap* soap, _tds__GetCACertificates*, _tds__GetCACertificatesResponse&) {
  (void)soap;
  return SOAP_OK;
}
// The request carries a private key, but its parameter is unnamed, so the key is neither read nor
// stored by this handler.
int __tds__LoadCertificateWithPrivateKey(struct soap* soap, _tds__LoadCertificateWithPrivateKey*,
                                         _tds__LoadCertificateWithPrivateKeyResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__GetCertificateInformation(struct soap* soap, _tds__GetCertificateInformation*,
                                     _tds__GetCertificateInformationResponse&) {
  (void)soap;
  return SOAP_OK;
}
int __tds__LoadCACertificates(struct soap* soap, _tds__LoadCACertificates*, _tds__LoadCACertificatesResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__CreateDot1XConfiguration(struct soap* soap, _tds__CreateDot1XConfiguration*,
                                    _tds__CreateDot1XConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__SetDot1XConfiguration(struct soap* soap, _tds__SetDot1XConfiguration*,
                                 _tds__SetDot1XConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__GetDot1XConfiguration(struct soap* soap, _tds__GetDot1XConfiguration*,
                                 _tds__GetDot1XConfigurationResponse&) {
  (void)soap;
  return SOAP_OK;
}
int __tds__GetDot1XConfigurations(struct soap* soap, _tds__GetDot1XConfigurations*,
                                  _tds__GetDot1XConfigurationsResponse&) {
  (void)soap;
  return SOAP_OK;
}
int __tds__DeleteDot1XConfiguration(struct soap* soap, _tds__DeleteDot1XConfiguration*,
                                    _tds__DeleteDot1XConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__GetDot11Capabilities(struct soap* soap, _tds__GetDot11Capabilities*, _tds__GetDot11CapabilitiesResponse&) {
  (void)soap;
  return SOAP_OK;
}
int __tds__GetDot11Status(struct soap* soap, _tds__GetDot11Status*, _tds__GetDot11StatusResponse&) {
  (void)soap;
  return SOAP_OK;
}
// Unlike the two Dot11 reads above, a scan ends in a fault, so a client cannot mistake the answer
// for a scan that found no networks.
int __tds__ScanAvailableDot11Networks(struct soap* soap, _tds__ScanAvailableDot11Networks*,
                                      _tds__ScanAvailableDot11NetworksResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
// No addresses are filled in, which agrees with the backup and restore handlers: they transfer
// nothing.
int __tds__GetSystemUris(struct soap* soap, _tds__GetSystemUris*, _tds__GetSystemUrisResponse&) {
  (void)soap;
  return SOAP_OK;
}
int __tds__StartSystemRestore(struct soap* soap, _tds__StartSystemRestore*, _tds__StartSystemRestoreResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__SetClientCertificateMode(struct soap* soap, _tds__SetClientCertificateMode*,
                                    _tds__SetClientCertificateModeResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__GetClientCertificateMode(struct soap* soap, _tds__GetClientCertificateMode*,
                                    _tds__GetClientCertificateModeResponse&) {
  // The check's result is the complete answer: 0 equals SOAP_OK and sends the empty response, any
  // other value is the error. Work added later must go between the check and a separate return.
  return gsAPI_Access(soap, ACCESS_ADMIN);
}
int __tds__LoadCertificates(struct soap* soap, _tds__LoadCertificates*, _tds__LoadCertificatesResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
// A PKCS #10 request has to be signed with the private key it belongs to, and no handler here
// creates or loads one, so this read faults instead of returning an empty request.
int __tds__GetPkcs10Request(struct soap* soap, _tds__GetPkcs10Request*, _tds__GetPkcs10RequestResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__DeleteCertificates(struct soap* soap, _tds__DeleteCertificates*, _tds__DeleteCertificatesResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__SetCertificatesStatus(struct soap* soap, _tds__SetCertificatesStatus*,
                                 _tds__SetCertificatesStatusResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__GetCertificatesStatus(struct soap* soap, _tds__GetCertificatesStatus*,
                                 _tds__GetCertificatesStatusResponse&) {
  return gsAPI_Access(soap, ACCESS_ADMIN);
}
int __tds__GetCertificates(struct soap* soap, _tds__GetCertificates*, _tds__GetCertificatesResponse&) {
  // An empty list fits the create and load handlers, which store no certificate.
  return gsAPI_Access(soap, ACCESS_ADMIN);
}
int __tds__CreateCertificate(struct soap* soap, _tds__CreateCertificate*, _tds__CreateCertificateResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__SetAccessPolicy(struct soap* soap, _tds__SetAccessPolicy*, _tds__SetAccessPolicyResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__GetAccessPolicy(struct soap* soap, _tds__GetAccessPolicy*, _tds__GetAccessPolicyResponse&) {
  return gsAPI_Access(soap, ACCESS_ADMIN);
}
int __tds__RemoveIPAddressFilter(struct soap* soap, _tds__RemoveIPAddressFilter*,
                                 _tds__RemoveIPAddressFilterResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__AddIPAddressFilter(struct soap* soap, _tds__AddIPAddressFilter*, _tds__AddIPAddressFilterResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__SetIPAddressFilter(struct soap* soap, _tds__SetIPAddressFilter*, _tds__SetIPAddressFilterResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
int __tds__GetIPAddressFilter(struct soap* soap, _tds__GetIPAddressFilter*, _tds__GetIPAddressFilterResponse&) {
  // The three filter changes above end in a fault, so none of them leaves an entry that this empty
  // answer would hide.
  return gsAPI_Access(soap, ACCESS_ADMIN);
}
int __tds__SetDPAddresses(struct soap* soap, _tds__SetDPAddresses*, _tds__SetDPAddressesResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
// On success a client would look at the response's RebootNeeded flag, which nothing here sets; the
// fault keeps it from acting on that value.
int __tds__SetHostnameFromDHCP(struct soap* soap, _tds__SetHostnameFromDHCP*, _tds__SetHostnameFromDHCPResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}
// A successful response would have to name an upload address. With the fault the client gets none
// and has nowhere to send an image.
int __tds__StartFirmwareUpgrade(struct soap* soap, _tds__StartFirmwareUpgrade*, _tds__StartFirmwareUpgradeResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  return gsAPI_NotSupported(soap);
}

// A SOAP Fault sent to the service (WS-Addressing fault messages): accepted, nothing to do.
int SOAP_ENV__Fault(struct soap*, char*, char*, char*, struct SOAP_ENV__Detail*, struct SOAP_ENV__Code*,
                    struct SOAP_ENV__Reason*, char*, char*, struct SOAP_ENV__Detail*) {
  // Success is returned because answering a fault with another fault could set two peers sending
  // faults back and forth.
  return SOAP_OK;
}
