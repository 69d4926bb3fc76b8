// Device service (tds): every operation of the device binding.
//gsoap tds service name: DeviceBinding
//gsoap tds service type: Device
//gsoap tds service port: http://127.0.0.1:8000/onvif/device_service
//gsoap tds service namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds service protocol: SOAP1.2
//gsoap tds service style: document
//gsoap tds service encoding: literal
//gsoap tds schema namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds schema elementForm: qualified
//gsoap tds schema attributeForm: unqualified

class tds__Service_Capabilities { public: _XML __any; };
class tds__Service { public: std::string Namespace 1; xsd__anyURI XAddr 1; tds__Service_Capabilities *Capabilities 0; tt__OnvifVersion *Version 1; };

class _tds__GetSystemDateAndTime { public:  };
class _tds__GetSystemDateAndTimeResponse { public: tt__SystemDateTime *SystemDateAndTime 1; };
//gsoap tds service method-action: GetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime
//gsoap tds service method-output-action: GetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTimeResponse
int __tds__GetSystemDateAndTime(_tds__GetSystemDateAndTime *tds__GetSystemDateAndTime, _tds__GetSystemDateAndTimeResponse &tds__GetSystemDateAndTimeResponse);

class _tds__SetSystemDateAndTime { public: enum tt__SetDateTimeType DateTimeType 1; bool DaylightSavings 1; tt__TimeZone *TimeZone 0; tt__DateTime *UTCDateTime 0; };
class _tds__SetSystemDateAndTimeResponse { public:  };
//gsoap tds service method-action: SetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/SetSystemDateAndTime
//gsoap tds service method-output-action: SetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/SetSystemDateAndTimeResponse
int __tds__SetSystemDateAndTime(_tds__SetSystemDateAndTime *tds__SetSystemDateAndTime, _tds__SetSystemDateAndTimeResponse &tds__SetSystemDateAndTimeResponse);

class _tds__GetCapabilities { public: std::vector<enum tt__CapabilityCategory> Category 0; };
class _tds__GetCapabilitiesResponse { public: tt__Capabilities *Capabilities 1; };
//gsoap tds service method-action: GetCapabilities http://www.onvif.org/ver10/device/wsdl/GetCapabilities
//gsoap tds service method-output-action: GetCapabilities http://www.onvif.org/ver10/device/wsdl/GetCapabilitiesResponse
int __tds__GetCapabilities(_tds__GetCapabilities *tds__GetCapabilities, _tds__GetCapabilitiesResponse &tds__GetCapabilitiesResponse);

class _tds__GetServices { public: bool IncludeCapability 1; };
class _tds__GetServicesResponse { public: std::vector<tds__Service *> Service 1; };
//gsoap tds service method-action: GetServices http://www.onvif.org/ver10/device/wsdl/GetServices
//gsoap tds service method-output-action: GetServices http://www.onvif.org/ver10/device/wsdl/GetServicesResponse
int __tds__GetServices(_tds__GetServices *tds__GetServices, _tds__GetServicesResponse &tds__GetServicesResponse);

class _tds__GetServiceCapabilities { public:  };
class _tds__GetServiceCapabilitiesResponse { public: _XML __any; };
//gsoap tds service method-action: GetServiceCapabilities http://www.onvif.org/ver10/device/wsdl/GetServiceCapabilities
//gsoap tds service method-output-action: GetServiceCapabilities http://www.onvif.org/ver10/device/wsdl/GetServiceCapabilitiesResponse
int __tds__GetServiceCapabilities(_tds__GetServiceCapabilities *tds__GetServiceCapabilities, _tds__GetServiceCapabilitiesResponse &tds__GetServiceCapabilitiesResponse);

class _tds__GetDeviceInformation { public:  };
class _tds__GetDeviceInformationResponse { public: std::string Manufacturer 1; std::string Model 1; std::string FirmwareVersion 1; std::string SerialNumber 1; std::string HardwareId 1; };
//gsoap tds service method-action: GetDeviceInformation http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation
//gsoap tds service method-output-action: GetDeviceInformation http://www.onvif.org/ver10/device/wsdl/GetDeviceInformationResponse
int __tds__GetDeviceInformation(_tds__GetDeviceInformation *tds__GetDeviceInformation, _tds__GetDeviceInformationResponse &tds__GetDeviceInformationResponse);

class _tds__GetWsdlUrl { public:  };
class _tds__GetWsdlUrlResponse { public: xsd__anyURI WsdlUrl 1; };
//gsoap tds service method-action: GetWsdlUrl http://www.onvif.org/ver10/device/wsdl/GetWsdlUrl
//gsoap tds service method-output-action: GetWsdlUrl http://www.onvif.org/ver10/device/wsdl/GetWsdlUrlResponse
int __tds__GetWsdlUrl(_tds__GetWsdlUrl *tds__GetWsdlUrl, _tds__GetWsdlUrlResponse &tds__GetWsdlUrlResponse);

class _tds__GetNetworkInterfaces { public:  };
class _tds__GetNetworkInterfacesResponse { public: std::vector<tt__NetworkInterface *> NetworkInterfaces 1; };
//gsoap tds service method-action: GetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/GetNetworkInterfaces
//gsoap tds service method-output-action: GetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/GetNetworkInterfacesResponse
int __tds__GetNetworkInterfaces(_tds__GetNetworkInterfaces *tds__GetNetworkInterfaces, _tds__GetNetworkInterfacesResponse &tds__GetNetworkInterfacesResponse);

class _tds__SetNetworkInterfaces { public: tt__ReferenceToken InterfaceToken 1; tt__NetworkInterfaceSetConfiguration *NetworkInterface 1; };
class _tds__SetNetworkInterfacesResponse { public: bool RebootNeeded 1; };
//gsoap tds service method-action: SetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/SetNetworkInterfaces
//gsoap tds service method-output-action: SetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/SetNetworkInterfacesResponse
int __tds__SetNetworkInterfaces(_tds__SetNetworkInterfaces *tds__SetNetworkInterfaces, _tds__SetNetworkInterfacesResponse &tds__SetNetworkInterfacesResponse);

