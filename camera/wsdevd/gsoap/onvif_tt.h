// Common ONVIF schema types (tt) that the device service uses.
typedef std::string xsd__anyURI;
// A duration stays in its XML text form, such as PT5S for five seconds, so code that needs a
// number has to parse it.
typedef std::string xsd__duration;
typedef std::string tt__ReferenceToken;
typedef std::string tt__Name;
typedef std::string tt__IPv4Address;

// The gSOAP tools take the part after the last double underscore as the XML value, so the second
// constant here travels as NTP.
enum tt__SetDateTimeType { tt__SetDateTimeType__Manual, tt__SetDateTimeType__NTP };
// The numbers here run from the highest right down, while the user store counts up to 3 for an
// administrator. Convert with level_of and the switch in GetUsers, never with a cast.
enum tt__UserLevel { tt__UserLevel__Administrator, tt__UserLevel__Operator, tt__UserLevel__User, tt__UserLevel__Anonymous, tt__UserLevel__Extended };
// The order matters: GetCapabilities uses these values as indexes into a seven-entry array and
// tests entries 2 to 6, Device to PTZ, by number. A value added or moved here needs a matching
// change there.
enum tt__CapabilityCategory { tt__CapabilityCategory__All, tt__CapabilityCategory__Analytics, tt__CapabilityCategory__Device, tt__CapabilityCategory__Events, tt__CapabilityCategory__Imaging, tt__CapabilityCategory__Media, tt__CapabilityCategory__PTZ };
enum tt__IPType { tt__IPType__IPv4, tt__IPType__IPv6 };
enum tt__NetworkHostType { tt__NetworkHostType__IPv4, tt__NetworkHostType__IPv6, tt__NetworkHostType__DNS };
enum tt__NetworkProtocolType { tt__NetworkProtocolType__HTTP, tt__NetworkProtocolType__HTTPS, tt__NetworkProtocolType__RTSP };
enum tt__DynamicDNSType { tt__DynamicDNSType__NoUpdate, tt__DynamicDNSType__ClientUpdates, tt__DynamicDNSType__ServerUpdates };
enum tt__DiscoveryMode { tt__DiscoveryMode__Discoverable, tt__DiscoveryMode__NonDiscoverable };
enum tt__ScopeDefinition { tt__ScopeDefinition__Fixed, tt__ScopeDefinition__Configurable };
enum tt__RelayMode { tt__RelayMode__Monostable, tt__RelayMode__Bistable };
enum tt__RelayIdleState { tt__RelayIdleState__closed, tt__RelayIdleState__open };
enum tt__RelayLogicalState { tt__RelayLogicalState__active, tt__RelayLogicalState__inactive };
enum tt__SystemLogType { tt__SystemLogType__System, tt__SystemLogType__Access };
enum tt__FactoryDefaultType { tt__FactoryDefaultType__Hard, tt__FactoryDefaultType__Soft };

// In this gSOAP syntax the number after a member is its minimum occurrence: 1 marks a required
// element, 0 an optional one. The types carry no ranges, so SetSystemDateAndTime checks year,
// month and day itself.
class tt__Date { public: int Year 1; int Month 1; int Day 1; };
class tt__Time { public: int Hour 1; int Minute 1; int Second 1; };
// Both parts are required by the schema yet held by pointer, so a handler still has to test them
// for null before reading a request.
class tt__DateTime { public: tt__Time *Time 1; tt__Date *Date 1; };
class tt__TimeZone { public: std::string TZ 1; };
class tt__SystemDateTime {
 public:
  enum tt__SetDateTimeType DateTimeType 1;
  bool DaylightSavings 1;
  tt__TimeZone *TimeZone 0;
  // GetSystemDateAndTime fills both this and the local time below; a null pointer would leave the
  // element out of the reply.
  tt__DateTime *UTCDateTime 0;
  tt__DateTime *LocalDateTime 0;
};

