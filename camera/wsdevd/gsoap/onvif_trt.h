// Media service (trt) and the schema types (tt) of profiles, configurations,
// options and URIs. Element order follows the ver10 schema sequences; tokens,
// "fixed" and IntRectangle's corners are attributes. Enumerations that
// requests carry (encodings, H.264 profiles, stream and transport types) are
// read as text, so that an unknown value reaches the handler and gets its
// fault rather than a parser error.
//gsoap trt service name: MediaBinding
//gsoap trt service type: Media
//gsoap trt service port: http://127.0.0.1:8000/onvif/media_service
//gsoap trt service namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap trt service protocol: SOAP1.2
//gsoap trt service style: document
//gsoap trt service encoding: literal
//gsoap trt schema namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap trt schema elementForm: qualified
//gsoap trt schema attributeForm: unqualified

class tt__IntRectangle { public: @int x 1; @int y 1; @int width 1; @int height 1; };
class tt__IntRange { public: int Min 1; int Max 1; };
class tt__IntRectangleRange { public: tt__IntRange *XRange 1; tt__IntRange *YRange 1; tt__IntRange *WidthRange 1; tt__IntRange *HeightRange 1; };
class tt__IntList { public: std::vector<int> Items 0; };
class tt__VideoResolution { public: int Width 1; int Height 1; };
class tt__VideoRateControl { public: int FrameRateLimit 1; int EncodingInterval 1; int BitrateLimit 1; };
class tt__Mpeg4Configuration { public: int GovLength 1; std::string Mpeg4Profile 1; };
class tt__H264Configuration { public: int GovLength 1; std::string H264Profile 1; };
class tt__MulticastConfiguration { public: tt__IPAddress *Address 1; int Port 1; int TTL 1; bool AutoStart 1; };

class tt__VideoSource { public: float Framerate 1; tt__VideoResolution *Resolution 1; @tt__ReferenceToken token 1; };
class tt__AudioSource { public: int Channels 1; @tt__ReferenceToken token 1; };

class tt__VideoSourceConfiguration {
 public:
  tt__Name Name 1;
  int UseCount 1;
  tt__ReferenceToken SourceToken 1;
  tt__IntRectangle *Bounds 1;
  @tt__ReferenceToken token 1;
};
class tt__AudioSourceConfiguration {
 public:
  tt__Name Name 1;
  int UseCount 1;
  tt__ReferenceToken SourceToken 1;
  @tt__ReferenceToken token 1;
};
class tt__VideoEncoderConfiguration {
 public:
  tt__Name Name 1;
  int UseCount 1;
  std::string Encoding 1;  // JPEG, MPEG4, H264
  tt__VideoResolution *Resolution 1;
  float Quality 1;
  tt__VideoRateControl *RateControl 0;
  tt__Mpeg4Configuration *MPEG4 0;
  tt__H264Configuration *H264 0;
  tt__MulticastConfiguration *Multicast 1;
  xsd__duration SessionTimeout 1;
  @tt__ReferenceToken token 1;
};
class tt__AudioEncoderConfiguration {
 public:
  tt__Name Name 1;
  int UseCount 1;
  std::string Encoding 1;  // G711, G726, AAC
  int Bitrate 1;
  int SampleRate 1;
  tt__MulticastConfiguration *Multicast 1;
  xsd__duration SessionTimeout 1;
  @tt__ReferenceToken token 1;
};
// tt__PTZConfiguration: onvif_tptz.h.
class tt__PTZFilter { public: bool Status 1; bool Position 1; };
class tt__MetadataConfiguration {
 public:
  tt__Name Name 1;
  int UseCount 1;
  tt__PTZFilter *PTZStatus 0;
  bool *Analytics 0;
  tt__MulticastConfiguration *Multicast 1;
  xsd__duration SessionTimeout 1;
  @tt__ReferenceToken token 1;
};
class tt__Profile {
 public:
  tt__Name Name 1;
  tt__VideoSourceConfiguration *VideoSourceConfiguration 0;
  tt__AudioSourceConfiguration *AudioSourceConfiguration 0;
  tt__VideoEncoderConfiguration *VideoEncoderConfiguration 0;
  tt__AudioEncoderConfiguration *AudioEncoderConfiguration 0;
  tt__PTZConfiguration *PTZConfiguration 0;
  tt__MetadataConfiguration *MetadataConfiguration 0;
  @tt__ReferenceToken token 1;
  @bool *fixed 0;
};

class tt__JpegOptions {
 public:
  std::vector<tt__VideoResolution *> ResolutionsAvailable 0;
  tt__IntRange *FrameRateRange 1;
  tt__IntRange *EncodingIntervalRange 1;
};
class tt__H264Options {
 public:
  std::vector<tt__VideoResolution *> ResolutionsAvailable 0;
  tt__IntRange *GovLengthRange 1;
  tt__IntRange *FrameRateRange 1;
  tt__IntRange *EncodingIntervalRange 1;
  std::vector<std::string> H264ProfilesSupported 0;
};
class tt__VideoEncoderConfigurationOptions { public: tt__IntRange *QualityRange 1; tt__JpegOptions *JPEG 0; tt__H264Options *H264 0; };
class tt__VideoSourceConfigurationOptions { public: tt__IntRectangleRange *BoundsRange 1; std::vector<tt__ReferenceToken> VideoSourceTokensAvailable 1; };
class tt__AudioSourceConfigurationOptions { public: std::vector<tt__ReferenceToken> InputTokensAvailable 1; };
class tt__AudioEncoderConfigurationOption { public: std::string Encoding 1; tt__IntList *BitrateList 1; tt__IntList *SampleRateList 1; };
class tt__AudioEncoderConfigurationOptions { public: std::vector<tt__AudioEncoderConfigurationOption *> Options 0; };
class tt__PTZStatusFilterOptions { public: bool PanTiltStatusSupported 1; bool ZoomStatusSupported 1; };
class tt__MetadataConfigurationOptions { public: tt__PTZStatusFilterOptions *PTZStatusFilterOptions 1; };

class tt__Transport { public: std::string Protocol 1; tt__Transport *Tunnel 0; };
class tt__StreamSetup { public: std::string Stream 1; tt__Transport *Transport 1; };
class tt__MediaUri { public: xsd__anyURI Uri 1; bool InvalidAfterConnect 1; bool InvalidAfterReboot 1; xsd__duration Timeout 1; };