class _tds__GetNetworkProtocols { public:  };
class _tds__GetNetworkProtocolsResponse { public: std::vector<tt__NetworkProtocol *> NetworkProtocols 0; };
//gsoap tds service method-action: GetNetworkProtocols http://www.onvif.org/ver10/device/wsdl/GetNetworkProtocols
//gsoap tds service method-output-action: GetNetworkProtocols http://www.onvif.org/ver10/device/wsdl/GetNetworkProtocolsResponse
int __tds__GetNetworkProtocols(_tds__GetNetworkProtocols *tds__GetNetworkProtocols, _tds__GetNetworkProtocolsResponse &tds__GetNetworkProtocolsResponse);

class _tds__SetNetworkProtocols { public: std::vector<tt__NetworkProtocol *> NetworkProtocols 1; };
class _tds__SetNetworkProtocolsResponse { public:  };
//gsoap tds service method-action: SetNetworkProtocols http://www.onvif.org/ver10/device/wsdl/SetNetworkProtocols
//gsoap tds service method-output-action: SetNetworkProtocols http://www.onvif.org/ver10/device/wsdl/SetNetworkProtocolsResponse
int __tds__SetNetworkProtocols(_tds__SetNetworkProtocols *tds__SetNetworkProtocols, _tds__SetNetworkProtocolsResponse &tds__SetNetworkProtocolsResponse);

class _tds__GetNetworkDefaultGateway { public:  };
class _tds__GetNetworkDefaultGatewayResponse { public: tt__NetworkGateway *NetworkGateway 1; };
//gsoap tds service method-action: GetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/GetNetworkDefaultGateway
//gsoap tds service method-output-action: GetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/GetNetworkDefaultGatewayResponse
int __tds__GetNetworkDefaultGateway(_tds__GetNetworkDefaultGateway *tds__GetNetworkDefaultGateway, _tds__GetNetworkDefaultGatewayResponse &tds__GetNetworkDefaultGatewayResponse);

class _tds__SetNetworkDefaultGateway { public: std::vector<tt__IPv4Address> IPv4Address 0; std::vector<std::string> IPv6Address 0; };
class _tds__SetNetworkDefaultGatewayResponse { public:  };
//gsoap tds service method-action: SetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/SetNetworkDefaultGateway
//gsoap tds service method-output-action: SetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/SetNetworkDefaultGatewayResponse
int __tds__SetNetworkDefaultGateway(_tds__SetNetworkDefaultGateway *tds__SetNetworkDefaultGateway, _tds__SetNetworkDefaultGatewayResponse &tds__SetNetworkDefaultGatewayResponse);

class _tds__GetZeroConfiguration { public:  };
class _tds__GetZeroConfigurationResponse { public: tt__NetworkZeroConfiguration *ZeroConfiguration 1; };
//gsoap tds service method-action: GetZeroConfiguration http://www.onvif.org/ver10/device/wsdl/GetZeroConfiguration
//gsoap tds service method-output-action: GetZeroConfiguration http://www.onvif.org/ver10/device/wsdl/GetZeroConfigurationResponse
int __tds__GetZeroConfiguration(_tds__GetZeroConfiguration *tds__GetZeroConfiguration, _tds__GetZeroConfigurationResponse &tds__GetZeroConfigurationResponse);

class _tds__SetZeroConfiguration { public: tt__ReferenceToken *InterfaceToken 0; bool Enabled 1; };
class _tds__SetZeroConfigurationResponse { public:  };
//gsoap tds service method-action: SetZeroConfiguration http://www.onvif.org/ver10/device/wsdl/SetZeroConfiguration
//gsoap tds service method-output-action: SetZeroConfiguration http://www.onvif.org/ver10/device/wsdl/SetZeroConfigurationResponse
int __tds__SetZeroConfiguration(_tds__SetZeroConfiguration *tds__SetZeroConfiguration, _tds__SetZeroConfigurationResponse &tds__SetZeroConfigurationResponse);

class _tds__GetDNS { public:  };
class _tds__GetDNSResponse { public: tt__DNSInformation *DNSInformation 1; };
//gsoap tds service method-action: GetDNS http://www.onvif.org/ver10/device/wsdl/GetDNS
//gsoap tds service method-output-action: GetDNS http://www.onvif.org/ver10/device/wsdl/GetDNSResponse
int __tds__GetDNS(_tds__GetDNS *tds__GetDNS, _tds__GetDNSResponse &tds__GetDNSResponse);

class _tds__SetDNS { public: bool FromDHCP 1; std::vector<std::string> SearchDomain 0; std::vector<tt__IPAddress *> DNSManual 0; };
class _tds__SetDNSResponse { public:  };
//gsoap tds service method-action: SetDNS http://www.onvif.org/ver10/device/wsdl/SetDNS
//gsoap tds service method-output-action: SetDNS http://www.onvif.org/ver10/device/wsdl/SetDNSResponse
int __tds__SetDNS(_tds__SetDNS *tds__SetDNS, _tds__SetDNSResponse &tds__SetDNSResponse);

class _tds__GetNTP { public:  };
class _tds__GetNTPResponse { public: tt__NTPInformation *NTPInformation 1; };
//gsoap tds service method-action: GetNTP http://www.onvif.org/ver10/device/wsdl/GetNTP
//gsoap tds service method-output-action: GetNTP http://www.onvif.org/ver10/device/wsdl/GetNTPResponse
int __tds__GetNTP(_tds__GetNTP *tds__GetNTP, _tds__GetNTPResponse &tds__GetNTPResponse);

class _tds__SetNTP { public: bool FromDHCP 1; std::vector<tt__NetworkHost *> NTPManual 0; };
class _tds__SetNTPResponse { public:  };
//gsoap tds service method-action: SetNTP http://www.onvif.org/ver10/device/wsdl/SetNTP
//gsoap tds service method-output-action: SetNTP http://www.onvif.org/ver10/device/wsdl/SetNTPResponse
int __tds__SetNTP(_tds__SetNTP *tds__SetNTP, _tds__SetNTPResponse &tds__SetNTPResponse);