class tt__User {
 public:
  std::string Username 1;
  // Null means that no password element was present. GetUsers leaves it null, so replies carry no
  // passwords, while CreateUsers and SetUser refuse a user without one.
  std::string *Password 0;
  enum tt__UserLevel UserLevel 1;
};

class tt__Scope { public: enum tt__ScopeDefinition ScopeDef 1; xsd__anyURI ScopeItem 1; };

// Type says which of the two optional addresses applies; nothing in the class ties them together,
// so whoever fills it must keep them in step.
class tt__IPAddress { public: enum tt__IPType Type 1; tt__IPv4Address *IPv4Address 0; std::string *IPv6Address 0; };
class tt__NetworkHost { public: enum tt__NetworkHostType Type 1; tt__IPv4Address *IPv4Address 0; std::string *IPv6Address 0; std::string *DNSname 0; };
// The mask is given as a count of leading one bits: 24 stands for 255.255.255.0.
class tt__PrefixedIPv4Address { public: tt__IPv4Address Address 1; int PrefixLength 1; };
class tt__IPv4Configuration {
 public:
  // A vector gives a repeated element, and with minimum 0 an empty one is valid and writes
  // nothing.
  std::vector<tt__PrefixedIPv4Address *> Manual 0;
  tt__PrefixedIPv4Address *LinkLocal 0;
  tt__PrefixedIPv4Address *FromDHCP 0;
  bool DHCP 1;
};
class tt__IPv4NetworkInterface { public: bool Enabled 1; tt__IPv4Configuration *Config 1; };
class tt__NetworkInterfaceInfo { public: std::string *Name 0; std::string HwAddress 1; int *MTU 0; };
class tt__NetworkInterface {
 public:
  tt__NetworkInterfaceInfo *Info 0;
  tt__IPv4NetworkInterface *IPv4 0;
  // The at sign makes the member an XML attribute of the interface element instead of a child
  // element.
  @tt__ReferenceToken token 1;
  @bool Enabled 1;
};
class tt__IPv4NetworkInterfaceSetConfiguration {
 public:
  // A pointer to bool keeps three cases apart: null for not sent, and true or false for an
  // explicit value. Test for null before reading it, or an omitted setting would be taken for a
  // change.
  bool *Enabled 0;
  std::vector<tt__PrefixedIPv4Address *> Manual 0;
  bool *DHCP 0;
};
class tt__NetworkInterfaceSetConfiguration {
 public:
  bool *Enabled 0;
  int *MTU 0;
  tt__IPv4NetworkInterfaceSetConfiguration *IPv4 0;
};
// Port is a list because one protocol may listen on several ports.
class tt__NetworkProtocol { public: enum tt__NetworkProtocolType Name 1; bool Enabled 1; std::vector<int> Port 1; };
class tt__NetworkGateway { public: std::vector<tt__IPv4Address> IPv4Address 0; std::vector<std::string> IPv6Address 0; };
class tt__DNSInformation {
 public:
  bool FromDHCP 1;
  std::vector<std::string> SearchDomain 0;
  std::vector<tt__IPAddress *> DNSFromDHCP 0;
  std::vector<tt__IPAddress *> DNSManual 0;
};
class tt__NTPInformation {
 public:
  bool FromDHCP 1;
  std::vector<tt__NetworkHost *> NTPFromDHCP 0;
  std::vector<tt__NetworkHost *> NTPManual 0;
};
class tt__HostnameInformation { public: bool FromDHCP 1; std::string *Name 0; };
class tt__DynamicDNSInformation { public: enum tt__DynamicDNSType Type 1; std::string *Name 0; xsd__duration *TTL 0; };
class tt__NetworkZeroConfiguration {
 public:
  tt__ReferenceToken InterfaceToken 1;
  bool Enabled 1;
  std::vector<tt__IPv4Address> Addresses 0;
};
class tt__RelayOutputSettings { public: enum tt__RelayMode Mode 1; xsd__duration DelayTime 1; enum tt__RelayIdleState IdleState 1; };
class tt__RelayOutput { public: tt__RelayOutputSettings *Properties 1; @tt__ReferenceToken token 1; };
class tt__SystemLog { public: std::string *String 0; };
class tt__OnvifVersion { public: int Major 1; int Minor 1; };