class trt__ProfileCapabilities { public: @int *MaximumNumberOfProfiles 0; };
class trt__StreamingCapabilities { public: @bool *RTPMulticast 0; @bool *RTP_USCORETCP 0; @bool *RTP_USCORERTSP_USCORETCP 0; @bool *NonAggregateControl 0; };
class trt__Capabilities { public: trt__ProfileCapabilities *ProfileCapabilities 1; trt__StreamingCapabilities *StreamingCapabilities 1; @bool *SnapshotUri 0; @bool *Rotation 0; };

class _trt__GetServiceCapabilities { public:  };
class _trt__GetServiceCapabilitiesResponse { public: trt__Capabilities *Capabilities 1; };
//gsoap trt service method-action: GetServiceCapabilities http://www.onvif.org/ver10/media/wsdl/GetServiceCapabilities
//gsoap trt service method-output-action: GetServiceCapabilities http://www.onvif.org/ver10/media/wsdl/GetServiceCapabilitiesResponse
int __trt__GetServiceCapabilities(_trt__GetServiceCapabilities *trt__GetServiceCapabilities, _trt__GetServiceCapabilitiesResponse &trt__GetServiceCapabilitiesResponse);

class _trt__GetVideoSources { public:  };
class _trt__GetVideoSourcesResponse { public: std::vector<tt__VideoSource *> VideoSources 0; };
//gsoap trt service method-action: GetVideoSources http://www.onvif.org/ver10/media/wsdl/GetVideoSources
//gsoap trt service method-output-action: GetVideoSources http://www.onvif.org/ver10/media/wsdl/GetVideoSourcesResponse
int __trt__GetVideoSources(_trt__GetVideoSources *trt__GetVideoSources, _trt__GetVideoSourcesResponse &trt__GetVideoSourcesResponse);

class _trt__GetAudioSources { public:  };
class _trt__GetAudioSourcesResponse { public: std::vector<tt__AudioSource *> AudioSources 0; };
//gsoap trt service method-action: GetAudioSources http://www.onvif.org/ver10/media/wsdl/GetAudioSources
//gsoap trt service method-output-action: GetAudioSources http://www.onvif.org/ver10/media/wsdl/GetAudioSourcesResponse
int __trt__GetAudioSources(_trt__GetAudioSources *trt__GetAudioSources, _trt__GetAudioSourcesResponse &trt__GetAudioSourcesResponse);

class _trt__CreateProfile { public: tt__Name Name 1; tt__ReferenceToken *Token 0; };
class _trt__CreateProfileResponse { public: tt__Profile *Profile 1; };
//gsoap trt service method-action: CreateProfile http://www.onvif.org/ver10/media/wsdl/CreateProfile
//gsoap trt service method-output-action: CreateProfile http://www.onvif.org/ver10/media/wsdl/CreateProfileResponse
int __trt__CreateProfile(_trt__CreateProfile *trt__CreateProfile, _trt__CreateProfileResponse &trt__CreateProfileResponse);

class _trt__GetProfile { public: tt__ReferenceToken ProfileToken 1; };
class _trt__GetProfileResponse { public: tt__Profile *Profile 1; };
//gsoap trt service method-action: GetProfile http://www.onvif.org/ver10/media/wsdl/GetProfile
//gsoap trt service method-output-action: GetProfile http://www.onvif.org/ver10/media/wsdl/GetProfileResponse
int __trt__GetProfile(_trt__GetProfile *trt__GetProfile, _trt__GetProfileResponse &trt__GetProfileResponse);

class _trt__GetProfiles { public:  };
class _trt__GetProfilesResponse { public: std::vector<tt__Profile *> Profiles 0; };
//gsoap trt service method-action: GetProfiles http://www.onvif.org/ver10/media/wsdl/GetProfiles
//gsoap trt service method-output-action: GetProfiles http://www.onvif.org/ver10/media/wsdl/GetProfilesResponse
int __trt__GetProfiles(_trt__GetProfiles *trt__GetProfiles, _trt__GetProfilesResponse &trt__GetProfilesResponse);

class _trt__AddVideoEncoderConfiguration { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken ConfigurationToken 1; };
class _trt__AddVideoEncoderConfigurationResponse { public:  };
//gsoap trt service method-action: AddVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/AddVideoEncoderConfiguration
//gsoap trt service method-output-action: AddVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/AddVideoEncoderConfigurationResponse
int __trt__AddVideoEncoderConfiguration(_trt__AddVideoEncoderConfiguration *trt__AddVideoEncoderConfiguration, _trt__AddVideoEncoderConfigurationResponse &trt__AddVideoEncoderConfigurationResponse);

class _trt__RemoveVideoEncoderConfiguration { public: tt__ReferenceToken ProfileToken 1; };
class _trt__RemoveVideoEncoderConfigurationResponse { public:  };
//gsoap trt service method-action: RemoveVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveVideoEncoderConfiguration
//gsoap trt service method-output-action: RemoveVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveVideoEncoderConfigurationResponse
int __trt__RemoveVideoEncoderConfiguration(_trt__RemoveVideoEncoderConfiguration *trt__RemoveVideoEncoderConfiguration, _trt__RemoveVideoEncoderConfigurationResponse &trt__RemoveVideoEncoderConfigurationResponse);

class _trt__AddVideoSourceConfiguration { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken ConfigurationToken 1; };
class _trt__AddVideoSourceConfigurationResponse { public:  };
//gsoap trt service method-action: AddVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/AddVideoSourceConfiguration
//gsoap trt service method-output-action: AddVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/AddVideoSourceConfigurationResponse
int __trt__AddVideoSourceConfiguration(_trt__AddVideoSourceConfiguration *trt__AddVideoSourceConfiguration, _trt__AddVideoSourceConfigurationResponse &trt__AddVideoSourceConfigurationResponse);

class _trt__RemoveVideoSourceConfiguration { public: tt__ReferenceToken ProfileToken 1; };
class _trt__RemoveVideoSourceConfigurationResponse { public:  };
//gsoap trt service method-action: RemoveVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveVideoSourceConfiguration
//gsoap trt service method-output-action: RemoveVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveVideoSourceConfigurationResponse
int __trt__RemoveVideoSourceConfiguration(_trt__RemoveVideoSourceConfiguration *trt__RemoveVideoSourceConfiguration, _trt__RemoveVideoSourceConfigurationResponse &trt__RemoveVideoSourceConfigurationResponse);

