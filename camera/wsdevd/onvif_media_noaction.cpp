// Media operations for what the camera does not have: audio outputs and
// decoders, and video analytics. Reads answer empty (the analytics list after
// the guest check), audio-output reads the AudioOutputNotSupported fault, and
// setters the Receiver fault after their access check, never a success that
// changed nothing.
#include "wsdevd.h"

// Answers each request with one fixed outcome. All request and response parameters are unnamed, so
// no handler here reads a request, fills a response or touches shared settings, and a null request
// cannot matter. The return value alone decides the reply: SOAP_OK lets gSOAP serialize the
// response as it was constructed, and a non-zero value makes it send a fault. The setters run
// gsAPI_Access first and reach gsAPI_NotSupported only when that returned 0.
int __trt__GetAudioDecoderConfigurations(struct soap* soap, _trt__GetAudioDecoderConfigurations*,
                                         _trt__GetAudioDecoderConfigurationsResponse&) {
  (void)soap;
  return SOAP_OK;
}

int __trt__GetVideoAnalyticsConfiguration(struct soap* soap, _trt__GetVideoAnalyticsConfiguration*,
                                          _trt__GetVideoAnalyticsConfigurationResponse&) {
  (void)soap;
  // The response keeps its default state, so the client receives a valid reply that names no
  // configuration. Nothing in this function looks at which configuration token was asked for.
  return SOAP_OK;
}

int __trt__GetAudioDecoderConfiguration(struct soap* soap, _trt__GetAudioDecoderConfiguration*,
                                        _trt__GetAudioDecoderConfigurationResponse&) {
  (void)soap;
  // Success with an untouched response, whatever token the request carries. A decoder token is
  // never looked up, so an unknown one gets no separate fault.
  return SOAP_OK;
}

int __trt__GetCompatibleVideoAnalyticsConfigurations(struct soap* soap,
                                                     _trt__GetCompatibleVideoAnalyticsConfigurations*,
                                                     _trt__GetCompatibleVideoAnalyticsConfigurationsResponse&) {
  (void)soap;
  // The compatible list stays empty for any profile token, which tells a client that there is
  // nothing it could pass to AddVideoAnalyticsConfiguration.
  return SOAP_OK;
}

int __trt__GetCompatibleAudioOutputConfigurations(struct soap* soap, _trt__GetCompatibleAudioOutputConfigurations*,
                                                  _trt__GetCompatibleAudioOutputConfigurationsResponse&) {
  (void)soap;
  // Answers with an empty list, unlike the four audio-output reads further down, which return a
  // fault. A client probing a profile for compatible outputs therefore gets a normal reply.
  return SOAP_OK;
}

int __trt__GetCompatibleAudioDecoderConfigurations(struct soap* soap, _trt__GetCompatibleAudioDecoderConfigurations*,
                                                   _trt__GetCompatibleAudioDecoderConfigurationsResponse&) {
  (void)soap;
  return SOAP_OK;
}

int __trt__GetAudioDecoderConfigurationOptions(struct soap* soap, _trt__GetAudioDecoderConfigurationOptions*,
                                               _trt__GetAudioDecoderConfigurationOptionsResponse&) {
  (void)soap;
  // No options are filled in, so the reply offers no encodings, bitrates or sample rates for a
  // decoder.
  return SOAP_OK;
}

int __trt__GetVideoAnalyticsConfigurations(struct soap* soap, _trt__GetVideoAnalyticsConfigurations*,
                                           _trt__GetVideoAnalyticsConfigurationsResponse&) {
  // The access result is the whole answer: 0 equals SOAP_OK and sends the empty list, while a
  // non-zero value goes back to gSOAP as the refusal. Add any list filling after a check that
  // returns early, not after this line.
  return gsAPI_Access(soap, ACCESS_GUEST);
}