// GetCapabilities
class tt__NetworkCapabilities { public: bool *IPFilter 0; bool *ZeroConfiguration 0; bool *IPVersion6 0; bool *DynDNS 0; };
class tt__SystemCapabilities {
 public:
  // Plain bools are required, so each is written to the reply even when false, unlike the optional
  // pointers of the network capabilities.
  bool DiscoveryResolve 1; bool DiscoveryBye 1; bool RemoteDiscovery 1; bool SystemBackup 1;
  bool SystemLogging 1; bool FirmwareUpgrade 1;
  std::vector<tt__OnvifVersion *> SupportedVersions 1;
};
class tt__IOCapabilities { public: int *InputConnectors 0; int *RelayOutputs 0; };
class tt__SecurityCapabilities {
 public:
  // _x002e is the gSOAP escape for a dot, which a C++ name cannot hold: TLS1_x002e1 becomes TLS1.1
  // in the XML, and X_x002e509Token becomes X.509Token.
  bool TLS1_x002e1 1; bool TLS1_x002e2 1; bool OnboardKeyGeneration 1; bool AccessPolicyConfig 1;
  bool X_x002e509Token 1; bool SAMLToken 1; bool KerberosToken 1; bool RELToken 1;
};
class tt__DeviceCapabilities {
 public:
  xsd__anyURI XAddr 1;
  tt__NetworkCapabilities *Network 0;
  tt__SystemCapabilities *System 0;
  tt__IOCapabilities *IO 0;
  tt__SecurityCapabilities *Security 0;
};
class tt__EventCapabilities {
 public:
  xsd__anyURI XAddr 1;
  bool WSSubscriptionPolicySupport 1; bool WSPullPointSupport 1; bool WSPausableSubscriptionManagerInterfaceSupport 1;
};
class tt__ImagingCapabilities { public: xsd__anyURI XAddr 1; };
// _USCORE stands for a real underscore, since gSOAP turns a lone one into a hyphen; RTP_USCORETCP
// is written as RTP_TCP.
class tt__RealTimeStreamingCapabilities { public: bool *RTPMulticast 0; bool *RTP_USCORETCP 0; bool *RTP_USCORERTSP_USCORETCP 0; };
class tt__ProfileCapabilities { public: int MaximumNumberOfProfiles 1; };
class tt__MediaCapabilitiesExtension { public: tt__ProfileCapabilities *ProfileCapabilities 1; };
class tt__MediaCapabilities {
 public:
  xsd__anyURI XAddr 1;
  tt__RealTimeStreamingCapabilities *StreamingCapabilities 1;
  tt__MediaCapabilitiesExtension *Extension 0;
};
class tt__PTZCapabilities { public: xsd__anyURI XAddr 1; };
class tt__DeviceIOCapabilities {
 public:
  xsd__anyURI XAddr 1; int VideoSources 1; int VideoOutputs 1; int AudioSources 1; int AudioOutputs 1; int RelayOutputs 1;
};
class tt__CapabilitiesExtension { public: tt__DeviceIOCapabilities *DeviceIO 0; };
class tt__Capabilities {
 public:
  // Each section is optional: GetCapabilities allocates the ones asked for, and a null pointer
  // keeps the others out of the reply.
  tt__DeviceCapabilities *Device 0;
  tt__EventCapabilities *Events 0;
  tt__ImagingCapabilities *Imaging 0;
  tt__MediaCapabilities *Media 0;
  tt__PTZCapabilities *PTZ 0;
  tt__CapabilitiesExtension *Extension 0;
};