class _trt__AddAudioEncoderConfiguration { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken ConfigurationToken 1; };
class _trt__AddAudioEncoderConfigurationResponse { public:  };
//gsoap trt service method-action: AddAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioEncoderConfiguration
//gsoap trt service method-output-action: AddAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioEncoderConfigurationResponse
int __trt__AddAudioEncoderConfiguration(_trt__AddAudioEncoderConfiguration *trt__AddAudioEncoderConfiguration, _trt__AddAudioEncoderConfigurationResponse &trt__AddAudioEncoderConfigurationResponse);

class _trt__RemoveAudioEncoderConfiguration { public: tt__ReferenceToken ProfileToken 1; };
class _trt__RemoveAudioEncoderConfigurationResponse { public:  };
//gsoap trt service method-action: RemoveAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioEncoderConfiguration
//gsoap trt service method-output-action: RemoveAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioEncoderConfigurationResponse
int __trt__RemoveAudioEncoderConfiguration(_trt__RemoveAudioEncoderConfiguration *trt__RemoveAudioEncoderConfiguration, _trt__RemoveAudioEncoderConfigurationResponse &trt__RemoveAudioEncoderConfigurationResponse);

class _trt__AddAudioSourceConfiguration { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken ConfigurationToken 1; };
class _trt__AddAudioSourceConfigurationResponse { public:  };
//gsoap trt service method-action: AddAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioSourceConfiguration
//gsoap trt service method-output-action: AddAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioSourceConfigurationResponse
int __trt__AddAudioSourceConfiguration(_trt__AddAudioSourceConfiguration *trt__AddAudioSourceConfiguration, _trt__AddAudioSourceConfigurationResponse &trt__AddAudioSourceConfigurationResponse);

class _trt__RemoveAudioSourceConfiguration { public: tt__ReferenceToken ProfileToken 1; };
class _trt__RemoveAudioSourceConfigurationResponse { public:  };
//gsoap trt service method-action: RemoveAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioSourceConfiguration
//gsoap trt service method-output-action: RemoveAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioSourceConfigurationResponse
int __trt__RemoveAudioSourceConfiguration(_trt__RemoveAudioSourceConfiguration *trt__RemoveAudioSourceConfiguration, _trt__RemoveAudioSourceConfigurationResponse &trt__RemoveAudioSourceConfigurationResponse);

class _trt__AddPTZConfiguration { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken ConfigurationToken 1; };
class _trt__AddPTZConfigurationResponse { public:  };
//gsoap trt service method-action: AddPTZConfiguration http://www.onvif.org/ver10/media/wsdl/AddPTZConfiguration
//gsoap trt service method-output-action: AddPTZConfiguration http://www.onvif.org/ver10/media/wsdl/AddPTZConfigurationResponse
int __trt__AddPTZConfiguration(_trt__AddPTZConfiguration *trt__AddPTZConfiguration, _trt__AddPTZConfigurationResponse &trt__AddPTZConfigurationResponse);

class _trt__RemovePTZConfiguration { public: tt__ReferenceToken ProfileToken 1; };
class _trt__RemovePTZConfigurationResponse { public:  };
//gsoap trt service method-action: RemovePTZConfiguration http://www.onvif.org/ver10/media/wsdl/RemovePTZConfiguration
//gsoap trt service method-output-action: RemovePTZConfiguration http://www.onvif.org/ver10/media/wsdl/RemovePTZConfigurationResponse
int __trt__RemovePTZConfiguration(_trt__RemovePTZConfiguration *trt__RemovePTZConfiguration, _trt__RemovePTZConfigurationResponse &trt__RemovePTZConfigurationResponse);

class _trt__AddMetadataConfiguration { public: tt__ReferenceToken ProfileToken 1; tt__ReferenceToken ConfigurationToken 1; };
class _trt__AddMetadataConfigurationResponse { public:  };
//gsoap trt service method-action: AddMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/AddMetadataConfiguration
//gsoap trt service method-output-action: AddMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/AddMetadataConfigurationResponse
int __trt__AddMetadataConfiguration(_trt__AddMetadataConfiguration *trt__AddMetadataConfiguration, _trt__AddMetadataConfigurationResponse &trt__AddMetadataConfigurationResponse);

class _trt__RemoveMetadataConfiguration { public: tt__ReferenceToken ProfileToken 1; };
class _trt__RemoveMetadataConfigurationResponse { public:  };
//gsoap trt service method-action: RemoveMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveMetadataConfiguration
//gsoap trt service method-output-action: RemoveMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveMetadataConfigurationResponse
int __trt__RemoveMetadataConfiguration(_trt__RemoveMetadataConfiguration *trt__RemoveMetadataConfiguration, _trt__RemoveMetadataConfigurationResponse &trt__RemoveMetadataConfigurationResponse);

class _trt__DeleteProfile { public: tt__ReferenceToken ProfileToken 1; };
class _trt__DeleteProfileResponse { public:  };
//gsoap trt service method-action: DeleteProfile http://www.onvif.org/ver10/media/wsdl/DeleteProfile
//gsoap trt service method-output-action: DeleteProfile http://www.onvif.org/ver10/media/wsdl/DeleteProfileResponse
int __trt__DeleteProfile(_trt__DeleteProfile *trt__DeleteProfile, _trt__DeleteProfileResponse &trt__DeleteProfileResponse);