int __trt__GetAudioOutputConfigurationOptions(struct soap* soap, _trt__GetAudioOutputConfigurationOptions*,
                                              _trt__GetAudioOutputConfigurationOptionsResponse&) {
  // The two codes run from the general one to the specific one, and the text is the reason shown
  // to the client. The other three audio-output reads that fault use the same strings, so change
  // all four together to keep their replies alike.
  return gsAPI_SetFault(soap, "ter:ActionNotSupported", "ter:AudioOutputNotSupported",
                        "Audio or Audio Outputs are not supported by the device", "");
}

int __trt__GetAudioOutputConfiguration(struct soap* soap, _trt__GetAudioOutputConfiguration*,
                                       _trt__GetAudioOutputConfigurationResponse&) {
  return gsAPI_SetFault(soap, "ter:ActionNotSupported", "ter:AudioOutputNotSupported",
                        "Audio or Audio Outputs are not supported by the device", "");
}

int __trt__GetAudioOutputConfigurations(struct soap* soap, _trt__GetAudioOutputConfigurations*,
                                        _trt__GetAudioOutputConfigurationsResponse&) {
  return gsAPI_SetFault(soap, "ter:ActionNotSupported", "ter:AudioOutputNotSupported",
                        "Audio or Audio Outputs are not supported by the device", "");
}

int __trt__GetAudioOutputs(struct soap* soap, _trt__GetAudioOutputs*, _trt__GetAudioOutputsResponse&) {
  // Listing the outputs faults instead of returning an empty list, so a client learns at this
  // first step that the feature is absent.
  return gsAPI_SetFault(soap, "ter:ActionNotSupported", "ter:AudioOutputNotSupported",
                        "Audio or Audio Outputs are not supported by the device", "");
}

int __trt__AddAudioOutputConfiguration(struct soap* soap, _trt__AddAudioOutputConfiguration*,
                                       _trt__AddAudioOutputConfigurationResponse&) {
  // The access check comes first so that a caller below operator level gets the access refusal and
  // not the answer about support. Any non-zero result ends the handler here.
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  return gsAPI_NotSupported(soap);
}

int __trt__AddAudioDecoderConfiguration(struct soap* soap, _trt__AddAudioDecoderConfiguration*,
                                        _trt__AddAudioDecoderConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  // Returned instead of SOAP_OK, because a success would make the client believe that the profile
  // now holds the decoder configuration.
  return gsAPI_NotSupported(soap);
}

int __trt__RemoveAudioOutputConfiguration(struct soap* soap, _trt__RemoveAudioOutputConfiguration*,
                                          _trt__RemoveAudioOutputConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  // Removal is refused as well, even though a profile without an audio output is already in the
  // state the client asked for.
  return gsAPI_NotSupported(soap);
}

int __trt__RemoveAudioDecoderConfiguration(struct soap* soap, _trt__RemoveAudioDecoderConfiguration*,
                                           _trt__RemoveAudioDecoderConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  return gsAPI_NotSupported(soap);
}

int __trt__SetVideoAnalyticsConfiguration(struct soap* soap, _trt__SetVideoAnalyticsConfiguration*,
                                          _trt__SetVideoAnalyticsConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  // The submitted configuration is dropped unread, so its contents cannot alter which fault is
  // returned.
  return gsAPI_NotSupported(soap);
}

int __trt__RemoveVideoAnalyticsConfiguration(struct soap* soap, _trt__RemoveVideoAnalyticsConfiguration*,
                                             _trt__RemoveVideoAnalyticsConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  return gsAPI_NotSupported(soap);
}

int __trt__SetAudioDecoderConfiguration(struct soap* soap, _trt__SetAudioDecoderConfiguration*,
                                        _trt__SetAudioDecoderConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  return gsAPI_NotSupported(soap);
}

int __trt__SetAudioOutputConfiguration(struct soap* soap, _trt__SetAudioOutputConfiguration*,
                                       _trt__SetAudioOutputConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  // Nothing is written to g_currset and no change message is sent, so this path needs no settings
  // lock.
  return gsAPI_NotSupported(soap);
}

int __trt__AddVideoAnalyticsConfiguration(struct soap* soap, _trt__AddVideoAnalyticsConfiguration*,
                                          _trt__AddVideoAnalyticsConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  return gsAPI_NotSupported(soap);
}
