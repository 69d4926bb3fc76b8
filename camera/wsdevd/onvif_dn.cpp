// The SOAP forms of the discovery messages: answered without action.
#include <cstdio>

#include "wsdevd.h"

#define DN_NOT_IMPLEMENTED(binding, op)                                          \
  int __##binding##__##op(struct soap*, _d__##op*, _dn__##op##Response&) {       \
    std::fprintf(stderr, "%s is not implemented yet\n", "__" #binding "__" #op); \
    return SOAP_OK;                                                              \
  }
DN_NOT_IMPLEMENTED(dn1, Hello)
DN_NOT_IMPLEMENTED(dn1, Bye)
DN_NOT_IMPLEMENTED(dn2, Probe)
