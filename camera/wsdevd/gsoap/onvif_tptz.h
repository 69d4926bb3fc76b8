// PTZ service (tptz, ver20) and its schema types (tt): vectors, spaces, the
// node, the configuration's options, status and presets. Element order
// follows the schema sequences; tokens, vector coordinates and space URIs are
// attributes. Move statuses and enumerations travel as text.
//gsoap tptz service name: PTZBinding
//gsoap tptz service type: PTZ
//gsoap tptz service port: http://127.0.0.1:8000/onvif/ptz_service
//gsoap tptz service namespace: http://www.onvif.org/ver20/ptz/wsdl
//gsoap tptz service protocol: SOAP1.2
//gsoap tptz service style: document
//gsoap tptz service encoding: literal
//gsoap tptz schema namespace: http://www.onvif.org/ver20/ptz/wsdl
//gsoap tptz schema elementForm: qualified
//gsoap tptz schema attributeForm: unqualified

class tt__FloatRange { public: float Min 1; float Max 1; };
class tt__DurationRange { public: xsd__duration Min 1; xsd__duration Max 1; };
class tt__Vector2D { public: @float x 1; @float y 1; @xsd__anyURI *space 0; };
class tt__Vector1D { public: @float x 1; @xsd__anyURI *space 0; };
class tt__PTZVector { public: tt__Vector2D *PanTilt 0; tt__Vector1D *Zoom 0; };
class tt__PTZSpeed { public: tt__Vector2D *PanTilt 0; tt__Vector1D *Zoom 0; };
class tt__PTZMoveStatus { public: std::string *PanTilt 0; std::string *Zoom 0; };
class tt__PTZStatus {
 public:
  tt__PTZVector *Position 0;
  tt__PTZMoveStatus *MoveStatus 0;
  std::string *Error 0;
  time_t UtcTime 1;
};
class tt__Space2DDescription { public: xsd__anyURI URI 1; tt__FloatRange *XRange 1; tt__FloatRange *YRange 1; };
class tt__Space1DDescription { public: xsd__anyURI URI 1; tt__FloatRange *XRange 1; };
class tt__PTZSpaces {
 public:
  std::vector<tt__Space2DDescription *> AbsolutePanTiltPositionSpace 0;
  std::vector<tt__Space1DDescription *> AbsoluteZoomPositionSpace 0;
  std::vector<tt__Space2DDescription *> RelativePanTiltTranslationSpace 0;
  std::vector<tt__Space1DDescription *> RelativeZoomTranslationSpace 0;
  std::vector<tt__Space2DDescription *> ContinuousPanTiltVelocitySpace 0;
  std::vector<tt__Space1DDescription *> ContinuousZoomVelocitySpace 0;
  std::vector<tt__Space1DDescription *> PanTiltSpeedSpace 0;
  std::vector<tt__Space1DDescription *> ZoomSpeedSpace 0;
};
class tt__PTZNode {
 public:
  tt__Name *Name 0;
  tt__PTZSpaces *SupportedPTZSpaces 1;
  int MaximumNumberOfPresets 1;
  bool HomeSupported 1;
  std::vector<std::string> AuxiliaryCommands 0;
  @tt__ReferenceToken token 1;
  @bool *FixedHomePosition 0;
};
class tt__PanTiltLimits { public: tt__Space2DDescription *Range 1; };
class tt__ZoomLimits { public: tt__Space1DDescription *Range 1; };
// Also a part of media profiles (onvif_trt.h).
class tt__PTZConfiguration {
 public:
  tt__Name Name 1;
  int UseCount 1;
  tt__ReferenceToken NodeToken 1;
  xsd__anyURI *DefaultAbsolutePantTiltPositionSpace 0;
  xsd__anyURI *DefaultAbsoluteZoomPositionSpace 0;
  xsd__anyURI *DefaultRelativePanTiltTranslationSpace 0;
  xsd__anyURI *DefaultRelativeZoomTranslationSpace 0;
  xsd__anyURI *DefaultContinuousPanTiltVelocitySpace 0;
  xsd__anyURI *DefaultContinuousZoomVelocitySpace 0;
  tt__PTZSpeed *DefaultPTZSpeed 0;
  xsd__duration *DefaultPTZTimeout 0;
  tt__PanTiltLimits *PanTiltLimits 0;
  tt__ZoomLimits *ZoomLimits 0;
  @tt__ReferenceToken token 1;
};
class tt__PTZConfigurationOptions { public: tt__PTZSpaces *Spaces 1; tt__DurationRange *PTZTimeout 1; };
class tt__PTZPreset { public: tt__Name *Name 0; tt__PTZVector *PTZPosition 0; @tt__ReferenceToken *token 0; };
class tptz__Capabilities { public: @bool *EFlip 0; @bool *Reverse 0; };