class _tds__GetDynamicDNS { public:  };
class _tds__GetDynamicDNSResponse { public: tt__DynamicDNSInformation *DynamicDNSInformation 1; };
//gsoap tds service method-action: GetDynamicDNS http://www.onvif.org/ver10/device/wsdl/GetDynamicDNS
//gsoap tds service method-output-action: GetDynamicDNS http://www.onvif.org/ver10/device/wsdl/GetDynamicDNSResponse
int __tds__GetDynamicDNS(_tds__GetDynamicDNS *tds__GetDynamicDNS, _tds__GetDynamicDNSResponse &tds__GetDynamicDNSResponse);

class _tds__SetDynamicDNS { public: enum tt__DynamicDNSType Type 1; std::string *Name 0; xsd__duration *TTL 0; };
class _tds__SetDynamicDNSResponse { public:  };
//gsoap tds service method-action: SetDynamicDNS http://www.onvif.org/ver10/device/wsdl/SetDynamicDNS
//gsoap tds service method-output-action: SetDynamicDNS http://www.onvif.org/ver10/device/wsdl/SetDynamicDNSResponse
int __tds__SetDynamicDNS(_tds__SetDynamicDNS *tds__SetDynamicDNS, _tds__SetDynamicDNSResponse &tds__SetDynamicDNSResponse);

class _tds__GetHostname { public:  };
class _tds__GetHostnameResponse { public: tt__HostnameInformation *HostnameInformation 1; };
//gsoap tds service method-action: GetHostname http://www.onvif.org/ver10/device/wsdl/GetHostname
//gsoap tds service method-output-action: GetHostname http://www.onvif.org/ver10/device/wsdl/GetHostnameResponse
int __tds__GetHostname(_tds__GetHostname *tds__GetHostname, _tds__GetHostnameResponse &tds__GetHostnameResponse);

class _tds__SetHostname { public: std::string *Name 1; };
class _tds__SetHostnameResponse { public:  };
//gsoap tds service method-action: SetHostname http://www.onvif.org/ver10/device/wsdl/SetHostname
//gsoap tds service method-output-action: SetHostname http://www.onvif.org/ver10/device/wsdl/SetHostnameResponse
int __tds__SetHostname(_tds__SetHostname *tds__SetHostname, _tds__SetHostnameResponse &tds__SetHostnameResponse);

class _tds__GetUsers { public:  };
class _tds__GetUsersResponse { public: std::vector<tt__User *> User 0; };
//gsoap tds service method-action: GetUsers http://www.onvif.org/ver10/device/wsdl/GetUsers
//gsoap tds service method-output-action: GetUsers http://www.onvif.org/ver10/device/wsdl/GetUsersResponse
int __tds__GetUsers(_tds__GetUsers *tds__GetUsers, _tds__GetUsersResponse &tds__GetUsersResponse);

class _tds__CreateUsers { public: std::vector<tt__User *> User 1; };
class _tds__CreateUsersResponse { public:  };
//gsoap tds service method-action: CreateUsers http://www.onvif.org/ver10/device/wsdl/CreateUsers
//gsoap tds service method-output-action: CreateUsers http://www.onvif.org/ver10/device/wsdl/CreateUsersResponse
int __tds__CreateUsers(_tds__CreateUsers *tds__CreateUsers, _tds__CreateUsersResponse &tds__CreateUsersResponse);

class _tds__DeleteUsers { public: std::vector<std::string> Username 1; };
class _tds__DeleteUsersResponse { public:  };
//gsoap tds service method-action: DeleteUsers http://www.onvif.org/ver10/device/wsdl/DeleteUsers
//gsoap tds service method-output-action: DeleteUsers http://www.onvif.org/ver10/device/wsdl/DeleteUsersResponse
int __tds__DeleteUsers(_tds__DeleteUsers *tds__DeleteUsers, _tds__DeleteUsersResponse &tds__DeleteUsersResponse);

class _tds__SetUser { public: std::vector<tt__User *> User 1; };
class _tds__SetUserResponse { public:  };
//gsoap tds service method-action: SetUser http://www.onvif.org/ver10/device/wsdl/SetUser
//gsoap tds service method-output-action: SetUser http://www.onvif.org/ver10/device/wsdl/SetUserResponse
int __tds__SetUser(_tds__SetUser *tds__SetUser, _tds__SetUserResponse &tds__SetUserResponse);

class _tds__GetRelayOutputs { public:  };
class _tds__GetRelayOutputsResponse { public: std::vector<tt__RelayOutput *> RelayOutputs 0; };
//gsoap tds service method-action: GetRelayOutputs http://www.onvif.org/ver10/device/wsdl/GetRelayOutputs
//gsoap tds service method-output-action: GetRelayOutputs http://www.onvif.org/ver10/device/wsdl/GetRelayOutputsResponse
int __tds__GetRelayOutputs(_tds__GetRelayOutputs *tds__GetRelayOutputs, _tds__GetRelayOutputsResponse &tds__GetRelayOutputsResponse);

class _tds__SetRelayOutputSettings { public: tt__ReferenceToken RelayOutputToken 1; tt__RelayOutputSettings *Properties 1; };
class _tds__SetRelayOutputSettingsResponse { public:  };
//gsoap tds service method-action: SetRelayOutputSettings http://www.onvif.org/ver10/device/wsdl/SetRelayOutputSettings
//gsoap tds service method-output-action: SetRelayOutputSettings http://www.onvif.org/ver10/device/wsdl/SetRelayOutputSettingsResponse
int __tds__SetRelayOutputSettings(_tds__SetRelayOutputSettings *tds__SetRelayOutputSettings, _tds__SetRelayOutputSettingsResponse &tds__SetRelayOutputSettingsResponse);

class _tds__SetRelayOutputState { public: tt__ReferenceToken RelayOutputToken 1; enum tt__RelayLogicalState LogicalState 1; };
class _tds__SetRelayOutputStateResponse { public:  };
//gsoap tds service method-action: SetRelayOutputState http://www.onvif.org/ver10/device/wsdl/SetRelayOutputState
//gsoap tds service method-output-action: SetRelayOutputState http://www.onvif.org/ver10/device/wsdl/SetRelayOutputStateResponse
int __tds__SetRelayOutputState(_tds__SetRelayOutputState *tds__SetRelayOutputState, _tds__SetRelayOutputStateResponse &tds__SetRelayOutputStateResponse);

