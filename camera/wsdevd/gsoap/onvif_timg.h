// Imaging service (timg, ver20) and the ver20 imaging types (tt). Modes and
// enumerations travel as text; every item of a settings record is optional,
// so that the handler sees what a request carried and refuses it itself.
//gsoap timg service name: ImagingBinding
//gsoap timg service type: ImagingPort
//gsoap timg service port: http://127.0.0.1:8000/onvif/imaging_service
//gsoap timg service namespace: http://www.onvif.org/ver20/imaging/wsdl
//gsoap timg service protocol: SOAP1.2
//gsoap timg service style: document
//gsoap timg service encoding: literal
//gsoap timg schema namespace: http://www.onvif.org/ver20/imaging/wsdl
//gsoap timg schema elementForm: qualified
//gsoap timg schema attributeForm: unqualified

class tt__BacklightCompensation20 { public: std::string *Mode 0; float *Level 0; };
class tt__Exposure20 { public: std::string *Mode 0; std::string *Priority 0; };
class tt__FocusConfiguration20 { public: std::string *AutoFocusMode 0; float *DefaultSpeed 0; float *NearLimit 0; float *FarLimit 0; };
class tt__WideDynamicRange20 { public: std::string *Mode 0; float *Level 0; };
class tt__WhiteBalance20 { public: std::string *Mode 0; float *CrGain 0; float *CbGain 0; };
class tt__ImagingSettings20 {
 public:
  tt__BacklightCompensation20 *BacklightCompensation 0;
  float *Brightness 0;
  float *ColorSaturation 0;
  float *Contrast 0;
  tt__Exposure20 *Exposure 0;
  tt__FocusConfiguration20 *Focus 0;
  std::string *IrCutFilter 0;
  float *Sharpness 0;
  tt__WideDynamicRange20 *WideDynamicRange 0;
  tt__WhiteBalance20 *WhiteBalance 0;
};
class tt__FocusOptions20 {
 public:
  std::vector<std::string> AutoFocusModes 0;
  tt__FloatRange *DefaultSpeed 0;
  tt__FloatRange *NearLimit 0;
  tt__FloatRange *FarLimit 0;
};
class tt__WhiteBalanceOptions20 { public: std::vector<std::string> Mode 0; tt__FloatRange *YrGain 0; tt__FloatRange *YbGain 0; };
class tt__ImagingOptions20 {
 public:
  tt__FloatRange *Brightness 0;
  tt__FloatRange *ColorSaturation 0;
  tt__FloatRange *Contrast 0;
  tt__FocusOptions20 *Focus 0;
  tt__FloatRange *Sharpness 0;
  tt__WhiteBalanceOptions20 *WhiteBalance 0;
};
class tt__AbsoluteFocus { public: float Position 1; float *Speed 0; };
class tt__RelativeFocus { public: float Distance 1; float *Speed 0; };
class tt__ContinuousFocus { public: float Speed 1; };
class tt__FocusMove { public: tt__AbsoluteFocus *Absolute 0; tt__RelativeFocus *Relative 0; tt__ContinuousFocus *Continuous 0; };
class tt__ContinuousFocusOptions { public: tt__FloatRange *Speed 1; };
class tt__MoveOptions20 { public: tt__ContinuousFocusOptions *Continuous 0; };
class tt__FocusStatus20 { public: float Position 1; std::string MoveStatus 1; std::string *Error 0; };
class tt__ImagingStatus20 { public: tt__FocusStatus20 *FocusStatus20 0; };
class timg__Capabilities { public: @bool *ImageStabilization 0; };

class _timg__GetServiceCapabilities { public: };
class _timg__GetServiceCapabilitiesResponse { public: timg__Capabilities *Capabilities 1; };
//gsoap timg service method-action: GetServiceCapabilities http://www.onvif.org/ver20/imaging/wsdl/GetServiceCapabilities
//gsoap timg service method-output-action: GetServiceCapabilities http://www.onvif.org/ver20/imaging/wsdl/GetServiceCapabilitiesResponse
int __timg__GetServiceCapabilities(_timg__GetServiceCapabilities *timg__GetServiceCapabilities, _timg__GetServiceCapabilitiesResponse &timg__GetServiceCapabilitiesResponse);