class _tptz__GetServiceCapabilities { public: };
class _tptz__GetServiceCapabilitiesResponse { public: tptz__Capabilities *Capabilities 1; };
//gsoap tptz service method-action: GetServiceCapabilities http://www.onvif.org/ver20/ptz/wsdl/GetServiceCapabilities
//gsoap tptz service method-output-action: GetServiceCapabilities http://www.onvif.org/ver20/ptz/wsdl/GetServiceCapabilitiesResponse
int __tptz__GetServiceCapabilities(_tptz__GetServiceCapabilities *tptz__GetServiceCapabilities, _tptz__GetServiceCapabilitiesResponse &tptz__GetServiceCapabilitiesResponse);

class _tptz__GetNodes { public: };
class _tptz__GetNodesResponse { public: std::vector<tt__PTZNode *> PTZNode 0; };
//gsoap tptz service method-action: GetNodes http://www.onvif.org/ver20/ptz/wsdl/GetNodes
//gsoap tptz service method-output-action: GetNodes http://www.onvif.org/ver20/ptz/wsdl/GetNodesResponse
int __tptz__GetNodes(_tptz__GetNodes *tptz__GetNodes, _tptz__GetNodesResponse &tptz__GetNodesResponse);

class _tptz__GetNode { public: tt__ReferenceToken NodeToken 1; };
class _tptz__GetNodeResponse { public: tt__PTZNode *PTZNode 1; };
//gsoap tptz service method-action: GetNode http://www.onvif.org/ver20/ptz/wsdl/GetNode
//gsoap tptz service method-output-action: GetNode http://www.onvif.org/ver20/ptz/wsdl/GetNodeResponse
int __tptz__GetNode(_tptz__GetNode *tptz__GetNode, _tptz__GetNodeResponse &tptz__GetNodeResponse);

class _tptz__GetConfigurations { public: };
class _tptz__GetConfigurationsResponse { public: std::vector<tt__PTZConfiguration *> PTZConfiguration 0; };
//gsoap tptz service method-action: GetConfigurations http://www.onvif.org/ver20/ptz/wsdl/GetConfigurations
//gsoap tptz service method-output-action: GetConfigurations http://www.onvif.org/ver20/ptz/wsdl/GetConfigurationsResponse
int __tptz__GetConfigurations(_tptz__GetConfigurations *tptz__GetConfigurations, _tptz__GetConfigurationsResponse &tptz__GetConfigurationsResponse);

class _tptz__GetConfiguration { public: tt__ReferenceToken PTZConfigurationToken 1; };
class _tptz__GetConfigurationResponse { public: tt__PTZConfiguration *PTZConfiguration 1; };
//gsoap tptz service method-action: GetConfiguration http://www.onvif.org/ver20/ptz/wsdl/GetConfiguration
//gsoap tptz service method-output-action: GetConfiguration http://www.onvif.org/ver20/ptz/wsdl/GetConfigurationResponse
int __tptz__GetConfiguration(_tptz__GetConfiguration *tptz__GetConfiguration, _tptz__GetConfigurationResponse &tptz__GetConfigurationResponse);

class _tptz__GetConfigurationOptions { public: tt__ReferenceToken ConfigurationToken 1; };
class _tptz__GetConfigurationOptionsResponse { public: tt__PTZConfigurationOptions *PTZConfigurationOptions 1; };
//gsoap tptz service method-action: GetConfigurationOptions http://www.onvif.org/ver20/ptz/wsdl/GetConfigurationOptions
//gsoap tptz service method-output-action: GetConfigurationOptions http://www.onvif.org/ver20/ptz/wsdl/GetConfigurationOptionsResponse
int __tptz__GetConfigurationOptions(_tptz__GetConfigurationOptions *tptz__GetConfigurationOptions, _tptz__GetConfigurationOptionsResponse &tptz__GetConfigurationOptionsResponse);