class _tds__GetSystemLog { public: enum tt__SystemLogType LogType 1; };
class _tds__GetSystemLogResponse { public: tt__SystemLog *SystemLog 1; };
//gsoap tds service method-action: GetSystemLog http://www.onvif.org/ver10/device/wsdl/GetSystemLog
//gsoap tds service method-output-action: GetSystemLog http://www.onvif.org/ver10/device/wsdl/GetSystemLogResponse
int __tds__GetSystemLog(_tds__GetSystemLog *tds__GetSystemLog, _tds__GetSystemLogResponse &tds__GetSystemLogResponse);

class _tds__SystemReboot { public:  };
class _tds__SystemRebootResponse { public: std::string Message 1; };
//gsoap tds service method-action: SystemReboot http://www.onvif.org/ver10/device/wsdl/SystemReboot
//gsoap tds service method-output-action: SystemReboot http://www.onvif.org/ver10/device/wsdl/SystemRebootResponse
int __tds__SystemReboot(_tds__SystemReboot *tds__SystemReboot, _tds__SystemRebootResponse &tds__SystemRebootResponse);

class _tds__SetSystemFactoryDefault { public: enum tt__FactoryDefaultType FactoryDefault 1; };
class _tds__SetSystemFactoryDefaultResponse { public:  };
//gsoap tds service method-action: SetSystemFactoryDefault http://www.onvif.org/ver10/device/wsdl/SetSystemFactoryDefault
//gsoap tds service method-output-action: SetSystemFactoryDefault http://www.onvif.org/ver10/device/wsdl/SetSystemFactoryDefaultResponse
int __tds__SetSystemFactoryDefault(_tds__SetSystemFactoryDefault *tds__SetSystemFactoryDefault, _tds__SetSystemFactoryDefaultResponse &tds__SetSystemFactoryDefaultResponse);

class _tds__GetDiscoveryMode { public:  };
class _tds__GetDiscoveryModeResponse { public: enum tt__DiscoveryMode DiscoveryMode 1; };
//gsoap tds service method-action: GetDiscoveryMode http://www.onvif.org/ver10/device/wsdl/GetDiscoveryMode
//gsoap tds service method-output-action: GetDiscoveryMode http://www.onvif.org/ver10/device/wsdl/GetDiscoveryModeResponse
int __tds__GetDiscoveryMode(_tds__GetDiscoveryMode *tds__GetDiscoveryMode, _tds__GetDiscoveryModeResponse &tds__GetDiscoveryModeResponse);

class _tds__SetDiscoveryMode { public: enum tt__DiscoveryMode DiscoveryMode 1; };
class _tds__SetDiscoveryModeResponse { public:  };
//gsoap tds service method-action: SetDiscoveryMode http://www.onvif.org/ver10/device/wsdl/SetDiscoveryMode
//gsoap tds service method-output-action: SetDiscoveryMode http://www.onvif.org/ver10/device/wsdl/SetDiscoveryModeResponse
int __tds__SetDiscoveryMode(_tds__SetDiscoveryMode *tds__SetDiscoveryMode, _tds__SetDiscoveryModeResponse &tds__SetDiscoveryModeResponse);

class _tds__GetScopes { public:  };
class _tds__GetScopesResponse { public: std::vector<tt__Scope *> Scopes 1; };
//gsoap tds service method-action: GetScopes http://www.onvif.org/ver10/device/wsdl/GetScopes
//gsoap tds service method-output-action: GetScopes http://www.onvif.org/ver10/device/wsdl/GetScopesResponse
int __tds__GetScopes(_tds__GetScopes *tds__GetScopes, _tds__GetScopesResponse &tds__GetScopesResponse);

class _tds__SetScopes { public: std::vector<xsd__anyURI> Scopes 1; };
class _tds__SetScopesResponse { public:  };
//gsoap tds service method-action: SetScopes http://www.onvif.org/ver10/device/wsdl/SetScopes
//gsoap tds service method-output-action: SetScopes http://www.onvif.org/ver10/device/wsdl/SetScopesResponse
int __tds__SetScopes(_tds__SetScopes *tds__SetScopes, _tds__SetScopesResponse &tds__SetScopesResponse);

class _tds__AddScopes { public: std::vector<xsd__anyURI> ScopeItem 1; };
class _tds__AddScopesResponse { public:  };
//gsoap tds service method-action: AddScopes http://www.onvif.org/ver10/device/wsdl/AddScopes
//gsoap tds service method-output-action: AddScopes http://www.onvif.org/ver10/device/wsdl/AddScopesResponse
int __tds__AddScopes(_tds__AddScopes *tds__AddScopes, _tds__AddScopesResponse &tds__AddScopesResponse);

class _tds__RemoveScopes { public: std::vector<xsd__anyURI> ScopeItem 1; };
class _tds__RemoveScopesResponse { public: std::vector<xsd__anyURI> ScopeItem 0; };
//gsoap tds service method-action: RemoveScopes http://www.onvif.org/ver10/device/wsdl/RemoveScopes
//gsoap tds service method-output-action: RemoveScopes http://www.onvif.org/ver10/device/wsdl/RemoveScopesResponse
int __tds__RemoveScopes(_tds__RemoveScopes *tds__RemoveScopes, _tds__RemoveScopesResponse &tds__RemoveScopesResponse);

class _tds__UpgradeSystemFirmware { public:  };
class _tds__UpgradeSystemFirmwareResponse { public:  };
//gsoap tds service method-action: UpgradeSystemFirmware http://www.onvif.org/ver10/device/wsdl/UpgradeSystemFirmware
//gsoap tds service method-output-action: UpgradeSystemFirmware http://www.onvif.org/ver10/device/wsdl/UpgradeSystemFirmwareResponse
int __tds__UpgradeSystemFirmware(_tds__UpgradeSystemFirmware *tds__UpgradeSystemFirmware, _tds__UpgradeSystemFirmwareResponse &tds__UpgradeSystemFirmwareResponse);