class _timg__GetImagingSettings { public: tt__ReferenceToken *VideoSourceToken 0; };
class _timg__GetImagingSettingsResponse { public: tt__ImagingSettings20 *ImagingSettings 1; };
//gsoap timg service method-action: GetImagingSettings http://www.onvif.org/ver20/imaging/wsdl/GetImagingSettings
//gsoap timg service method-output-action: GetImagingSettings http://www.onvif.org/ver20/imaging/wsdl/GetImagingSettingsResponse
int __timg__GetImagingSettings(_timg__GetImagingSettings *timg__GetImagingSettings, _timg__GetImagingSettingsResponse &timg__GetImagingSettingsResponse);

class _timg__SetImagingSettings { public: tt__ReferenceToken *VideoSourceToken 0; tt__ImagingSettings20 *ImagingSettings 0; bool *ForcePersistence 0; };
class _timg__SetImagingSettingsResponse { public: };
//gsoap timg service method-action: SetImagingSettings http://www.onvif.org/ver20/imaging/wsdl/SetImagingSettings
//gsoap timg service method-output-action: SetImagingSettings http://www.onvif.org/ver20/imaging/wsdl/SetImagingSettingsResponse
int __timg__SetImagingSettings(_timg__SetImagingSettings *timg__SetImagingSettings, _timg__SetImagingSettingsResponse &timg__SetImagingSettingsResponse);

class _timg__GetOptions { public: tt__ReferenceToken *VideoSourceToken 0; };
class _timg__GetOptionsResponse { public: tt__ImagingOptions20 *ImagingOptions 1; };
//gsoap timg service method-action: GetOptions http://www.onvif.org/ver20/imaging/wsdl/GetOptions
//gsoap timg service method-output-action: GetOptions http://www.onvif.org/ver20/imaging/wsdl/GetOptionsResponse
int __timg__GetOptions(_timg__GetOptions *timg__GetOptions, _timg__GetOptionsResponse &timg__GetOptionsResponse);

class _timg__Move { public: tt__ReferenceToken *VideoSourceToken 0; tt__FocusMove *Focus 0; };
class _timg__MoveResponse { public: };
//gsoap timg service method-action: Move http://www.onvif.org/ver20/imaging/wsdl/Move
//gsoap timg service method-output-action: Move http://www.onvif.org/ver20/imaging/wsdl/MoveResponse
int __timg__Move(_timg__Move *timg__Move, _timg__MoveResponse &timg__MoveResponse);

class _timg__GetMoveOptions { public: tt__ReferenceToken *VideoSourceToken 0; };
class _timg__GetMoveOptionsResponse { public: tt__MoveOptions20 *MoveOptions 1; };
//gsoap timg service method-action: GetMoveOptions http://www.onvif.org/ver20/imaging/wsdl/GetMoveOptions
//gsoap timg service method-output-action: GetMoveOptions http://www.onvif.org/ver20/imaging/wsdl/GetMoveOptionsResponse
int __timg__GetMoveOptions(_timg__GetMoveOptions *timg__GetMoveOptions, _timg__GetMoveOptionsResponse &timg__GetMoveOptionsResponse);

class _timg__Stop { public: tt__ReferenceToken *VideoSourceToken 0; };
class _timg__StopResponse { public: };
//gsoap timg service method-action: Stop http://www.onvif.org/ver20/imaging/wsdl/FocusStop
//gsoap timg service method-output-action: Stop http://www.onvif.org/ver20/imaging/wsdl/FocusStopResponse
int __timg__Stop(_timg__Stop *timg__Stop, _timg__StopResponse &timg__StopResponse);

class _timg__GetStatus { public: tt__ReferenceToken *VideoSourceToken 0; };
class _timg__GetStatusResponse { public: tt__ImagingStatus20 *Status 1; };
//gsoap timg service method-action: GetStatus http://www.onvif.org/ver20/imaging/wsdl/GetStatus
//gsoap timg service method-output-action: GetStatus http://www.onvif.org/ver20/imaging/wsdl/GetStatusResponse
int __timg__GetStatus(_timg__GetStatus *timg__GetStatus, _timg__GetStatusResponse &timg__GetStatusResponse);