class _trt__GetVideoSourceConfigurations { public:  };
class _trt__GetVideoSourceConfigurationsResponse { public: std::vector<tt__VideoSourceConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetVideoSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurations
//gsoap trt service method-output-action: GetVideoSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurationsResponse
int __trt__GetVideoSourceConfigurations(_trt__GetVideoSourceConfigurations *trt__GetVideoSourceConfigurations, _trt__GetVideoSourceConfigurationsResponse &trt__GetVideoSourceConfigurationsResponse);

class _trt__GetVideoEncoderConfigurations { public:  };
class _trt__GetVideoEncoderConfigurationsResponse { public: std::vector<tt__VideoEncoderConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetVideoEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurations
//gsoap trt service method-output-action: GetVideoEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurationsResponse
int __trt__GetVideoEncoderConfigurations(_trt__GetVideoEncoderConfigurations *trt__GetVideoEncoderConfigurations, _trt__GetVideoEncoderConfigurationsResponse &trt__GetVideoEncoderConfigurationsResponse);

class _trt__GetAudioSourceConfigurations { public:  };
class _trt__GetAudioSourceConfigurationsResponse { public: std::vector<tt__AudioSourceConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetAudioSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurations
//gsoap trt service method-output-action: GetAudioSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurationsResponse
int __trt__GetAudioSourceConfigurations(_trt__GetAudioSourceConfigurations *trt__GetAudioSourceConfigurations, _trt__GetAudioSourceConfigurationsResponse &trt__GetAudioSourceConfigurationsResponse);

class _trt__GetAudioEncoderConfigurations { public:  };
class _trt__GetAudioEncoderConfigurationsResponse { public: std::vector<tt__AudioEncoderConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetAudioEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurations
//gsoap trt service method-output-action: GetAudioEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurationsResponse
int __trt__GetAudioEncoderConfigurations(_trt__GetAudioEncoderConfigurations *trt__GetAudioEncoderConfigurations, _trt__GetAudioEncoderConfigurationsResponse &trt__GetAudioEncoderConfigurationsResponse);

class _trt__GetMetadataConfigurations { public:  };
class _trt__GetMetadataConfigurationsResponse { public: std::vector<tt__MetadataConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetMetadataConfigurations http://www.onvif.org/ver10/media/wsdl/GetMetadataConfigurations
//gsoap trt service method-output-action: GetMetadataConfigurations http://www.onvif.org/ver10/media/wsdl/GetMetadataConfigurationsResponse
int __trt__GetMetadataConfigurations(_trt__GetMetadataConfigurations *trt__GetMetadataConfigurations, _trt__GetMetadataConfigurationsResponse &trt__GetMetadataConfigurationsResponse);

class _trt__GetVideoSourceConfiguration { public: tt__ReferenceToken ConfigurationToken 1; };
class _trt__GetVideoSourceConfigurationResponse { public: tt__VideoSourceConfiguration *Configuration 1; };
//gsoap trt service method-action: GetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfiguration
//gsoap trt service method-output-action: GetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurationResponse
int __trt__GetVideoSourceConfiguration(_trt__GetVideoSourceConfiguration *trt__GetVideoSourceConfiguration, _trt__GetVideoSourceConfigurationResponse &trt__GetVideoSourceConfigurationResponse);

class _trt__GetVideoEncoderConfiguration { public: tt__ReferenceToken ConfigurationToken 1; };
class _trt__GetVideoEncoderConfigurationResponse { public: tt__VideoEncoderConfiguration *Configuration 1; };
//gsoap trt service method-action: GetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfiguration
//gsoap trt service method-output-action: GetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurationResponse
int __trt__GetVideoEncoderConfiguration(_trt__GetVideoEncoderConfiguration *trt__GetVideoEncoderConfiguration, _trt__GetVideoEncoderConfigurationResponse &trt__GetVideoEncoderConfigurationResponse);

class _trt__GetAudioSourceConfiguration { public: tt__ReferenceToken ConfigurationToken 1; };
class _trt__GetAudioSourceConfigurationResponse { public: tt__AudioSourceConfiguration *Configuration 1; };
//gsoap trt service method-action: GetAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfiguration
//gsoap trt service method-output-action: GetAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurationResponse
int __trt__GetAudioSourceConfiguration(_trt__GetAudioSourceConfiguration *trt__GetAudioSourceConfiguration, _trt__GetAudioSourceConfigurationResponse &trt__GetAudioSourceConfigurationResponse);

class _trt__GetAudioEncoderConfiguration { public: tt__ReferenceToken ConfigurationToken 1; };
class _trt__GetAudioEncoderConfigurationResponse { public: tt__AudioEncoderConfiguration *Configuration 1; };
//gsoap trt service method-action: GetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfiguration
//gsoap trt service method-output-action: GetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurationResponse
int __trt__GetAudioEncoderConfiguration(_trt__GetAudioEncoderConfiguration *trt__GetAudioEncoderConfiguration, _trt__GetAudioEncoderConfigurationResponse &trt__GetAudioEncoderConfigurationResponse);

class _trt__GetMetadataConfiguration { public: tt__ReferenceToken ConfigurationToken 1; };
class _trt__GetMetadataConfigurationResponse { public: tt__MetadataConfiguration *Configuration 1; };
//gsoap trt service method-action: GetMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/GetMetadataConfiguration
//gsoap trt service method-output-action: GetMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/GetMetadataConfigurationResponse
int __trt__GetMetadataConfiguration(_trt__GetMetadataConfiguration *trt__GetMetadataConfiguration, _trt__GetMetadataConfigurationResponse &trt__GetMetadataConfigurationResponse);

class _trt__GetCompatibleVideoEncoderConfigurations { public: tt__ReferenceToken ProfileToken 1; };
class _trt__GetCompatibleVideoEncoderConfigurationsResponse { public: std::vector<tt__VideoEncoderConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetCompatibleVideoEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleVideoEncoderConfigurations
//gsoap trt service method-output-action: GetCompatibleVideoEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleVideoEncoderConfigurationsResponse
int __trt__GetCompatibleVideoEncoderConfigurations(_trt__GetCompatibleVideoEncoderConfigurations *trt__GetCompatibleVideoEncoderConfigurations, _trt__GetCompatibleVideoEncoderConfigurationsResponse &trt__GetCompatibleVideoEncoderConfigurationsResponse);

class _trt__GetCompatibleVideoSourceConfigurations { public: tt__ReferenceToken ProfileToken 1; };
class _trt__GetCompatibleVideoSourceConfigurationsResponse { public: std::vector<tt__VideoSourceConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetCompatibleVideoSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleVideoSourceConfigurations
//gsoap trt service method-output-action: GetCompatibleVideoSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleVideoSourceConfigurationsResponse
int __trt__GetCompatibleVideoSourceConfigurations(_trt__GetCompatibleVideoSourceConfigurations *trt__GetCompatibleVideoSourceConfigurations, _trt__GetCompatibleVideoSourceConfigurationsResponse &trt__GetCompatibleVideoSourceConfigurationsResponse);

class _trt__GetCompatibleAudioEncoderConfigurations { public: tt__ReferenceToken ProfileToken 1; };
class _trt__GetCompatibleAudioEncoderConfigurationsResponse { public: std::vector<tt__AudioEncoderConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetCompatibleAudioEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioEncoderConfigurations
//gsoap trt service method-output-action: GetCompatibleAudioEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioEncoderConfigurationsResponse
int __trt__GetCompatibleAudioEncoderConfigurations(_trt__GetCompatibleAudioEncoderConfigurations *trt__GetCompatibleAudioEncoderConfigurations, _trt__GetCompatibleAudioEncoderConfigurationsResponse &trt__GetCompatibleAudioEncoderConfigurationsResponse);

class _trt__GetCompatibleAudioSourceConfigurations { public: tt__ReferenceToken ProfileToken 1; };
class _trt__GetCompatibleAudioSourceConfigurationsResponse { public: std::vector<tt__AudioSourceConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetCompatibleAudioSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioSourceConfigurations
//gsoap trt service method-output-action: GetCompatibleAudioSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioSourceConfigurationsResponse
int __trt__GetCompatibleAudioSourceConfigurations(_trt__GetCompatibleAudioSourceConfigurations *trt__GetCompatibleAudioSourceConfigurations, _trt__GetCompatibleAudioSourceConfigurationsResponse &trt__GetCompatibleAudioSourceConfigurationsResponse);

class _trt__GetCompatibleMetadataConfigurations { public: tt__ReferenceToken ProfileToken 1; };
class _trt__GetCompatibleMetadataConfigurationsResponse { public: std::vector<tt__MetadataConfiguration *> Configurations 0; };
//gsoap trt service method-action: GetCompatibleMetadataConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleMetadataConfigurations
//gsoap trt service method-output-action: GetCompatibleMetadataConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleMetadataConfigurationsResponse
int __trt__GetCompatibleMetadataConfigurations(_trt__GetCompatibleMetadataConfigurations *trt__GetCompatibleMetadataConfigurations, _trt__GetCompatibleMetadataConfigurationsResponse &trt__GetCompatibleMetadataConfigurationsResponse);

class _trt__SetVideoSourceConfiguration { public: tt__VideoSourceConfiguration *Configuration 1; bool ForcePersistence 1; };
class _trt__SetVideoSourceConfigurationResponse { public:  };
//gsoap trt service method-action: SetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoSourceConfiguration
//gsoap trt service method-output-action: SetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoSourceConfigurationResponse
int __trt__SetVideoSourceConfiguration(_trt__SetVideoSourceConfiguration *trt__SetVideoSourceConfiguration, _trt__SetVideoSourceConfigurationResponse &trt__SetVideoSourceConfigurationResponse);

class _trt__SetVideoEncoderConfiguration { public: tt__VideoEncoderConfiguration *Configuration 1; bool ForcePersistence 1; };
class _trt__SetVideoEncoderConfigurationResponse { public:  };
//gsoap trt service method-action: SetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoEncoderConfiguration
//gsoap trt service method-output-action: SetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoEncoderConfigurationResponse
int __trt__SetVideoEncoderConfiguration(_trt__SetVideoEncoderConfiguration *trt__SetVideoEncoderConfiguration, _trt__SetVideoEncoderConfigurationResponse &trt__SetVideoEncoderConfigurationResponse);

class _trt__SetAudioSourceConfiguration { public: tt__AudioSourceConfiguration *Configuration 1; bool ForcePersistence 1; };
class _trt__SetAudioSourceConfigurationResponse { public:  };
//gsoap trt service method-action: SetAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioSourceConfiguration
//gsoap trt service method-output-action: SetAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioSourceConfigurationResponse
int __trt__SetAudioSourceConfiguration(_trt__SetAudioSourceConfiguration *trt__SetAudioSourceConfiguration, _trt__SetAudioSourceConfigurationResponse &trt__SetAudioSourceConfigurationResponse);

class _trt__SetAudioEncoderConfiguration { public: tt__AudioEncoderConfiguration *Configuration 1; bool ForcePersistence 1; };
class _trt__SetAudioEncoderConfigurationResponse { public:  };
//gsoap trt service method-action: SetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioEncoderConfiguration
//gsoap trt service method-output-action: SetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioEncoderConfigurationResponse
int __trt__SetAudioEncoderConfiguration(_trt__SetAudioEncoderConfiguration *trt__SetAudioEncoderConfiguration, _trt__SetAudioEncoderConfigurationResponse &trt__SetAudioEncoderConfigurationResponse);

class _trt__SetMetadataConfiguration { public: tt__MetadataConfiguration *Configuration 1; bool ForcePersistence 1; };
class _trt__SetMetadataConfigurationResponse { public:  };
//gsoap trt service method-action: SetMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/SetMetadataConfiguration
//gsoap trt service method-output-action: SetMetadataConfiguration http://www.onvif.org/ver10/media/wsdl/SetMetadataConfigurationResponse
int __trt__SetMetadataConfiguration(_trt__SetMetadataConfiguration *trt__SetMetadataConfiguration, _trt__SetMetadataConfigurationResponse &trt__SetMetadataConfigurationResponse);

class _trt__GetVideoSourceConfigurationOptions { public: tt__ReferenceToken *ConfigurationToken 0; tt__ReferenceToken *ProfileToken 0; };
class _trt__GetVideoSourceConfigurationOptionsResponse { public: tt__VideoSourceConfigurationOptions *Options 1; };
//gsoap trt service method-action: GetVideoSourceConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurationOptions
//gsoap trt service method-output-action: GetVideoSourceConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurationOptionsResponse
int __trt__GetVideoSourceConfigurationOptions(_trt__GetVideoSourceConfigurationOptions *trt__GetVideoSourceConfigurationOptions, _trt__GetVideoSourceConfigurationOptionsResponse &trt__GetVideoSourceConfigurationOptionsResponse);

class _trt__GetVideoEncoderConfigurationOptions { public: tt__ReferenceToken *ConfigurationToken 0; tt__ReferenceToken *ProfileToken 0; };
class _trt__GetVideoEncoderConfigurationOptionsResponse { public: tt__VideoEncoderConfigurationOptions *Options 1; };
//gsoap trt service method-action: GetVideoEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurationOptions
//gsoap trt service method-output-action: GetVideoEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurationOptionsResponse
int __trt__GetVideoEncoderConfigurationOptions(_trt__GetVideoEncoderConfigurationOptions *trt__GetVideoEncoderConfigurationOptions, _trt__GetVideoEncoderConfigurationOptionsResponse &trt__GetVideoEncoderConfigurationOptionsResponse);

class _trt__GetAudioSourceConfigurationOptions { public: tt__ReferenceToken *ConfigurationToken 0; tt__ReferenceToken *ProfileToken 0; };
class _trt__GetAudioSourceConfigurationOptionsResponse { public: tt__AudioSourceConfigurationOptions *Options 1; };
//gsoap trt service method-action: GetAudioSourceConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurationOptions
//gsoap trt service method-output-action: GetAudioSourceConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurationOptionsResponse
int __trt__GetAudioSourceConfigurationOptions(_trt__GetAudioSourceConfigurationOptions *trt__GetAudioSourceConfigurationOptions, _trt__GetAudioSourceConfigurationOptionsResponse &trt__GetAudioSourceConfigurationOptionsResponse);

class _trt__GetAudioEncoderConfigurationOptions { public: tt__ReferenceToken *ConfigurationToken 0; tt__ReferenceToken *ProfileToken 0; };
class _trt__GetAudioEncoderConfigurationOptionsResponse { public: tt__AudioEncoderConfigurationOptions *Options 1; };
//gsoap trt service method-action: GetAudioEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurationOptions
//gsoap trt service method-output-action: GetAudioEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurationOptionsResponse
int __trt__GetAudioEncoderConfigurationOptions(_trt__GetAudioEncoderConfigurationOptions *trt__GetAudioEncoderConfigurationOptions, _trt__GetAudioEncoderConfigurationOptionsResponse &trt__GetAudioEncoderConfigurationOptionsResponse);

class _trt__GetMetadataConfigurationOptions { public: tt__ReferenceToken *ConfigurationToken 0; tt__ReferenceToken *ProfileToken 0; };
class _trt__GetMetadataConfigurationOptionsResponse { public: tt__MetadataConfigurationOptions *Options 1; };
//gsoap trt service method-action: GetMetadataConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetMetadataConfigurationOptions
//gsoap trt service method-output-action: GetMetadataConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetMetadataConfigurationOptionsResponse
int __trt__GetMetadataConfigurationOptions(_trt__GetMetadataConfigurationOptions *trt__GetMetadataConfigurationOptions, _trt__GetMetadataConfigurationOptionsResponse &trt__GetMetadataConfigurationOptionsResponse);

class _trt__GetGuaranteedNumberOfVideoEncoderInstances { public: tt__ReferenceToken ConfigurationToken 1; };
class _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse { public: int TotalNumber 1; int *JPEG 0; int *H264 0; int *MPEG4 0; };
//gsoap trt service method-action: GetGuaranteedNumberOfVideoEncoderInstances http://www.onvif.org/ver10/media/wsdl/GetGuaranteedNumberOfVideoEncoderInstances
//gsoap trt service method-output-action: GetGuaranteedNumberOfVideoEncoderInstances http://www.onvif.org/ver10/media/wsdl/GetGuaranteedNumberOfVideoEncoderInstancesResponse
int __trt__GetGuaranteedNumberOfVideoEncoderInstances(_trt__GetGuaranteedNumberOfVideoEncoderInstances *trt__GetGuaranteedNumberOfVideoEncoderInstances, _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse &trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse);

class _trt__GetStreamUri { public: tt__StreamSetup *StreamSetup 1; tt__ReferenceToken ProfileToken 1; };
class _trt__GetStreamUriResponse { public: tt__MediaUri *MediaUri 1; };
//gsoap trt service method-action: GetStreamUri http://www.onvif.org/ver10/media/wsdl/GetStreamUri
//gsoap trt service method-output-action: GetStreamUri http://www.onvif.org/ver10/media/wsdl/GetStreamUriResponse
int __trt__GetStreamUri(_trt__GetStreamUri *trt__GetStreamUri, _trt__GetStreamUriResponse &trt__GetStreamUriResponse);

class _trt__StartMulticastStreaming { public: tt__ReferenceToken ProfileToken 1; };
class _trt__StartMulticastStreamingResponse { public:  };
//gsoap trt service method-action: StartMulticastStreaming http://www.onvif.org/ver10/media/wsdl/StartMulticastStreaming
//gsoap trt service method-output-action: StartMulticastStreaming http://www.onvif.org/ver10/media/wsdl/StartMulticastStreamingResponse
int __trt__StartMulticastStreaming(_trt__StartMulticastStreaming *trt__StartMulticastStreaming, _trt__StartMulticastStreamingResponse &trt__StartMulticastStreamingResponse);

class _trt__StopMulticastStreaming { public: tt__ReferenceToken ProfileToken 1; };
class _trt__StopMulticastStreamingResponse { public:  };
//gsoap trt service method-action: StopMulticastStreaming http://www.onvif.org/ver10/media/wsdl/StopMulticastStreaming
//gsoap trt service method-output-action: StopMulticastStreaming http://www.onvif.org/ver10/media/wsdl/StopMulticastStreamingResponse
int __trt__StopMulticastStreaming(_trt__StopMulticastStreaming *trt__StopMulticastStreaming, _trt__StopMulticastStreamingResponse &trt__StopMulticastStreamingResponse);

class _trt__SetSynchronizationPoint { public: tt__ReferenceToken ProfileToken 1; };
class _trt__SetSynchronizationPointResponse { public:  };
//gsoap trt service method-action: SetSynchronizationPoint http://www.onvif.org/ver10/media/wsdl/SetSynchronizationPoint
//gsoap trt service method-output-action: SetSynchronizationPoint http://www.onvif.org/ver10/media/wsdl/SetSynchronizationPointResponse
int __trt__SetSynchronizationPoint(_trt__SetSynchronizationPoint *trt__SetSynchronizationPoint, _trt__SetSynchronizationPointResponse &trt__SetSynchronizationPointResponse);

class _trt__GetSnapshotUri { public: tt__ReferenceToken ProfileToken 1; };
class _trt__GetSnapshotUriResponse { public: tt__MediaUri *MediaUri 1; };
//gsoap trt service method-action: GetSnapshotUri http://www.onvif.org/ver10/media/wsdl/GetSnapshotUri
//gsoap trt service method-output-action: GetSnapshotUri http://www.onvif.org/ver10/media/wsdl/GetSnapshotUriResponse
int __trt__GetSnapshotUri(_trt__GetSnapshotUri *trt__GetSnapshotUri, _trt__GetSnapshotUriResponse &trt__GetSnapshotUriResponse);


// Audio outputs and decoders, and video analytics: the camera has none (answered
// empty, with the audio-output fault, or the Receiver fault for setters).
class _trt__GetAudioDecoderConfigurations { public: };
class _trt__GetAudioDecoderConfigurationsResponse { public: };
//gsoap trt service method-action: GetAudioDecoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioDecoderConfigurations
//gsoap trt service method-output-action: GetAudioDecoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioDecoderConfigurationsResponse
int __trt__GetAudioDecoderConfigurations(_trt__GetAudioDecoderConfigurations *trt__GetAudioDecoderConfigurations, _trt__GetAudioDecoderConfigurationsResponse &trt__GetAudioDecoderConfigurationsResponse);

class _trt__GetVideoAnalyticsConfiguration { public: };
class _trt__GetVideoAnalyticsConfigurationResponse { public: };
//gsoap trt service method-action: GetVideoAnalyticsConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoAnalyticsConfiguration
//gsoap trt service method-output-action: GetVideoAnalyticsConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoAnalyticsConfigurationResponse
int __trt__GetVideoAnalyticsConfiguration(_trt__GetVideoAnalyticsConfiguration *trt__GetVideoAnalyticsConfiguration, _trt__GetVideoAnalyticsConfigurationResponse &trt__GetVideoAnalyticsConfigurationResponse);

class _trt__GetAudioDecoderConfiguration { public: };
class _trt__GetAudioDecoderConfigurationResponse { public: };
//gsoap trt service method-action: GetAudioDecoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioDecoderConfiguration
//gsoap trt service method-output-action: GetAudioDecoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioDecoderConfigurationResponse
int __trt__GetAudioDecoderConfiguration(_trt__GetAudioDecoderConfiguration *trt__GetAudioDecoderConfiguration, _trt__GetAudioDecoderConfigurationResponse &trt__GetAudioDecoderConfigurationResponse);

class _trt__GetCompatibleVideoAnalyticsConfigurations { public: };
class _trt__GetCompatibleVideoAnalyticsConfigurationsResponse { public: };
//gsoap trt service method-action: GetCompatibleVideoAnalyticsConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleVideoAnalyticsConfigurations
//gsoap trt service method-output-action: GetCompatibleVideoAnalyticsConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleVideoAnalyticsConfigurationsResponse
int __trt__GetCompatibleVideoAnalyticsConfigurations(_trt__GetCompatibleVideoAnalyticsConfigurations *trt__GetCompatibleVideoAnalyticsConfigurations, _trt__GetCompatibleVideoAnalyticsConfigurationsResponse &trt__GetCompatibleVideoAnalyticsConfigurationsResponse);

class _trt__GetCompatibleAudioOutputConfigurations { public: };
class _trt__GetCompatibleAudioOutputConfigurationsResponse { public: };
//gsoap trt service method-action: GetCompatibleAudioOutputConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioOutputConfigurations
//gsoap trt service method-output-action: GetCompatibleAudioOutputConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioOutputConfigurationsResponse
int __trt__GetCompatibleAudioOutputConfigurations(_trt__GetCompatibleAudioOutputConfigurations *trt__GetCompatibleAudioOutputConfigurations, _trt__GetCompatibleAudioOutputConfigurationsResponse &trt__GetCompatibleAudioOutputConfigurationsResponse);

class _trt__GetCompatibleAudioDecoderConfigurations { public: };
class _trt__GetCompatibleAudioDecoderConfigurationsResponse { public: };
//gsoap trt service method-action: GetCompatibleAudioDecoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioDecoderConfigurations
//gsoap trt service method-output-action: GetCompatibleAudioDecoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetCompatibleAudioDecoderConfigurationsResponse
int __trt__GetCompatibleAudioDecoderConfigurations(_trt__GetCompatibleAudioDecoderConfigurations *trt__GetCompatibleAudioDecoderConfigurations, _trt__GetCompatibleAudioDecoderConfigurationsResponse &trt__GetCompatibleAudioDecoderConfigurationsResponse);

class _trt__GetAudioDecoderConfigurationOptions { public: };
class _trt__GetAudioDecoderConfigurationOptionsResponse { public: };
//gsoap trt service method-action: GetAudioDecoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioDecoderConfigurationOptions
//gsoap trt service method-output-action: GetAudioDecoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioDecoderConfigurationOptionsResponse
int __trt__GetAudioDecoderConfigurationOptions(_trt__GetAudioDecoderConfigurationOptions *trt__GetAudioDecoderConfigurationOptions, _trt__GetAudioDecoderConfigurationOptionsResponse &trt__GetAudioDecoderConfigurationOptionsResponse);

class _trt__GetVideoAnalyticsConfigurations { public: };
class _trt__GetVideoAnalyticsConfigurationsResponse { public: };
//gsoap trt service method-action: GetVideoAnalyticsConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoAnalyticsConfigurations
//gsoap trt service method-output-action: GetVideoAnalyticsConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoAnalyticsConfigurationsResponse
int __trt__GetVideoAnalyticsConfigurations(_trt__GetVideoAnalyticsConfigurations *trt__GetVideoAnalyticsConfigurations, _trt__GetVideoAnalyticsConfigurationsResponse &trt__GetVideoAnalyticsConfigurationsResponse);

class _trt__GetAudioOutputConfigurationOptions { public: };
class _trt__GetAudioOutputConfigurationOptionsResponse { public: };
//gsoap trt service method-action: GetAudioOutputConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioOutputConfigurationOptions
//gsoap trt service method-output-action: GetAudioOutputConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioOutputConfigurationOptionsResponse
int __trt__GetAudioOutputConfigurationOptions(_trt__GetAudioOutputConfigurationOptions *trt__GetAudioOutputConfigurationOptions, _trt__GetAudioOutputConfigurationOptionsResponse &trt__GetAudioOutputConfigurationOptionsResponse);

class _trt__GetAudioOutputConfiguration { public: };
class _trt__GetAudioOutputConfigurationResponse { public: };
//gsoap trt service method-action: GetAudioOutputConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioOutputConfiguration
//gsoap trt service method-output-action: GetAudioOutputConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioOutputConfigurationResponse
int __trt__GetAudioOutputConfiguration(_trt__GetAudioOutputConfiguration *trt__GetAudioOutputConfiguration, _trt__GetAudioOutputConfigurationResponse &trt__GetAudioOutputConfigurationResponse);

class _trt__GetAudioOutputConfigurations { public: };
class _trt__GetAudioOutputConfigurationsResponse { public: };
//gsoap trt service method-action: GetAudioOutputConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioOutputConfigurations
//gsoap trt service method-output-action: GetAudioOutputConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioOutputConfigurationsResponse
int __trt__GetAudioOutputConfigurations(_trt__GetAudioOutputConfigurations *trt__GetAudioOutputConfigurations, _trt__GetAudioOutputConfigurationsResponse &trt__GetAudioOutputConfigurationsResponse);

class _trt__GetAudioOutputs { public: };
class _trt__GetAudioOutputsResponse { public: };
//gsoap trt service method-action: GetAudioOutputs http://www.onvif.org/ver10/media/wsdl/GetAudioOutputs
//gsoap trt service method-output-action: GetAudioOutputs http://www.onvif.org/ver10/media/wsdl/GetAudioOutputsResponse
int __trt__GetAudioOutputs(_trt__GetAudioOutputs *trt__GetAudioOutputs, _trt__GetAudioOutputsResponse &trt__GetAudioOutputsResponse);

class _trt__AddAudioOutputConfiguration { public: };
class _trt__AddAudioOutputConfigurationResponse { public: };
//gsoap trt service method-action: AddAudioOutputConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioOutputConfiguration
//gsoap trt service method-output-action: AddAudioOutputConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioOutputConfigurationResponse
int __trt__AddAudioOutputConfiguration(_trt__AddAudioOutputConfiguration *trt__AddAudioOutputConfiguration, _trt__AddAudioOutputConfigurationResponse &trt__AddAudioOutputConfigurationResponse);

class _trt__AddAudioDecoderConfiguration { public: };
class _trt__AddAudioDecoderConfigurationResponse { public: };
//gsoap trt service method-action: AddAudioDecoderConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioDecoderConfiguration
//gsoap trt service method-output-action: AddAudioDecoderConfiguration http://www.onvif.org/ver10/media/wsdl/AddAudioDecoderConfigurationResponse
int __trt__AddAudioDecoderConfiguration(_trt__AddAudioDecoderConfiguration *trt__AddAudioDecoderConfiguration, _trt__AddAudioDecoderConfigurationResponse &trt__AddAudioDecoderConfigurationResponse);

class _trt__RemoveAudioOutputConfiguration { public: };
class _trt__RemoveAudioOutputConfigurationResponse { public: };
//gsoap trt service method-action: RemoveAudioOutputConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioOutputConfiguration
//gsoap trt service method-output-action: RemoveAudioOutputConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioOutputConfigurationResponse
int __trt__RemoveAudioOutputConfiguration(_trt__RemoveAudioOutputConfiguration *trt__RemoveAudioOutputConfiguration, _trt__RemoveAudioOutputConfigurationResponse &trt__RemoveAudioOutputConfigurationResponse);

class _trt__RemoveAudioDecoderConfiguration { public: };
class _trt__RemoveAudioDecoderConfigurationResponse { public: };
//gsoap trt service method-action: RemoveAudioDecoderConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioDecoderConfiguration
//gsoap trt service method-output-action: RemoveAudioDecoderConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveAudioDecoderConfigurationResponse
int __trt__RemoveAudioDecoderConfiguration(_trt__RemoveAudioDecoderConfiguration *trt__RemoveAudioDecoderConfiguration, _trt__RemoveAudioDecoderConfigurationResponse &trt__RemoveAudioDecoderConfigurationResponse);

class _trt__SetVideoAnalyticsConfiguration { public: };
class _trt__SetVideoAnalyticsConfigurationResponse { public: };
//gsoap trt service method-action: SetVideoAnalyticsConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoAnalyticsConfiguration
//gsoap trt service method-output-action: SetVideoAnalyticsConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoAnalyticsConfigurationResponse
int __trt__SetVideoAnalyticsConfiguration(_trt__SetVideoAnalyticsConfiguration *trt__SetVideoAnalyticsConfiguration, _trt__SetVideoAnalyticsConfigurationResponse &trt__SetVideoAnalyticsConfigurationResponse);

class _trt__RemoveVideoAnalyticsConfiguration { public: };
class _trt__RemoveVideoAnalyticsConfigurationResponse { public: };
//gsoap trt service method-action: RemoveVideoAnalyticsConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveVideoAnalyticsConfiguration
//gsoap trt service method-output-action: RemoveVideoAnalyticsConfiguration http://www.onvif.org/ver10/media/wsdl/RemoveVideoAnalyticsConfigurationResponse
int __trt__RemoveVideoAnalyticsConfiguration(_trt__RemoveVideoAnalyticsConfiguration *trt__RemoveVideoAnalyticsConfiguration, _trt__RemoveVideoAnalyticsConfigurationResponse &trt__RemoveVideoAnalyticsConfigurationResponse);

class _trt__SetAudioDecoderConfiguration { public: };
class _trt__SetAudioDecoderConfigurationResponse { public: };
//gsoap trt service method-action: SetAudioDecoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioDecoderConfiguration
//gsoap trt service method-output-action: SetAudioDecoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioDecoderConfigurationResponse
int __trt__SetAudioDecoderConfiguration(_trt__SetAudioDecoderConfiguration *trt__SetAudioDecoderConfiguration, _trt__SetAudioDecoderConfigurationResponse &trt__SetAudioDecoderConfigurationResponse);

class _trt__SetAudioOutputConfiguration { public: };
class _trt__SetAudioOutputConfigurationResponse { public: };
//gsoap trt service method-action: SetAudioOutputConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioOutputConfiguration
//gsoap trt service method-output-action: SetAudioOutputConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioOutputConfigurationResponse
int __trt__SetAudioOutputConfiguration(_trt__SetAudioOutputConfiguration *trt__SetAudioOutputConfiguration, _trt__SetAudioOutputConfigurationResponse &trt__SetAudioOutputConfigurationResponse);

class _trt__AddVideoAnalyticsConfiguration { public: };
class _trt__AddVideoAnalyticsConfigurationResponse { public: };
//gsoap trt service method-action: AddVideoAnalyticsConfiguration http://www.onvif.org/ver10/media/wsdl/AddVideoAnalyticsConfiguration
//gsoap trt service method-output-action: AddVideoAnalyticsConfiguration http://www.onvif.org/ver10/media/wsdl/AddVideoAnalyticsConfigurationResponse
int __trt__AddVideoAnalyticsConfiguration(_trt__AddVideoAnalyticsConfiguration *trt__AddVideoAnalyticsConfiguration, _trt__AddVideoAnalyticsConfigurationResponse &trt__AddVideoAnalyticsConfigurationResponse);