class _tds__RestoreSystem { public:  };
class _tds__RestoreSystemResponse { public:  };
//gsoap tds service method-action: RestoreSystem http://www.onvif.org/ver10/device/wsdl/RestoreSystem
//gsoap tds service method-output-action: RestoreSystem http://www.onvif.org/ver10/device/wsdl/RestoreSystemResponse
int __tds__RestoreSystem(_tds__RestoreSystem *tds__RestoreSystem, _tds__RestoreSystemResponse &tds__RestoreSystemResponse);

class _tds__GetSystemBackup { public:  };
class _tds__GetSystemBackupResponse { public:  };
//gsoap tds service method-action: GetSystemBackup http://www.onvif.org/ver10/device/wsdl/GetSystemBackup
//gsoap tds service method-output-action: GetSystemBackup http://www.onvif.org/ver10/device/wsdl/GetSystemBackupResponse
int __tds__GetSystemBackup(_tds__GetSystemBackup *tds__GetSystemBackup, _tds__GetSystemBackupResponse &tds__GetSystemBackupResponse);

class _tds__GetSystemSupportInformation { public:  };
class _tds__GetSystemSupportInformationResponse { public:  };
//gsoap tds service method-action: GetSystemSupportInformation http://www.onvif.org/ver10/device/wsdl/GetSystemSupportInformation
//gsoap tds service method-output-action: GetSystemSupportInformation http://www.onvif.org/ver10/device/wsdl/GetSystemSupportInformationResponse
int __tds__GetSystemSupportInformation(_tds__GetSystemSupportInformation *tds__GetSystemSupportInformation, _tds__GetSystemSupportInformationResponse &tds__GetSystemSupportInformationResponse);

class _tds__GetRemoteDiscoveryMode { public:  };
class _tds__GetRemoteDiscoveryModeResponse { public:  };
//gsoap tds service method-action: GetRemoteDiscoveryMode http://www.onvif.org/ver10/device/wsdl/GetRemoteDiscoveryMode
//gsoap tds service method-output-action: GetRemoteDiscoveryMode http://www.onvif.org/ver10/device/wsdl/GetRemoteDiscoveryModeResponse
int __tds__GetRemoteDiscoveryMode(_tds__GetRemoteDiscoveryMode *tds__GetRemoteDiscoveryMode, _tds__GetRemoteDiscoveryModeResponse &tds__GetRemoteDiscoveryModeResponse);

class _tds__SetRemoteDiscoveryMode { public:  };
class _tds__SetRemoteDiscoveryModeResponse { public:  };
//gsoap tds service method-action: SetRemoteDiscoveryMode http://www.onvif.org/ver10/device/wsdl/SetRemoteDiscoveryMode
//gsoap tds service method-output-action: SetRemoteDiscoveryMode http://www.onvif.org/ver10/device/wsdl/SetRemoteDiscoveryModeResponse
int __tds__SetRemoteDiscoveryMode(_tds__SetRemoteDiscoveryMode *tds__SetRemoteDiscoveryMode, _tds__SetRemoteDiscoveryModeResponse &tds__SetRemoteDiscoveryModeResponse);

class _tds__GetDPAddresses { public:  };
class _tds__GetDPAddressesResponse { public:  };
//gsoap tds service method-action: GetDPAddresses http://www.onvif.org/ver10/device/wsdl/GetDPAddresses
//gsoap tds service method-output-action: GetDPAddresses http://www.onvif.org/ver10/device/wsdl/GetDPAddressesResponse
int __tds__GetDPAddresses(_tds__GetDPAddresses *tds__GetDPAddresses, _tds__GetDPAddressesResponse &tds__GetDPAddressesResponse);

class _tds__GetEndpointReference { public:  };
class _tds__GetEndpointReferenceResponse { public:  };
//gsoap tds service method-action: GetEndpointReference http://www.onvif.org/ver10/device/wsdl/GetEndpointReference
//gsoap tds service method-output-action: GetEndpointReference http://www.onvif.org/ver10/device/wsdl/GetEndpointReferenceResponse
int __tds__GetEndpointReference(_tds__GetEndpointReference *tds__GetEndpointReference, _tds__GetEndpointReferenceResponse &tds__GetEndpointReferenceResponse);

class _tds__GetRemoteUser { public:  };
class _tds__GetRemoteUserResponse { public:  };
//gsoap tds service method-action: GetRemoteUser http://www.onvif.org/ver10/device/wsdl/GetRemoteUser
//gsoap tds service method-output-action: GetRemoteUser http://www.onvif.org/ver10/device/wsdl/GetRemoteUserResponse
int __tds__GetRemoteUser(_tds__GetRemoteUser *tds__GetRemoteUser, _tds__GetRemoteUserResponse &tds__GetRemoteUserResponse);

class _tds__SetRemoteUser { public:  };
class _tds__SetRemoteUserResponse { public:  };
//gsoap tds service method-action: SetRemoteUser http://www.onvif.org/ver10/device/wsdl/SetRemoteUser
//gsoap tds service method-output-action: SetRemoteUser http://www.onvif.org/ver10/device/wsdl/SetRemoteUserResponse
int __tds__SetRemoteUser(_tds__SetRemoteUser *tds__SetRemoteUser, _tds__SetRemoteUserResponse &tds__SetRemoteUserResponse);

class _tds__SendAuxiliaryCommand { public:  };
class _tds__SendAuxiliaryCommandResponse { public:  };
//gsoap tds service method-action: SendAuxiliaryCommand http://www.onvif.org/ver10/device/wsdl/SendAuxiliaryCommand
//gsoap tds service method-output-action: SendAuxiliaryCommand http://www.onvif.org/ver10/device/wsdl/SendAuxiliaryCommandResponse
int __tds__SendAuxiliaryCommand(_tds__SendAuxiliaryCommand *tds__SendAuxiliaryCommand, _tds__SendAuxiliaryCommandResponse &tds__SendAuxiliaryCommandResponse);

class _tds__GetCACertificates { public:  };
class _tds__GetCACertificatesResponse { public:  };
//gsoap tds service method-action: GetCACertificates http://www.onvif.org/ver10/device/wsdl/GetCACertificates
//gsoap tds service method-output-action: GetCACertificates http://www.onvif.org/ver10/device/wsdl/GetCACertificatesResponse
int __tds__GetCACertificates(_tds__GetCACertificates *tds__GetCACertificates, _tds__GetCACertificatesResponse &tds__GetCACertificatesResponse);

