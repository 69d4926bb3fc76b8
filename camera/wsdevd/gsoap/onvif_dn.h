// Remote discovery (dn1) and discovery lookup (dn2): the SOAP forms of
// Hello, Bye and Probe at the service address. The camera's discovery runs
// on UDP (onvif_wsd.cpp); these are answered without action and their
// contents are not read. The requests are the WS-Discovery elements (d:),
// the answers the network service's own (dn:).
//gsoap dn1 service name: RemoteDiscoveryBinding
//gsoap dn1 service type: RemoteDiscoveryPort
//gsoap dn1 service namespace: http://www.onvif.org/ver10/network/wsdl/RemoteDiscoveryBinding
//gsoap dn1 service protocol: SOAP1.2
//gsoap dn1 service style: document
//gsoap dn1 service encoding: literal
//gsoap dn2 service name: DiscoveryLookupBinding
//gsoap dn2 service type: DiscoveryLookupPort
//gsoap dn2 service namespace: http://www.onvif.org/ver10/network/wsdl/DiscoveryLookupBinding
//gsoap dn2 service protocol: SOAP1.2
//gsoap dn2 service style: document
//gsoap dn2 service encoding: literal
//gsoap dn schema elementForm: qualified
//gsoap d schema namespace: http://schemas.xmlsoap.org/ws/2005/04/discovery
//gsoap d schema elementForm: qualified
//gsoap d schema attributeForm: unqualified
//gsoap dn schema attributeForm: unqualified

class _d__Hello { public: _XML __any; };
class _dn__HelloResponse { public: };
//gsoap dn1 service method-action: Hello http://www.onvif.org/ver10/network/wsdl/Hello
//gsoap dn1 service method-output-action: Hello http://www.onvif.org/ver10/network/wsdl/HelloResponse
int __dn1__Hello(_d__Hello *d__Hello, _dn__HelloResponse &dn__HelloResponse);

class _d__Bye { public: _XML __any; };
class _dn__ByeResponse { public: };
//gsoap dn1 service method-action: Bye http://www.onvif.org/ver10/network/wsdl/Bye
//gsoap dn1 service method-output-action: Bye http://www.onvif.org/ver10/network/wsdl/ByeResponse
int __dn1__Bye(_d__Bye *d__Bye, _dn__ByeResponse &dn__ByeResponse);

class _d__Probe { public: _XML __any; };
class _dn__ProbeResponse { public: };
//gsoap dn2 service method-action: Probe http://www.onvif.org/ver10/network/wsdl/Probe
//gsoap dn2 service method-output-action: Probe http://www.onvif.org/ver10/network/wsdl/ProbeResponse
int __dn2__Probe(_d__Probe *d__Probe, _dn__ProbeResponse &dn__ProbeResponse);