class _tptz__SetConfiguration { public: tt__PTZConfiguration *PTZConfiguration 0; bool *ForcePersistence 0; };
class _tptz__SetConfigurationResponse { public: };
//gsoap tptz service method-action: SetConfiguration http://www.onvif.org/ver20/ptz/wsdl/SetConfiguration
//gsoap tptz service method-output-action: SetConfiguration http://www.onvif.org/ver20/ptz/wsdl/SetConfigurationResponse
int __tptz__SetConfiguration(_tptz__SetConfiguration *tptz__SetConfiguration, _tptz__SetConfigurationResponse &tptz__SetConfigurationResponse);

class _tptz__ContinuousMove { public: tt__ReferenceToken *ProfileToken 0; tt__PTZSpeed *Velocity 0; xsd__duration *Timeout 0; };
class _tptz__ContinuousMoveResponse { public: };
//gsoap tptz service method-action: ContinuousMove http://www.onvif.org/ver20/ptz/wsdl/ContinuousMove
//gsoap tptz service method-output-action: ContinuousMove http://www.onvif.org/ver20/ptz/wsdl/ContinuousMoveResponse
int __tptz__ContinuousMove(_tptz__ContinuousMove *tptz__ContinuousMove, _tptz__ContinuousMoveResponse &tptz__ContinuousMoveResponse);

class _tptz__RelativeMove { public: tt__ReferenceToken *ProfileToken 0; tt__PTZVector *Translation 0; tt__PTZSpeed *Speed 0; };
class _tptz__RelativeMoveResponse { public: };
//gsoap tptz service method-action: RelativeMove http://www.onvif.org/ver20/ptz/wsdl/RelativeMove
//gsoap tptz service method-output-action: RelativeMove http://www.onvif.org/ver20/ptz/wsdl/RelativeMoveResponse
int __tptz__RelativeMove(_tptz__RelativeMove *tptz__RelativeMove, _tptz__RelativeMoveResponse &tptz__RelativeMoveResponse);

class _tptz__AbsoluteMove { public: tt__ReferenceToken *ProfileToken 0; tt__PTZVector *Position 0; tt__PTZSpeed *Speed 0; };
class _tptz__AbsoluteMoveResponse { public: };
//gsoap tptz service method-action: AbsoluteMove http://www.onvif.org/ver20/ptz/wsdl/AbsoluteMove
//gsoap tptz service method-output-action: AbsoluteMove http://www.onvif.org/ver20/ptz/wsdl/AbsoluteMoveResponse
int __tptz__AbsoluteMove(_tptz__AbsoluteMove *tptz__AbsoluteMove, _tptz__AbsoluteMoveResponse &tptz__AbsoluteMoveResponse);

class _tptz__Stop { public: tt__ReferenceToken *ProfileToken 0; bool *PanTilt 0; bool *Zoom 0; };
class _tptz__StopResponse { public: };
//gsoap tptz service method-action: Stop http://www.onvif.org/ver20/ptz/wsdl/Stop
//gsoap tptz service method-output-action: Stop http://www.onvif.org/ver20/ptz/wsdl/StopResponse
int __tptz__Stop(_tptz__Stop *tptz__Stop, _tptz__StopResponse &tptz__StopResponse);

class _tptz__GetStatus { public: tt__ReferenceToken *ProfileToken 0; };
class _tptz__GetStatusResponse { public: tt__PTZStatus *PTZStatus 1; };
//gsoap tptz service method-action: GetStatus http://www.onvif.org/ver20/ptz/wsdl/GetStatus
//gsoap tptz service method-output-action: GetStatus http://www.onvif.org/ver20/ptz/wsdl/GetStatusResponse
int __tptz__GetStatus(_tptz__GetStatus *tptz__GetStatus, _tptz__GetStatusResponse &tptz__GetStatusResponse);

class _tptz__GetPresets { public: tt__ReferenceToken *ProfileToken 0; };
class _tptz__GetPresetsResponse { public: std::vector<tt__PTZPreset *> Preset 0; };
//gsoap tptz service method-action: GetPresets http://www.onvif.org/ver20/ptz/wsdl/GetPresets
//gsoap tptz service method-output-action: GetPresets http://www.onvif.org/ver20/ptz/wsdl/GetPresetsResponse
int __tptz__GetPresets(_tptz__GetPresets *tptz__GetPresets, _tptz__GetPresetsResponse &tptz__GetPresetsResponse);