class _tds__LoadCertificateWithPrivateKey { public:  };
class _tds__LoadCertificateWithPrivateKeyResponse { public:  };
//gsoap tds service method-action: LoadCertificateWithPrivateKey http://www.onvif.org/ver10/device/wsdl/LoadCertificateWithPrivateKey
//gsoap tds service method-output-action: LoadCertificateWithPrivateKey http://www.onvif.org/ver10/device/wsdl/LoadCertificateWithPrivateKeyResponse
int __tds__LoadCertificateWithPrivateKey(_tds__LoadCertificateWithPrivateKey *tds__LoadCertificateWithPrivateKey, _tds__LoadCertificateWithPrivateKeyResponse &tds__LoadCertificateWithPrivateKeyResponse);

class _tds__GetCertificateInformation { public:  };
class _tds__GetCertificateInformationResponse { public:  };
//gsoap tds service method-action: GetCertificateInformation http://www.onvif.org/ver10/device/wsdl/GetCertificateInformation
//gsoap tds service method-output-action: GetCertificateInformation http://www.onvif.org/ver10/device/wsdl/GetCertificateInformationResponse
int __tds__GetCertificateInformation(_tds__GetCertificateInformation *tds__GetCertificateInformation, _tds__GetCertificateInformationResponse &tds__GetCertificateInformationResponse);

class _tds__LoadCACertificates { public:  };
class _tds__LoadCACertificatesResponse { public:  };
//gsoap tds service method-action: LoadCACertificates http://www.onvif.org/ver10/device/wsdl/LoadCACertificates
//gsoap tds service method-output-action: LoadCACertificates http://www.onvif.org/ver10/device/wsdl/LoadCACertificatesResponse
int __tds__LoadCACertificates(_tds__LoadCACertificates *tds__LoadCACertificates, _tds__LoadCACertificatesResponse &tds__LoadCACertificatesResponse);

class _tds__CreateDot1XConfiguration { public:  };
class _tds__CreateDot1XConfigurationResponse { public:  };
//gsoap tds service method-action: CreateDot1XConfiguration http://www.onvif.org/ver10/device/wsdl/CreateDot1XConfiguration
//gsoap tds service method-output-action: CreateDot1XConfiguration http://www.onvif.org/ver10/device/wsdl/CreateDot1XConfigurationResponse
int __tds__CreateDot1XConfiguration(_tds__CreateDot1XConfiguration *tds__CreateDot1XConfiguration, _tds__CreateDot1XConfigurationResponse &tds__CreateDot1XConfigurationResponse);

class _tds__SetDot1XConfiguration { public:  };
class _tds__SetDot1XConfigurationResponse { public:  };
//gsoap tds service method-action: SetDot1XConfiguration http://www.onvif.org/ver10/device/wsdl/SetDot1XConfiguration
//gsoap tds service method-output-action: SetDot1XConfiguration http://www.onvif.org/ver10/device/wsdl/SetDot1XConfigurationResponse
int __tds__SetDot1XConfiguration(_tds__SetDot1XConfiguration *tds__SetDot1XConfiguration, _tds__SetDot1XConfigurationResponse &tds__SetDot1XConfigurationResponse);

class _tds__GetDot1XConfiguration { public:  };
class _tds__GetDot1XConfigurationResponse { public:  };
//gsoap tds service method-action: GetDot1XConfiguration http://www.onvif.org/ver10/device/wsdl/GetDot1XConfiguration
//gsoap tds service method-output-action: GetDot1XConfiguration http://www.onvif.org/ver10/device/wsdl/GetDot1XConfigurationResponse
int __tds__GetDot1XConfiguration(_tds__GetDot1XConfiguration *tds__GetDot1XConfiguration, _tds__GetDot1XConfigurationResponse &tds__GetDot1XConfigurationResponse);

class _tds__GetDot1XConfigurations { public:  };
class _tds__GetDot1XConfigurationsResponse { public:  };
//gsoap tds service method-action: GetDot1XConfigurations http://www.onvif.org/ver10/device/wsdl/GetDot1XConfigurations
//gsoap tds service method-output-action: GetDot1XConfigurations http://www.onvif.org/ver10/device/wsdl/GetDot1XConfigurationsResponse
int __tds__GetDot1XConfigurations(_tds__GetDot1XConfigurations *tds__GetDot1XConfigurations, _tds__GetDot1XConfigurationsResponse &tds__GetDot1XConfigurationsResponse);

class _tds__DeleteDot1XConfiguration { public:  };
class _tds__DeleteDot1XConfigurationResponse { public:  };
//gsoap tds service method-action: DeleteDot1XConfiguration http://www.onvif.org/ver10/device/wsdl/DeleteDot1XConfiguration
//gsoap tds service method-output-action: DeleteDot1XConfiguration http://www.onvif.org/ver10/device/wsdl/DeleteDot1XConfigurationResponse
int __tds__DeleteDot1XConfiguration(_tds__DeleteDot1XConfiguration *tds__DeleteDot1XConfiguration, _tds__DeleteDot1XConfigurationResponse &tds__DeleteDot1XConfigurationResponse);

class _tds__GetDot11Capabilities { public:  };
class _tds__GetDot11CapabilitiesResponse { public:  };
//gsoap tds service method-action: GetDot11Capabilities http://www.onvif.org/ver10/device/wsdl/GetDot11Capabilities
//gsoap tds service method-output-action: GetDot11Capabilities http://www.onvif.org/ver10/device/wsdl/GetDot11CapabilitiesResponse
int __tds__GetDot11Capabilities(_tds__GetDot11Capabilities *tds__GetDot11Capabilities, _tds__GetDot11CapabilitiesResponse &tds__GetDot11CapabilitiesResponse);

class _tds__GetDot11Status { public:  };
class _tds__GetDot11StatusResponse { public:  };
//gsoap tds service method-action: GetDot11Status http://www.onvif.org/ver10/device/wsdl/GetDot11Status
//gsoap tds service method-output-action: GetDot11Status http://www.onvif.org/ver10/device/wsdl/GetDot11StatusResponse
int __tds__GetDot11Status(_tds__GetDot11Status *tds__GetDot11Status, _tds__GetDot11StatusResponse &tds__GetDot11StatusResponse);

