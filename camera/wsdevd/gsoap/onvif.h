// Interface header of wsdevd's SOAP services, read by soapcpp2 at build time
// (-2 -S -L -x). Namespaces, the WS-Security and WS-Addressing headers, and
// the services, one file each.
#import "wsse.h"
#import "wsa5.h"

//gsoap tt schema namespace: http://www.onvif.org/ver10/schema
//gsoap tt schema elementForm: qualified
//gsoap tt schema attributeForm: unqualified
//gsoap ter schema namespace: http://www.onvif.org/ver10/error
//gsoap dn schema namespace: http://www.onvif.org/ver10/network/wsdl
//gsoap tev schema namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap timg schema namespace: http://www.onvif.org/ver20/imaging/wsdl
//gsoap trt schema namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap tptz schema namespace: http://www.onvif.org/ver20/ptz/wsdl

#import "onvif_tt.h"
#import "onvif_tds.h"
#import "onvif_tptz.h"
#import "onvif_timg.h"
#import "onvif_trt.h"
#import "onvif_tev.h"
#import "onvif_dn.h"