class _tptz__SetPreset { public: tt__ReferenceToken *ProfileToken 0; std::string *PresetName 0; tt__ReferenceToken *PresetToken 0; };
class _tptz__SetPresetResponse { public: tt__ReferenceToken PresetToken 1; };
//gsoap tptz service method-action: SetPreset http://www.onvif.org/ver20/ptz/wsdl/SetPreset
//gsoap tptz service method-output-action: SetPreset http://www.onvif.org/ver20/ptz/wsdl/SetPresetResponse
int __tptz__SetPreset(_tptz__SetPreset *tptz__SetPreset, _tptz__SetPresetResponse &tptz__SetPresetResponse);

class _tptz__RemovePreset { public: tt__ReferenceToken *ProfileToken 0; tt__ReferenceToken *PresetToken 0; };
class _tptz__RemovePresetResponse { public: };
//gsoap tptz service method-action: RemovePreset http://www.onvif.org/ver20/ptz/wsdl/RemovePreset
//gsoap tptz service method-output-action: RemovePreset http://www.onvif.org/ver20/ptz/wsdl/RemovePresetResponse
int __tptz__RemovePreset(_tptz__RemovePreset *tptz__RemovePreset, _tptz__RemovePresetResponse &tptz__RemovePresetResponse);

class _tptz__GotoPreset { public: tt__ReferenceToken *ProfileToken 0; tt__ReferenceToken *PresetToken 0; tt__PTZSpeed *Speed 0; };
class _tptz__GotoPresetResponse { public: };
//gsoap tptz service method-action: GotoPreset http://www.onvif.org/ver20/ptz/wsdl/GotoPreset
//gsoap tptz service method-output-action: GotoPreset http://www.onvif.org/ver20/ptz/wsdl/GotoPresetResponse
int __tptz__GotoPreset(_tptz__GotoPreset *tptz__GotoPreset, _tptz__GotoPresetResponse &tptz__GotoPresetResponse);

class _tptz__GotoHomePosition { public: tt__ReferenceToken *ProfileToken 0; tt__PTZSpeed *Speed 0; };
class _tptz__GotoHomePositionResponse { public: };
//gsoap tptz service method-action: GotoHomePosition http://www.onvif.org/ver20/ptz/wsdl/GotoHomePosition
//gsoap tptz service method-output-action: GotoHomePosition http://www.onvif.org/ver20/ptz/wsdl/GotoHomePositionResponse
int __tptz__GotoHomePosition(_tptz__GotoHomePosition *tptz__GotoHomePosition, _tptz__GotoHomePositionResponse &tptz__GotoHomePositionResponse);

class _tptz__SetHomePosition { public: tt__ReferenceToken *ProfileToken 0; };
class _tptz__SetHomePositionResponse { public: };
//gsoap tptz service method-action: SetHomePosition http://www.onvif.org/ver20/ptz/wsdl/SetHomePosition
//gsoap tptz service method-output-action: SetHomePosition http://www.onvif.org/ver20/ptz/wsdl/SetHomePositionResponse
int __tptz__SetHomePosition(_tptz__SetHomePosition *tptz__SetHomePosition, _tptz__SetHomePositionResponse &tptz__SetHomePositionResponse);

class _tptz__SendAuxiliaryCommand { public: tt__ReferenceToken ProfileToken 1; std::string AuxiliaryData 1; };
class _tptz__SendAuxiliaryCommandResponse { public: std::string *AuxiliaryResponse 0; };
//gsoap tptz service method-action: SendAuxiliaryCommand http://www.onvif.org/ver20/ptz/wsdl/SendAuxiliaryCommand
//gsoap tptz service method-output-action: SendAuxiliaryCommand http://www.onvif.org/ver20/ptz/wsdl/SendAuxiliaryCommandResponse
int __tptz__SendAuxiliaryCommand(_tptz__SendAuxiliaryCommand *tptz__SendAuxiliaryCommand, _tptz__SendAuxiliaryCommandResponse &tptz__SendAuxiliaryCommandResponse);