class _tds__ScanAvailableDot11Networks { public:  };
class _tds__ScanAvailableDot11NetworksResponse { public:  };
//gsoap tds service method-action: ScanAvailableDot11Networks http://www.onvif.org/ver10/device/wsdl/ScanAvailableDot11Networks
//gsoap tds service method-output-action: ScanAvailableDot11Networks http://www.onvif.org/ver10/device/wsdl/ScanAvailableDot11NetworksResponse
int __tds__ScanAvailableDot11Networks(_tds__ScanAvailableDot11Networks *tds__ScanAvailableDot11Networks, _tds__ScanAvailableDot11NetworksResponse &tds__ScanAvailableDot11NetworksResponse);

class _tds__GetSystemUris { public:  };
class _tds__GetSystemUrisResponse { public:  };
//gsoap tds service method-action: GetSystemUris http://www.onvif.org/ver10/device/wsdl/GetSystemUris
//gsoap tds service method-output-action: GetSystemUris http://www.onvif.org/ver10/device/wsdl/GetSystemUrisResponse
int __tds__GetSystemUris(_tds__GetSystemUris *tds__GetSystemUris, _tds__GetSystemUrisResponse &tds__GetSystemUrisResponse);

class _tds__StartSystemRestore { public:  };
class _tds__StartSystemRestoreResponse { public:  };
//gsoap tds service method-action: StartSystemRestore http://www.onvif.org/ver10/device/wsdl/StartSystemRestore
//gsoap tds service method-output-action: StartSystemRestore http://www.onvif.org/ver10/device/wsdl/StartSystemRestoreResponse
int __tds__StartSystemRestore(_tds__StartSystemRestore *tds__StartSystemRestore, _tds__StartSystemRestoreResponse &tds__StartSystemRestoreResponse);

class _tds__SetClientCertificateMode { public:  };
class _tds__SetClientCertificateModeResponse { public:  };
//gsoap tds service method-action: SetClientCertificateMode http://www.onvif.org/ver10/device/wsdl/SetClientCertificateMode
//gsoap tds service method-output-action: SetClientCertificateMode http://www.onvif.org/ver10/device/wsdl/SetClientCertificateModeResponse
int __tds__SetClientCertificateMode(_tds__SetClientCertificateMode *tds__SetClientCertificateMode, _tds__SetClientCertificateModeResponse &tds__SetClientCertificateModeResponse);

class _tds__GetClientCertificateMode { public:  };
class _tds__GetClientCertificateModeResponse { public:  };
//gsoap tds service method-action: GetClientCertificateMode http://www.onvif.org/ver10/device/wsdl/GetClientCertificateMode
//gsoap tds service method-output-action: GetClientCertificateMode http://www.onvif.org/ver10/device/wsdl/GetClientCertificateModeResponse
int __tds__GetClientCertificateMode(_tds__GetClientCertificateMode *tds__GetClientCertificateMode, _tds__GetClientCertificateModeResponse &tds__GetClientCertificateModeResponse);

class _tds__LoadCertificates { public:  };
class _tds__LoadCertificatesResponse { public:  };
//gsoap tds service method-action: LoadCertificates http://www.onvif.org/ver10/device/wsdl/LoadCertificates
//gsoap tds service method-output-action: LoadCertificates http://www.onvif.org/ver10/device/wsdl/LoadCertificatesResponse
int __tds__LoadCertificates(_tds__LoadCertificates *tds__LoadCertificates, _tds__LoadCertificatesResponse &tds__LoadCertificatesResponse);

class _tds__GetPkcs10Request { public:  };
class _tds__GetPkcs10RequestResponse { public:  };
//gsoap tds service method-action: GetPkcs10Request http://www.onvif.org/ver10/device/wsdl/GetPkcs10Request
//gsoap tds service method-output-action: GetPkcs10Request http://www.onvif.org/ver10/device/wsdl/GetPkcs10RequestResponse
int __tds__GetPkcs10Request(_tds__GetPkcs10Request *tds__GetPkcs10Request, _tds__GetPkcs10RequestResponse &tds__GetPkcs10RequestResponse);

class _tds__DeleteCertificates { public:  };
class _tds__DeleteCertificatesResponse { public:  };
//gsoap tds service method-action: DeleteCertificates http://www.onvif.org/ver10/device/wsdl/DeleteCertificates
//gsoap tds service method-output-action: DeleteCertificates http://www.onvif.org/ver10/device/wsdl/DeleteCertificatesResponse
int __tds__DeleteCertificates(_tds__DeleteCertificates *tds__DeleteCertificates, _tds__DeleteCertificatesResponse &tds__DeleteCertificatesResponse);

class _tds__SetCertificatesStatus { public:  };
class _tds__SetCertificatesStatusResponse { public:  };
//gsoap tds service method-action: SetCertificatesStatus http://www.onvif.org/ver10/device/wsdl/SetCertificatesStatus
//gsoap tds service method-output-action: SetCertificatesStatus http://www.onvif.org/ver10/device/wsdl/SetCertificatesStatusResponse
int __tds__SetCertificatesStatus(_tds__SetCertificatesStatus *tds__SetCertificatesStatus, _tds__SetCertificatesStatusResponse &tds__SetCertificatesStatusResponse);

class _tds__GetCertificatesStatus { public:  };
class _tds__GetCertificatesStatusResponse { public:  };
//gsoap tds service method-action: GetCertificatesStatus http://www.onvif.org/ver10/device/wsdl/GetCertificatesStatus
//gsoap tds service method-output-action: GetCertificatesStatus http://www.onvif.org/ver10/device/wsdl/GetCertificatesStatusResponse
int __tds__GetCertificatesStatus(_tds__GetCertificatesStatus *tds__GetCertificatesStatus, _tds__GetCertificatesStatusResponse &tds__GetCertificatesStatusResponse);

class _tds__GetCertificates { public:  };
class _tds__GetCertificatesResponse { public:  };
//gsoap tds service method-action: GetCertificates http://www.onvif.org/ver10/device/wsdl/GetCertificates
//gsoap tds service method-output-action: GetCertificates http://www.onvif.org/ver10/device/wsdl/GetCertificatesResponse
int __tds__GetCertificates(_tds__GetCertificates *tds__GetCertificates, _tds__GetCertificatesResponse &tds__GetCertificatesResponse);

class _tds__CreateCertificate { public:  };
class _tds__CreateCertificateResponse { public:  };
//gsoap tds service method-action: CreateCertificate http://www.onvif.org/ver10/device/wsdl/CreateCertificate
//gsoap tds service method-output-action: CreateCertificate http://www.onvif.org/ver10/device/wsdl/CreateCertificateResponse
int __tds__CreateCertificate(_tds__CreateCertificate *tds__CreateCertificate, _tds__CreateCertificateResponse &tds__CreateCertificateResponse);

class _tds__SetAccessPolicy { public:  };
class _tds__SetAccessPolicyResponse { public:  };
//gsoap tds service method-action: SetAccessPolicy http://www.onvif.org/ver10/device/wsdl/SetAccessPolicy
//gsoap tds service method-output-action: SetAccessPolicy http://www.onvif.org/ver10/device/wsdl/SetAccessPolicyResponse
int __tds__SetAccessPolicy(_tds__SetAccessPolicy *tds__SetAccessPolicy, _tds__SetAccessPolicyResponse &tds__SetAccessPolicyResponse);

class _tds__GetAccessPolicy { public:  };
class _tds__GetAccessPolicyResponse { public:  };
//gsoap tds service method-action: GetAccessPolicy http://www.onvif.org/ver10/device/wsdl/GetAccessPolicy
//gsoap tds service method-output-action: GetAccessPolicy http://www.onvif.org/ver10/device/wsdl/GetAccessPolicyResponse
int __tds__GetAccessPolicy(_tds__GetAccessPolicy *tds__GetAccessPolicy, _tds__GetAccessPolicyResponse &tds__GetAccessPolicyResponse);

class _tds__RemoveIPAddressFilter { public:  };
class _tds__RemoveIPAddressFilterResponse { public:  };
//gsoap tds service method-action: RemoveIPAddressFilter http://www.onvif.org/ver10/device/wsdl/RemoveIPAddressFilter
//gsoap tds service method-output-action: RemoveIPAddressFilter http://www.onvif.org/ver10/device/wsdl/RemoveIPAddressFilterResponse
int __tds__RemoveIPAddressFilter(_tds__RemoveIPAddressFilter *tds__RemoveIPAddressFilter, _tds__RemoveIPAddressFilterResponse &tds__RemoveIPAddressFilterResponse);

class _tds__AddIPAddressFilter { public:  };
class _tds__AddIPAddressFilterResponse { public:  };
//gsoap tds service method-action: AddIPAddressFilter http://www.onvif.org/ver10/device/wsdl/AddIPAddressFilter
//gsoap tds service method-output-action: AddIPAddressFilter http://www.onvif.org/ver10/device/wsdl/AddIPAddressFilterResponse
int __tds__AddIPAddressFilter(_tds__AddIPAddressFilter *tds__AddIPAddressFilter, _tds__AddIPAddressFilterResponse &tds__AddIPAddressFilterResponse);

class _tds__SetIPAddressFilter { public:  };
class _tds__SetIPAddressFilterResponse { public:  };
//gsoap tds service method-action: SetIPAddressFilter http://www.onvif.org/ver10/device/wsdl/SetIPAddressFilter
//gsoap tds service method-output-action: SetIPAddressFilter http://www.onvif.org/ver10/device/wsdl/SetIPAddressFilterResponse
int __tds__SetIPAddressFilter(_tds__SetIPAddressFilter *tds__SetIPAddressFilter, _tds__SetIPAddressFilterResponse &tds__SetIPAddressFilterResponse);

class _tds__GetIPAddressFilter { public:  };
class _tds__GetIPAddressFilterResponse { public:  };
//gsoap tds service method-action: GetIPAddressFilter http://www.onvif.org/ver10/device/wsdl/GetIPAddressFilter
//gsoap tds service method-output-action: GetIPAddressFilter http://www.onvif.org/ver10/device/wsdl/GetIPAddressFilterResponse
int __tds__GetIPAddressFilter(_tds__GetIPAddressFilter *tds__GetIPAddressFilter, _tds__GetIPAddressFilterResponse &tds__GetIPAddressFilterResponse);

class _tds__SetDPAddresses { public:  };
class _tds__SetDPAddressesResponse { public:  };
//gsoap tds service method-action: SetDPAddresses http://www.onvif.org/ver10/device/wsdl/SetDPAddresses
//gsoap tds service method-output-action: SetDPAddresses http://www.onvif.org/ver10/device/wsdl/SetDPAddressesResponse
int __tds__SetDPAddresses(_tds__SetDPAddresses *tds__SetDPAddresses, _tds__SetDPAddressesResponse &tds__SetDPAddressesResponse);

class _tds__SetHostnameFromDHCP { public:  };
class _tds__SetHostnameFromDHCPResponse { public:  };
//gsoap tds service method-action: SetHostnameFromDHCP http://www.onvif.org/ver10/device/wsdl/SetHostnameFromDHCP
//gsoap tds service method-output-action: SetHostnameFromDHCP http://www.onvif.org/ver10/device/wsdl/SetHostnameFromDHCPResponse
int __tds__SetHostnameFromDHCP(_tds__SetHostnameFromDHCP *tds__SetHostnameFromDHCP, _tds__SetHostnameFromDHCPResponse &tds__SetHostnameFromDHCPResponse);

class _tds__StartFirmwareUpgrade { public:  };
class _tds__StartFirmwareUpgradeResponse { public:  };
//gsoap tds service method-action: StartFirmwareUpgrade http://www.onvif.org/ver10/device/wsdl/StartFirmwareUpgrade
//gsoap tds service method-output-action: StartFirmwareUpgrade http://www.onvif.org/ver10/device/wsdl/StartFirmwareUpgradeResponse
int __tds__StartFirmwareUpgrade(_tds__StartFirmwareUpgrade *tds__StartFirmwareUpgrade, _tds__StartFirmwareUpgradeResponse &tds__StartFirmwareUpgradeResponse);