// Preset tours: not carried out (their contents are not read).
class _tptz__GetPresetTours { public: tt__ReferenceToken ProfileToken 1; };
class _tptz__GetPresetToursResponse { public: };
//gsoap tptz service method-action: GetPresetTours http://www.onvif.org/ver20/ptz/wsdl/GetPresetTours
//gsoap tptz service method-output-action: GetPresetTours http://www.onvif.org/ver20/ptz/wsdl/GetPresetToursResponse
int __tptz__GetPresetTours(_tptz__GetPresetTours *tptz__GetPresetTours, _tptz__GetPresetToursResponse &tptz__GetPresetToursResponse);

class _tptz__GetPresetTour { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken PresetTourToken 1; };
class _tptz__GetPresetTourResponse { public: };
//gsoap tptz service method-action: GetPresetTour http://www.onvif.org/ver20/ptz/wsdl/GetPresetTour
//gsoap tptz service method-output-action: GetPresetTour http://www.onvif.org/ver20/ptz/wsdl/GetPresetTourResponse
int __tptz__GetPresetTour(_tptz__GetPresetTour *tptz__GetPresetTour, _tptz__GetPresetTourResponse &tptz__GetPresetTourResponse);

class _tptz__GetPresetTourOptions { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken *PresetTourToken 0; };
class _tptz__GetPresetTourOptionsResponse { public: };
//gsoap tptz service method-action: GetPresetTourOptions http://www.onvif.org/ver20/ptz/wsdl/GetPresetTourOptions
//gsoap tptz service method-output-action: GetPresetTourOptions http://www.onvif.org/ver20/ptz/wsdl/GetPresetTourOptionsResponse
int __tptz__GetPresetTourOptions(_tptz__GetPresetTourOptions *tptz__GetPresetTourOptions, _tptz__GetPresetTourOptionsResponse &tptz__GetPresetTourOptionsResponse);

class _tptz__CreatePresetTour { public: tt__ReferenceToken ProfileToken 1; };
class _tptz__CreatePresetTourResponse { public: tt__ReferenceToken *PresetTourToken 0; };
//gsoap tptz service method-action: CreatePresetTour http://www.onvif.org/ver20/ptz/wsdl/CreatePresetTour
//gsoap tptz service method-output-action: CreatePresetTour http://www.onvif.org/ver20/ptz/wsdl/CreatePresetTourResponse
int __tptz__CreatePresetTour(_tptz__CreatePresetTour *tptz__CreatePresetTour, _tptz__CreatePresetTourResponse &tptz__CreatePresetTourResponse);

class _tptz__ModifyPresetTour { public: tt__ReferenceToken ProfileToken 1; };
class _tptz__ModifyPresetTourResponse { public: };
//gsoap tptz service method-action: ModifyPresetTour http://www.onvif.org/ver20/ptz/wsdl/ModifyPresetTour
//gsoap tptz service method-output-action: ModifyPresetTour http://www.onvif.org/ver20/ptz/wsdl/ModifyPresetTourResponse
int __tptz__ModifyPresetTour(_tptz__ModifyPresetTour *tptz__ModifyPresetTour, _tptz__ModifyPresetTourResponse &tptz__ModifyPresetTourResponse);

class _tptz__OperatePresetTour { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken PresetTourToken 1; std::string Operation 1; };
class _tptz__OperatePresetTourResponse { public: };
//gsoap tptz service method-action: OperatePresetTour http://www.onvif.org/ver20/ptz/wsdl/OperatePresetTour
//gsoap tptz service method-output-action: OperatePresetTour http://www.onvif.org/ver20/ptz/wsdl/OperatePresetTourResponse
int __tptz__OperatePresetTour(_tptz__OperatePresetTour *tptz__OperatePresetTour, _tptz__OperatePresetTourResponse &tptz__OperatePresetTourResponse);

class _tptz__RemovePresetTour { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken PresetTourToken 1; };
class _tptz__RemovePresetTourResponse { public: };
//gsoap tptz service method-action: RemovePresetTour http://www.onvif.org/ver20/ptz/wsdl/RemovePresetTour
//gsoap tptz service method-output-action: RemovePresetTour http://www.onvif.org/ver20/ptz/wsdl/RemovePresetTourResponse
int __tptz__RemovePresetTour(_tptz__RemovePresetTour *tptz__RemovePresetTour, _tptz__RemovePresetTourResponse &tptz__RemovePresetTourResponse);
