// Media service (trt): profiles, sources and configurations, options,
// profile and configuration changes. Reads are open to guests, changes to
// operators; every operation runs its lookups, changes and change message
// under g_settingsLock.
#include <cstdio>
#include <cstring>
#include <string>

#include "camlog.h"
#include "onvif_media.h"
#include "onvif_ptz.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// The media service's faults: code, subcode, reason, detail.
struct FaultText {
  // The rows of kFaults aggregate-initialise these four pointers in this order. A row that gives
  // fewer strings leaves the rest null, as the blank row 0 does.
  const char *code, *subcode, *reason, *detail;
};
// Rows 1 and 4 share this text. ProfileToken is part of the wording and is not replaced by the
// token from the request.
constexpr const char* kNoProfileDetail = "The requested profile token ProfileToken does not exist.";
constexpr const char* kNotPossible = "The configuration parameters are not possible to set.";
// A row's position is the fault number used across the file, so inserting or moving a row changes
// what the numeric callers report; new rows belong at the end, with the array size raised. Row 0
// stays blank because compatible_profile returns 0 for success.
const FaultText kFaults[21] = {
    {},
    {"ter:InvalidArgVal", "ter:NoProfile", "No Profile", kNoProfileDetail},
    {"ter:InvalidArgVal", "ter:NoProfile", "The requested profile token ProfileToken does not exist", ""},
    {"ter:InvalidArgVal", "ter:NoProfile", "The requested profile token ProfileToken does not exist.", ""},
    {"ter:InvalidArgVal", "ter:NoProfile", "No config", kNoProfileDetail},
    {"ter:InvalidArgVal", "ter:NoConfig", "No Config",
     "The requested configuration indicated with ConfigurationToken does not exist."},
    {"ter:InvalidArgVal", "ter:NoConfig", "The requested configuration does not exist.", ""},
    {"ter:InvalidArgVal", "ter:NoConfig", "No Config", "The configuration does not exist."},
    {"ter:InvalidArgVal", "ter:NoConfig", "No config", "The configuration does not exist."},
    {"ter:InvalidArgVal", "ter:NoConfig", "The configuration does not exist", ""},
    {"ter:InvalidArgVal", "ter:NoConfig",
     "The VideoSourceConfiguration indicated by the ConfigurationToken does not exist", ""},
    {"ter:InvalidArgVal", "ter:NoConfig",
     "The AudioSourceConfiguration indicated by the ConfigurationToken does not exist", ""},
    {"ter:InvalidArgVal", "ter:ConfigModify", "Err Config", kNotPossible},
    {"ter:InvalidArgVal", "ter:ConfigModify", "No modify", kNotPossible},
    {"ter:InvalidArgVal", "ter:ConfigModify", kNotPossible, ""},
    {"ter:InvalidArgVal", "ter:ConfigModify", "he configuration parameters are not possible to set.", ""},
    {"ter:Action", "ter:ConfigurationConflict", "Err Config",
     "The new settings conflicts with other uses of the configuration."},
    {"ter:Action", "ter:MaxNVTProfiles", "Err profile", "The maximum number of supported profiles has been reached."},
    {"ter:InvalidArgVal", "ter:ProfileExists", "Err profile", "A profile with the token ProfileToken already exists."},
    {"ter:Action", "ter:DeletionOfFixedProfile", "Err profile", "The fixed profile cannot be deleted."},
    {"ter:InvalidArgVal", "ter:NoProfileConfig", "The profile or configuration are not exist.", ""},
};

// Looks up row n and hands its texts to gsAPI_SetFault, whose result the operations return
// directly as their own. n is not range checked: it has to be 1 to 20, since row 0 holds only null
// pointers.
int fault(struct soap* soap, int n) {
  const FaultText& f = kFaults[n];
  return gsAPI_SetFault(soap, f.code, f.subcode, f.reason, f.detail);
}

// The comparison is strict to leave one byte for the terminating NUL in a char[MEDIA_TEXT] field.
// Checking before the copy matters because snprintf would cut a longer token silently, and later
// lookups by the full token would then miss it.
bool fits(const std::string& text) { return text.size() < MEDIA_TEXT; }
// The pointer stays valid only while the string exists unchanged, so the result is for passing
// straight into a call and not for keeping.
const char* c(const std::string& s) { return s.c_str(); }

// Optional response elements are pointers, and a null one is left out of the XML. The value is
// allocated in the soap context, which frees it when the request is cleaned up, so nobody deletes
// it. When allocation fails, the null result simply omits the element.
bool* flag(struct soap* soap, bool v) {
  bool* p = static_cast<bool*>(soap_malloc(soap, sizeof(bool)));
  if (p) *p = v;
  return p;
}
// Same pattern as flag, for optional integers: memory owned by the soap context, null when
// allocation fails.
int* num(struct soap* soap, int v) {
  int* p = static_cast<int*>(soap_malloc(soap, sizeof(int)));
  if (p) *p = v;
  return p;
}
// Stores the limits as given and does not check that lo is at most hi, so that is up to the
// caller.
tt__IntRange* range(struct soap* soap, int lo, int hi) {
  auto* r = soap_new_tt__IntRange(soap);
  r->Min = lo;
  r->Max = hi;
  return r;
}
// The object belongs to the soap context, as with the other builders here, so the pointer may be
// put straight into a response.
tt__VideoResolution* resolution(struct soap* soap, int w, int h) {
  auto* r = soap_new_tt__VideoResolution(soap);
  r->Width = w;
  r->Height = h;
  return r;
}

// Builds an IPv4-only multicast block. The address text is copied into a string owned by the soap
// context, which lets callers pass a buffer from their own stack, as stream_multicast and the
// encoder builders do.
tt__MulticastConfiguration* multicast(struct soap* soap, const char* ip, int port, int ttl) {
  auto* m = soap_new_tt__MulticastConfiguration(soap);
  m->Address = soap_new_tt__IPAddress(soap);
  m->Address->Type = tt__IPType__IPv4;
  // IPv4Address is a pointer to a string, so the string has to be allocated before the next line
  // can assign through it.
  m->Address->IPv4Address = soap_new_std__string(soap);
  *m->Address->IPv4Address = ip;
  m->Port = port;
  m->TTL = ttl;
  m->AutoStart = false;
  return m;
}
// Gives the multicast settings of stream s from shared memory. An index outside 0 to 3 falls back
// to stream 0, so a caller may pass -1 for a profile without an encoder.
tt__MulticastConfiguration* stream_multicast(struct soap* soap, int s) {
  const RtpSetting& rtp = g_onvif.shm->rtp;
  // Room for 16 characters and the NUL. The precision in "%.16s" also stops the read after 16
  // characters, so a source field that fills its space without a terminator is not overrun.
  char ip[17];
  std::snprintf(ip, sizeof(ip), "%.16s", rtp.rtp_mcast_ip[s < 0 || s > 3 ? 0 : s]);
  // The port and TTL below index with s as well, so the same fallback is applied to s itself
  // before they are read.
  s = s < 0 || s > 3 ? 0 : s;
  // The mask keeps the low 16 bits, so the reported port lies within 0 to 65535.
  return multicast(soap, ip, static_cast<int>(rtp.rtp_mcast_port[s] & 0xffff), static_cast<int>(rtp.rtp_mcast_ttl[s]));
}

// Reads g_media, so callers hold g_settingsLock. SourceToken "1" is the token GetVideoSources
// reports, and the two have to stay equal for a client to link the configuration to its source.
tt__VideoSourceConfiguration* video_source_config(struct soap* soap) {
  auto* v = soap_new_tt__VideoSourceConfiguration(soap);
  v->Name = g_media.vsc.name;
  v->UseCount = static_cast<int>(g_media.vsc.use_count);
  v->token = g_media.vsc.token;
  v->SourceToken = "1";
  v->Bounds = soap_new_tt__IntRectangle(soap);
  v->Bounds->x = g_media.vsc_x;
  v->Bounds->y = g_media.vsc_y;
  v->Bounds->width = g_media.vsc_width;
  v->Bounds->height = g_media.vsc_height;
  return v;
}

// Turns the two-letter stored code into the ONVIF name. set_video_encoder does the reverse, but
// the fallbacks differ: an unlisted code reads as Baseline here, while an unlisted name is stored
// as "HP" there.
const char* h264_profile_name(const char* text) {
  if (std::strcmp(text, "MP") == 0) return "Main";
  if (std::strcmp(text, "EP") == 0) return "Extended";
  if (std::strcmp(text, "HP") == 0) return "High";
  return "Baseline";
}

// Combines the name, token and use count from g_media with the live parameters from
// ovAPI_GetVideoEncoder. Returns nullptr for an index outside 0 to 3 or a failed read, which
// callers have to check; the caller holds g_settingsLock.
tt__VideoEncoderConfiguration* video_encoder_config(struct soap* soap, int e) {
  VideoEncoderParams p{};
  // The range test comes first so that neither the API call nor the g_media.vec[e] accesses below
  // see a bad index. Here a negative result means failure, whereas ovAPI_GetAudioEncoder signals
  // it with zero.
  if (e < 0 || e > 3 || ovAPI_GetVideoEncoder(e, &p) < 0) return nullptr;
  auto* v = soap_new_tt__VideoEncoderConfiguration(soap);
  v->Name = g_media.vec[e].name;
  v->UseCount = static_cast<int>(g_media.vec[e].use_count);
  v->token = g_media.vec[e].token;
  // The jpeg flag alone decides the reported encoding, while the H264 block below depends on its
  // own flag.
  v->Encoding = p.jpeg ? "JPEG" : "H264";
  v->Resolution = resolution(soap, static_cast<int>(p.width), static_cast<int>(p.height));
  v->Quality = static_cast<float>(p.quality);
  v->RateControl = soap_new_tt__VideoRateControl(soap);
  v->RateControl->FrameRateLimit = static_cast<int>(p.fps);
  v->RateControl->EncodingInterval = static_cast<int>(p.interval);
  v->RateControl->BitrateLimit = static_cast<int>(p.bitrate_kbps);
  // H264 is an optional element: without the flag it stays null and GovLength and the profile are
  // not sent.
  if (p.h264) {
    v->H264 = soap_new_tt__H264Configuration(soap);
    v->H264->GovLength = static_cast<int>(p.gov);
    v->H264->H264Profile = h264_profile_name(p.profile);
  }
  v->Multicast = multicast(soap, p.mcast_ip, p.mcast_port, p.mcast_ttl);
  v->SessionTimeout = "PT0S";
  return v;
}

// Needs g_settingsLock because it reads g_media. SourceToken matches the "1" reported by
// GetAudioSources.
tt__AudioSourceConfiguration* audio_source_config(struct soap* soap) {
  auto* a = soap_new_tt__AudioSourceConfiguration(soap);
  a->Name = g_media.asc.name;
  a->UseCount = static_cast<int>(g_media.asc.use_count);
  a->token = g_media.asc.token;
  a->SourceToken = "1";
  return a;
}

// Builds the audio encoder configuration for index s, or returns nullptr when
// ovAPI_GetAudioEncoder gives zero. The name and token come from that call, but the use count
// comes from g_media, so the lock has to be held.
tt__AudioEncoderConfiguration* audio_encoder_config(struct soap* soap, int s) {
  AudioEncoderParams p{};
  if (!ovAPI_GetAudioEncoder(s, &p)) return nullptr;
  auto* a = soap_new_tt__AudioEncoderConfiguration(soap);
  a->Name = p.name;
  a->token = p.token;
  a->UseCount = static_cast<int>(g_media.aec.use_count);
  // An encoding text other than "G711" or "G726" is reported as AAC.
  a->Encoding = std::strcmp(p.encoding, "G711") == 0 ? "G711" : std::strcmp(p.encoding, "G726") == 0 ? "G726" : "AAC";
  // Bitrate and sample rate are constants that do not follow the encoding. They match the single
  // option in GetAudioEncoderConfigurationOptions and the upper limits in
  // SetAudioEncoderConfiguration, so the three places have to change together.
  a->Bitrate = 64;
  a->SampleRate = 8;
  a->Multicast = multicast(soap, p.mcast_ip, static_cast<int>(p.mcast_port & 0xffff), static_cast<int>(p.mcast_ttl));
  a->SessionTimeout = "PT0S";
  return a;
}

// The one metadata configuration is shared, and s only selects whose multicast address is shown.
// An out-of-range s shows that of stream 0 through stream_multicast.
tt__MetadataConfiguration* metadata_config(struct soap* soap, int s) {
  auto* m = soap_new_tt__MetadataConfiguration(soap);
  m->Name = g_media.meta.name;
  m->UseCount = 0;
  m->token = g_media.meta.token;
  m->Analytics = flag(soap, false);
  m->Multicast = stream_multicast(soap, s);
  m->SessionTimeout = "PT0S";
  return m;
}

// A profile of slot `slot` with encoder index e; nullptr when it cannot be built.
tt__Profile* build_profile(struct soap* soap, int slot, int e) {
  // The slot supplies the identity (name, token, fixed flag) and e supplies the encoders and
  // multicast data. They are separate arguments because a dynamic profile's slot number is not an
  // encoder index.
  auto* p = soap_new_tt__Profile(soap);
  p->Name = g_media.slot[slot].name;
  p->token = g_media.slot[slot].token;
  // Slots below MEDIA_FIXED are the built-in profiles, which DeleteProfile refuses to remove.
  p->fixed = flag(soap, slot < MEDIA_FIXED);
  p->VideoSourceConfiguration = video_source_config(soap);
  // A profile without a video encoder configuration is not reported at all: a bad e or a failed
  // read makes the whole build return nullptr.
  p->VideoEncoderConfiguration = video_encoder_config(soap, e);
  if (!p->VideoEncoderConfiguration) return nullptr;
  p->AudioSourceConfiguration = audio_source_config(soap);
  // Unlike video, a missing audio encoder is no failure. A nullptr from audio_encoder_config just
  // leaves the optional element out.
  if (ovAPI_AudioEnabled()) p->AudioEncoderConfiguration = audio_encoder_config(soap, e);
  // A PTZ configuration only where PTZ is supported.
  if (ONVIF_HasPtz()) p->PTZConfiguration = gsAPI_PTZ_GetConfiguration(soap);
  // The encoder index is reused as the stream index, so the metadata multicast address is that of
  // the profile's own stream.
  p->MetadataConfiguration = metadata_config(soap, e);
  return p;
}

// "a profile": fixed, "Dynamic" or the token of one of slots 4..7.
bool is_profile(const std::string& token, int* index) {
  // The fixed lookup comes first and fills *index itself. Only tokens it does not know are
  // searched for among the dynamic slots.
  if (ovAPI_FixedProfileIndex(c(token), index)) return true;
  const int s = ovAPI_SlotOf(c(token), MEDIA_FIXED);
  if (s < 0) return false;
  *index = ovAPI_FindVideoEncoder(g_media.slot[s].vec);
  // The token counts as a profile even if its slot has no video encoder, and *index may then be
  // negative. A caller that wants to use the index has to test it separately.
  return true;
}

}  // namespace

// ---- profiles ---------------------------------------------------------------

int __trt__GetProfiles(struct soap* soap, _trt__GetProfiles*, _trt__GetProfilesResponse& rsp) {
  // A nonzero result is already the finished soap status, so it is returned unchanged, and a
  // refused caller never waits for the settings lock.
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  // Encoder index of the latest dynamic slot handled, used for a dynamic profile that has none. If
  // slot 4 uses encoder 2 and slot 5 has no encoder, slot 5 is shown with encoder 2; if slot 4
  // itself has none, it is shown with encoder 0.
  int last = 0;
  for (int i = 0; i < MEDIA_SLOTS; ++i) {
    // in_use is tested only for dynamic slots, so the fixed profiles are listed whatever their
    // flag says.
    if (i >= MEDIA_FIXED && !g_media.slot[i].in_use) continue;
    // Fixed profile i belongs to encoder i; only dynamic slots name their encoder by token.
    int e = i;
    if (i >= MEDIA_FIXED) {
      e = ovAPI_FindVideoEncoder(g_media.slot[i].vec);
      if (e < 0) e = last;
      last = e;
    }
    tt__Profile* p = build_profile(soap, i, e);
    // One profile that cannot be built fails the whole request, so a client never takes a
    // shortened list for the full one.
    if (!p) return SOAP_FATAL_ERROR;
    rsp.Profiles.push_back(p);
  }
  return SOAP_OK;
}

int __trt__GetProfile(struct soap* soap, _trt__GetProfile* req, _trt__GetProfileResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  int slot = -1;
  // Returns the encoder index and stores the slot number in slot. A null request or empty token
  // skips the lookup and ends in the same fault as an unknown token.
  const int e = req && !req->ProfileToken.empty() ? ovAPI_FindProfile(c(req->ProfileToken), &slot) : -1;
  if (e < 0) return fault(soap, 1);
  // Both numbers are needed: slot for the name and token, e for the encoder settings.
  rsp.Profile = build_profile(soap, slot, e);
  return rsp.Profile ? SOAP_OK : SOAP_FATAL_ERROR;
}

int __trt__CreateProfile(struct soap* soap, _trt__CreateProfile* req, _trt__CreateProfileResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  Lock lock(g_settingsLock);
  int free_slot = -1;
  // Takes the lowest free dynamic slot; the extra loop condition stops the scan at the first hit.
  // This runs before the request is looked at, so a full table reports fault 17 whatever token was
  // sent.
  for (int i = MEDIA_FIXED; i < MEDIA_SLOTS && free_slot < 0; ++i)
    if (!g_media.slot[i].in_use) free_slot = i;
  if (free_slot < 0) return fault(soap, 17);
  if (!req) return SOAP_NULL;
  // The token is optional. Two creations without one both ask for "Profile_Dynamic", so the second
  // gets fault 18 until the first profile is deleted.
  const std::string token = req->Token ? *req->Token : "Profile_Dynamic";
  // Refused rather than truncated, because the client would otherwise hold a token different from
  // the one stored.
  if (!fits(token) || !fits(req->Name)) return fault(soap, 12);
  int fixed = -1;
  // A fixed profile's token cannot be taken for a new one. The lookup can also match with an index
  // that is not a fixed slot, hence the second condition.
  if (ovAPI_FixedProfileIndex(c(token), &fixed) && fixed < MEDIA_FIXED) return fault(soap, 18);
  // A second profile with the same token would make every lookup by token ambiguous.
  for (int i = MEDIA_FIXED; i < MEDIA_SLOTS; ++i)
    if (g_media.slot[i].in_use && token == g_media.slot[i].token) return fault(soap, 18);
  MediaProfileSlot& s = g_media.slot[free_slot];
  // Clearing the slot drops what its former user left, so the new profile starts with no
  // configurations attached. in_use has to be set after this, not before.
  s = MediaProfileSlot{};
  s.in_use = 1;
  std::snprintf(s.name, sizeof(s.name), "%s", c(req->Name));
  std::snprintf(s.token, sizeof(s.token), "%s", c(token));
  rsp.Profile = soap_new_tt__Profile(soap);
  // The answer is filled from the slot, so the client sees exactly what was stored.
  rsp.Profile->Name = s.name;
  rsp.Profile->token = s.token;
  rsp.Profile->fixed = flag(soap, false);
  return SOAP_OK;
}

int __trt__DeleteProfile(struct soap* soap, _trt__DeleteProfile* req, _trt__DeleteProfileResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  // An empty token is answered with a fault, a null request with the plain soap error. Neither
  // check needs shared state, so both come before the lock.
  if (req->ProfileToken.empty()) return fault(soap, 1);
  Lock lock(g_settingsLock);
  int fixed = -1;
  // Fixed profiles are caught before the slot search, so the client learns that deletion is
  // forbidden and not that the profile is unknown.
  if (ovAPI_FixedProfileIndex(c(req->ProfileToken), &fixed) && fixed < MEDIA_FIXED) return fault(soap, 19);
  const int i = ovAPI_SlotOf(c(req->ProfileToken), MEDIA_FIXED);
  if (i < 0) return fault(soap, 2);
  MediaProfileSlot& s = g_media.slot[i];
  // The slot's texts are the only record of which configurations it holds, so each is released
  // before the slot is cleared. Empty fields hold nothing and are skipped. The kind letters are
  // case sensitive: 'a' is the audio source, 'A' the audio encoder.
  if (s.vsc[0]) ovAPI_Release(s.vsc, 's');
  if (s.vec[0]) ovAPI_Release(s.vec, 'e');
  if (s.asc[0]) ovAPI_Release(s.asc, 'a');
  if (s.aec[0]) ovAPI_Release(s.aec, 'A');
  // The metadata token is cleared through the same function that the Add and Remove operations
  // use, while the slot still exists.
  ovAPI_SetMetadataToken(i, "");
  s = MediaProfileSlot{};
  return SOAP_OK;
}

// ---- sources and configurations ------------------------------------------------

int __trt__GetVideoSources(struct soap* soap, _trt__GetVideoSources*, _trt__GetVideoSourcesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  auto* v = soap_new_tt__VideoSource(soap);
  v->token = "1";
  // The source's frame rate is the maximum of stream 0, not the rate currently set on a stream.
  v->Framerate = static_cast<float>(g_onvif.shm->stream[0].maxfps);
  v->Resolution = resolution(soap, g_media.vsc_width, g_media.vsc_height);
  rsp.VideoSources.push_back(v);
  return SOAP_OK;
}

int __trt__GetAudioSources(struct soap* soap, _trt__GetAudioSources*, _trt__GetAudioSourcesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  // The answer consists of constants only, so no settings lock is taken.
  auto* a = soap_new_tt__AudioSource(soap);
  a->token = "1";
  a->Channels = 1;
  rsp.AudioSources.push_back(a);
  return SOAP_OK;
}

int __trt__GetVideoSourceConfigurations(struct soap* soap, _trt__GetVideoSourceConfigurations*,
                                        _trt__GetVideoSourceConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  // There is a single video source, so the list has exactly one entry.
  rsp.Configurations.push_back(video_source_config(soap));
  return SOAP_OK;
}

int __trt__GetVideoSourceConfiguration(struct soap* soap, _trt__GetVideoSourceConfiguration* req,
                                       _trt__GetVideoSourceConfigurationResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req || req->ConfigurationToken.empty()) return SOAP_NULL;
  // The comparison is with a literal, so it can run before the lock; only building the answer
  // reads shared settings.
  if (req->ConfigurationToken != "1") return fault(soap, 5);
  Lock lock(g_settingsLock);
  rsp.Configuration = video_source_config(soap);
  return SOAP_OK;
}

int __trt__GetVideoEncoderConfigurations(struct soap* soap, _trt__GetVideoEncoderConfigurations*,
                                         _trt__GetVideoEncoderConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  // The configurations of the enabled streams (by their own index).
  for (int e = 0; e < 4; ++e) {
    // e is used both as stream number and as encoder index, so disabled streams leave gaps without
    // renumbering the others: with streams 0 and 2 enabled, the list holds encoders 0 and 2.
    if (!g_onvif.shm->stream[e].en) continue;
    tt__VideoEncoderConfiguration* v = video_encoder_config(soap, e);
    if (!v) return SOAP_FATAL_ERROR;
    rsp.Configurations.push_back(v);
  }
  return SOAP_OK;
}

int __trt__GetVideoEncoderConfiguration(struct soap* soap, _trt__GetVideoEncoderConfiguration* req,
                                        _trt__GetVideoEncoderConfigurationResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  Lock lock(g_settingsLock);
  // An empty token selects encoder 1, the index set_video_encoder reserves for JPEG. A token that
  // is given but unknown gets a fault instead of this default.
  int e = 1;
  if (!req->ConfigurationToken.empty()) {
    e = ovAPI_FindVideoEncoder(c(req->ConfigurationToken));
    if (e < 0) return fault(soap, 5);
  }
  rsp.Configuration = video_encoder_config(soap, e);
  return rsp.Configuration ? SOAP_OK : SOAP_FATAL_ERROR;
}

int __trt__GetAudioSourceConfigurations(struct soap* soap, _trt__GetAudioSourceConfigurations*,
                                        _trt__GetAudioSourceConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  // One audio source means a list of exactly one entry.
  rsp.Configurations.push_back(audio_source_config(soap));
  return SOAP_OK;
}

int __trt__GetAudioSourceConfiguration(struct soap* soap, _trt__GetAudioSourceConfiguration* req,
                                       _trt__GetAudioSourceConfigurationResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req || req->ConfigurationToken.empty()) return SOAP_NULL;
  // Same order as for the video source: the constant token is tested first, and the lock is taken
  // only for reading g_media.
  if (req->ConfigurationToken != "1") return fault(soap, 5);
  Lock lock(g_settingsLock);
  rsp.Configuration = audio_source_config(soap);
  return SOAP_OK;
}

int __trt__GetAudioEncoderConfigurations(struct soap* soap, _trt__GetAudioEncoderConfigurations*,
                                         _trt__GetAudioEncoderConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  // The list holds the one audio encoder at index 0. A failed read ends the request with an error,
  // not with an empty list.
  tt__AudioEncoderConfiguration* a = audio_encoder_config(soap, 0);
  if (!a) return SOAP_FATAL_ERROR;
  rsp.Configurations.push_back(a);
  return SOAP_OK;
}

int __trt__GetAudioEncoderConfiguration(struct soap* soap, _trt__GetAudioEncoderConfiguration* req,
                                        _trt__GetAudioEncoderConfigurationResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req || req->ConfigurationToken.empty()) return SOAP_NULL;
  Lock lock(g_settingsLock);
  // Built for index 0, like the entry in the list operation, so both give the same settings.
  rsp.Configuration = audio_encoder_config(soap, 0);
  return rsp.Configuration ? SOAP_OK : SOAP_FATAL_ERROR;
}

int __trt__GetMetadataConfigurations(struct soap* soap, _trt__GetMetadataConfigurations*,
                                     _trt__GetMetadataConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  // Index 0 makes the entry show the multicast settings of stream 0, as no profile is named here.
  rsp.Configurations.push_back(metadata_config(soap, 0));
  return SOAP_OK;
}

int __trt__GetMetadataConfiguration(struct soap* soap, _trt__GetMetadataConfiguration* req,
                                    _trt__GetMetadataConfigurationResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req || req->ConfigurationToken.empty()) return SOAP_NULL;
  Lock lock(g_settingsLock);
  // Uses index 0 as the list operation does, so both show the same multicast address.
  rsp.Configuration = metadata_config(soap, 0);
  return SOAP_OK;
}

namespace {
// The compatible-configuration checks: 0 and the encoder index, or a fault number.
int compatible_profile(const std::string& token, bool need_encoder, int* e) {
  // The nonzero results are row numbers of kFaults that callers hand to fault(): 1 for an empty
  // token, 2 for an unknown one.
  if (token.empty()) return 1;
  // A fixed profile passes at once with *e filled in, since its configurations are not read from
  // the slot texts.
  if (ovAPI_FixedProfileIndex(c(token), e)) return 0;
  const int s = ovAPI_SlotOf(c(token), MEDIA_FIXED);
  if (s < 0) return 2;
  // The encoder check needs a usable index, so a dynamic profile without a known encoder gives
  // fault 1. Because of this, *e is never negative when a dynamic profile passes with need_encoder
  // set.
  if (need_encoder) {
    *e = ovAPI_FindVideoEncoder(g_media.slot[s].vec);
    return *e < 0 ? 1 : 0;
  }
  *e = ovAPI_FindVideoEncoder(g_media.slot[s].vec);
  // Without need_encoder the slot has to hold video source "1". A freshly created profile has an
  // empty text here and gets fault 1 until AddVideoSourceConfiguration has been called. *e may be
  // negative on this path.
  return std::strcmp(g_media.slot[s].vsc, "1") == 0 ? 0 : 1;
}
}  // namespace

int __trt__GetCompatibleVideoSourceConfigurations(struct soap* soap, _trt__GetCompatibleVideoSourceConfigurations* req,
                                                  _trt__GetCompatibleVideoSourceConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  int e = 0;
  // A null request is treated as an empty token and gets fault 1. The false argument asks for the
  // video source check, not the encoder check.
  if (int f = compatible_profile(req ? req->ProfileToken : "", false, &e)) return fault(soap, f);
  rsp.Configurations.push_back(video_source_config(soap));
  return SOAP_OK;
}

int __trt__GetCompatibleVideoEncoderConfigurations(struct soap* soap,
                                                   _trt__GetCompatibleVideoEncoderConfigurations* req,
                                                   _trt__GetCompatibleVideoEncoderConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  int e = 0;
  // With need_encoder true, success guarantees that e came from a successful lookup.
  if (int f = compatible_profile(req ? req->ProfileToken : "", true, &e)) return fault(soap, f);
  // Offers only the encoder the profile already uses, not the full set of encoders.
  tt__VideoEncoderConfiguration* v = video_encoder_config(soap, e);
  if (!v) return SOAP_FATAL_ERROR;
  rsp.Configurations.push_back(v);
  return SOAP_OK;
}

int __trt__GetCompatibleAudioSourceConfigurations(struct soap* soap, _trt__GetCompatibleAudioSourceConfigurations* req,
                                                  _trt__GetCompatibleAudioSourceConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  int e = 0;
  if (!req || req->ProfileToken.empty()) return fault(soap, 1);
  // Only the yes or no matters here. e may be negative for a profile without an encoder and is not
  // used further.
  if (!is_profile(req->ProfileToken, &e)) return fault(soap, 2);
  rsp.Configurations.push_back(audio_source_config(soap));
  return SOAP_OK;
}

int __trt__GetCompatibleAudioEncoderConfigurations(struct soap* soap,
                                                   _trt__GetCompatibleAudioEncoderConfigurations* req,
                                                   _trt__GetCompatibleAudioEncoderConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  int e = 0;
  if (!req || req->ProfileToken.empty()) return fault(soap, 1);
  // As with the audio source, this only confirms that the profile exists; the answer uses audio
  // encoder 0 whichever profile was named.
  if (!is_profile(req->ProfileToken, &e)) return fault(soap, 2);
  tt__AudioEncoderConfiguration* a = audio_encoder_config(soap, 0);
  if (!a) return SOAP_FATAL_ERROR;
  rsp.Configurations.push_back(a);
  return SOAP_OK;
}

int __trt__GetCompatibleMetadataConfigurations(struct soap* soap, _trt__GetCompatibleMetadataConfigurations* req,
                                               _trt__GetCompatibleMetadataConfigurationsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  Lock lock(g_settingsLock);
  int e = 0;
  // An empty and an unknown token share fault 1 here, while the audio variants above tell them
  // apart with faults 1 and 2.
  if (!req || req->ProfileToken.empty() || !is_profile(req->ProfileToken, &e)) return fault(soap, 1);
  // is_profile also accepts dynamic profiles and may leave e negative, so the fixed lookup is
  // repeated to learn which kind it was. A fixed profile shows its own stream's multicast address,
  // a dynamic one that of stream 0.
  const bool fixed = ovAPI_FixedProfileIndex(c(req->ProfileToken), &e);
  rsp.Configurations.push_back(metadata_config(soap, fixed ? e : 0));
  return SOAP_OK;
}

// ---- options and capabilities --------------------------------------------------

int __trt__GetVideoSourceConfigurationOptions(struct soap* soap, _trt__GetVideoSourceConfigurationOptions* req,
                                              _trt__GetVideoSourceConfigurationOptionsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  int index = -1;
  // The profile token takes precedence: when both tokens are sent, the configuration token is not
  // looked at.
  if (req && req->ProfileToken) {
    if (!ovAPI_FixedProfileIndex(c(*req->ProfileToken), &index)) {
      CAM_ERR("ONVIF", "onvifMedia", "cannot find valid ch & stream\n");
      return fault(soap, 3);
    }
  } else if (req && req->ConfigurationToken) {
    if (*req->ConfigurationToken != "1") {
      CAM_ERR("ONVIF", "onvifMedia", "cannot find valid ch & stream\n");
      return fault(soap, 6);
    }
  } else {
    // Reached when the request is null or names neither token.
    return fault(soap, 20);
  }
  Lock lock(g_settingsLock);
  auto* o = soap_new_tt__VideoSourceConfigurationOptions(soap);
  o->BoundsRange = soap_new_tt__IntRectangleRange(soap);
  // Position and size ranges all start at 0 and end at the current source size. For a 1920 by 1080
  // source, x and width run from 0 to 1920, y and height from 0 to 1080.
  o->BoundsRange->XRange = range(soap, 0, g_media.vsc_width);
  o->BoundsRange->YRange = range(soap, 0, g_media.vsc_height);
  o->BoundsRange->WidthRange = range(soap, 0, g_media.vsc_width);
  o->BoundsRange->HeightRange = range(soap, 0, g_media.vsc_height);
  o->VideoSourceTokensAvailable.push_back("1");
  rsp.Options = o;
  return SOAP_OK;
}

int __trt__GetVideoEncoderConfigurationOptions(struct soap* soap, _trt__GetVideoEncoderConfigurationOptions* req,
                                               _trt__GetVideoEncoderConfigurationOptionsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  int s = -1;
  // Set when neither token is given. The options are then requested for all encoders and s stays
  // -1, so ovAPI_GetVideoEncoderOptions has to go by this flag.
  bool all = false;
  if (req->ProfileToken) {
    if (!ovAPI_FixedProfileIndex(c(*req->ProfileToken), &s)) return fault(soap, 5);
  } else if (req->ConfigurationToken) {
    s = ovAPI_FindVideoEncoder(c(*req->ConfigurationToken));
    if (s < 0) return fault(soap, 5);
  } else {
    all = true;
  }
  Lock lock(g_settingsLock);
  VideoEncoderOptionsRecord rec{};
  if (ovAPI_GetVideoEncoderOptions(s, all, &rec) < 0) return SOAP_FATAL_ERROR;
  // The response built below has only JPEG and H264 parts, so a record that claims MPEG4 is
  // treated as an internal error.
  if (rec.mpeg4.present) {
    CAM_ERR("ONVIF", "onvifMedia", "THIS DEVICE DOES NOT SUPPORT MPEG4\n");
    return SOAP_FATAL_ERROR;
  }
  auto* o = soap_new_tt__VideoEncoderConfigurationOptions(soap);
  o->QualityRange = range(soap, rec.quality_min, rec.quality_max);
  // The JPEG and H264 parts are tested independently, so one answer can carry both, for example
  // when no token was given.
  if (rec.jpeg.present) {
    o->JPEG = soap_new_tt__JpegOptions(soap);
    for (int i = 0; i < rec.jpeg.count; ++i)
      o->JPEG->ResolutionsAvailable.push_back(resolution(soap, rec.jpeg.size[i].width, rec.jpeg.size[i].height));
    o->JPEG->FrameRateRange = range(soap, rec.jpeg.fps_min, rec.jpeg.fps_max);
    o->JPEG->EncodingIntervalRange = range(soap, rec.jpeg.interval_min, rec.jpeg.interval_max);
  }
  if (rec.h264.present) {
    o->H264 = soap_new_tt__H264Options(soap);
    for (int i = 0; i < rec.h264.count; ++i)
      o->H264->ResolutionsAvailable.push_back(resolution(soap, rec.h264.size[i].width, rec.h264.size[i].height));
    o->H264->GovLengthRange = range(soap, rec.h264.gov_min, rec.h264.gov_max);
    o->H264->FrameRateRange = range(soap, rec.h264.fps_min, rec.h264.fps_max);
    o->H264->EncodingIntervalRange = range(soap, rec.h264.interval_min, rec.h264.interval_max);
    for (int i = 0; i < rec.h264.profiles; ++i)
      o->H264->H264ProfilesSupported.push_back(h264_profile_name(rec.h264.profile[i]));
  }
  rsp.Options = o;
  return SOAP_OK;
}

int __trt__GetAudioSourceConfigurationOptions(struct soap* soap, _trt__GetAudioSourceConfigurationOptions* req,
                                              _trt__GetAudioSourceConfigurationOptionsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  int index = -1;
  // Both tokens are optional here, and each one given is checked, unlike the video variant where
  // one hides the other. A null request passes too, because the answer is constant.
  if (req && req->ProfileToken && !ovAPI_FixedProfileIndex(c(*req->ProfileToken), &index)) return fault(soap, 3);
  if (req && req->ConfigurationToken && *req->ConfigurationToken != "1") return fault(soap, 6);
  rsp.Options = soap_new_tt__AudioSourceConfigurationOptions(soap);
  rsp.Options->InputTokensAvailable.push_back("1");
  return SOAP_OK;
}

int __trt__GetAudioEncoderConfigurationOptions(struct soap* soap, _trt__GetAudioEncoderConfigurationOptions* req,
                                               _trt__GetAudioEncoderConfigurationOptionsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  int index = -1;
  if (req->ProfileToken && !ovAPI_FixedProfileIndex(c(*req->ProfileToken), &index)) return fault(soap, 3);
  // The expected token comes from g_media and is not a literal, so it follows the configured audio
  // encoder.
  if (req->ConfigurationToken && *req->ConfigurationToken != g_media.aec.token) return fault(soap, 6);
  rsp.Options = soap_new_tt__AudioEncoderConfigurationOptions(soap);
  auto* o = soap_new_tt__AudioEncoderConfigurationOption(soap);
  // The one option offered, equal to the bitrate and sample rate that audio_encoder_config
  // reports. Offering more here means changing that builder and the limits in
  // SetAudioEncoderConfiguration.
  o->Encoding = "G711";
  o->BitrateList = soap_new_tt__IntList(soap);
  o->BitrateList->Items.push_back(64);
  o->SampleRateList = soap_new_tt__IntList(soap);
  o->SampleRateList->Items.push_back(8);
  rsp.Options->Options.push_back(o);
  return SOAP_OK;
}

int __trt__GetMetadataConfigurationOptions(struct soap* soap, _trt__GetMetadataConfigurationOptions*,
                                           _trt__GetMetadataConfigurationOptionsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  rsp.Options = soap_new_tt__MetadataConfigurationOptions(soap);
  rsp.Options->PTZStatusFilterOptions = soap_new_tt__PTZStatusFilterOptions(soap);
  if (!rsp.Options->PTZStatusFilterOptions) return SOAP_FATAL_ERROR;
  // The new object's flags are written explicitly, so the client gets a definite "not supported"
  // for both filters.
  rsp.Options->PTZStatusFilterOptions->PanTiltStatusSupported = false;
  rsp.Options->PTZStatusFilterOptions->ZoomStatusSupported = false;
  return SOAP_OK;
}

int __trt__GetGuaranteedNumberOfVideoEncoderInstances(struct soap* soap,
                                                      _trt__GetGuaranteedNumberOfVideoEncoderInstances* req,
                                                      _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  if (!req) return SOAP_NULL;
  // The token that counts here is the video source configuration's, not an encoder's.
  if (req->ConfigurationToken != g_media.vsc.token) return fault(soap, 5);
  // The total has to stay the sum of the three counts below: 1 JPEG + 1 H264 + 0 MPEG4 = 2.
  rsp.TotalNumber = 2;
  rsp.JPEG = num(soap, 1);
  rsp.H264 = num(soap, 1);
  rsp.MPEG4 = num(soap, 0);
  return SOAP_OK;
}

int __trt__GetServiceCapabilities(struct soap* soap, _trt__GetServiceCapabilities*,
                                  _trt__GetServiceCapabilitiesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  auto* cap = soap_new_trt__Capabilities(soap);
  if (!cap) {
    CAM_ERR("ONVIF", "onvifMedia", "p_capability == NULL\n");
    return SOAP_FATAL_ERROR;
  }
  cap->ProfileCapabilities = soap_new_trt__ProfileCapabilities(soap);
  // Counts fixed and dynamic slots together. With four fixed profiles and the dynamic slots 4 to 7
  // that is 8, of which a client can create at most 4.
  cap->ProfileCapabilities->MaximumNumberOfProfiles = num(soap, MEDIA_SLOTS);
  cap->StreamingCapabilities = soap_new_trt__StreamingCapabilities(soap);
  cap->StreamingCapabilities->RTPMulticast = flag(soap, true);
  // _USCORE is how gSOAP writes an underscore in a C++ name, so these members appear as RTP_TCP
  // and RTP_RTSP_TCP in the XML.
  cap->StreamingCapabilities->RTP_USCORETCP = flag(soap, true);
  cap->StreamingCapabilities->RTP_USCORERTSP_USCORETCP = flag(soap, true);
  cap->StreamingCapabilities->NonAggregateControl = flag(soap, true);
  cap->SnapshotUri = flag(soap, true);
  cap->Rotation = flag(soap, false);
  rsp.Capabilities = cap;
  return SOAP_OK;
}

// ---- adding and removing configurations ----------------------------------------

namespace {
// Add/Remove frame: operator, request and the tokens present.
int add_frame(struct soap* soap, const std::string* profile, const std::string* config, bool add) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  // Callers pass nullptr for a missing request, so once add_frame has returned SOAP_OK they may
  // use req without testing it again. Remove operations carry no configuration token and pass add
  // as false.
  if (!profile || profile->empty() || (add && (!config || config->empty()))) return SOAP_NULL;
  // Makes sure the tokens fit the slot fields, which is why AddMetadataConfiguration can pass its
  // token on unchecked. The lock is not taken here; callers do that after a successful return.
  if (!fits(*profile) || (add && !fits(*config))) return fault(soap, 12);
  return SOAP_OK;
}

// Stores token into field (acquiring the new, releasing the old) unless it holds it already.
void swap_config(char (&field)[MEDIA_TEXT], const char* token, char kind, bool release_old) {
  // Adding the same configuration twice changes nothing. Without this test the second call would
  // acquire it again, while a later removal releases it once.
  if (std::strcmp(field, token) == 0) return;
  // The new token is acquired before the old one is let go, and the old one is released before the
  // copy, because field is the only place its name is kept.
  ovAPI_Acquire(token, kind);
  if (release_old && field[0]) ovAPI_Release(field, kind);
  // Runs last, since it overwrites the old token the release above still needs.
  std::snprintf(field, MEDIA_TEXT, "%s", token);
}
}  // namespace

int __trt__AddVideoSourceConfiguration(struct soap* soap, _trt__AddVideoSourceConfiguration* req,
                                       _trt__AddVideoSourceConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, req ? &req->ConfigurationToken : nullptr, true))
    return r;
  Lock lock(g_settingsLock);
  // There is one video source configuration, so another token is refused before the profile is
  // looked up.
  if (req->ConfigurationToken != g_media.vsc.token) return fault(soap, 10);
  // Starting at slot 0 includes the fixed profiles, unlike the encoder variant below, which starts
  // at MEDIA_FIXED.
  const int s = ovAPI_SlotOf(c(req->ProfileToken), 0);
  if (s < 0) return fault(soap, 2);
  swap_config(g_media.slot[s].vsc, g_media.vsc.token, 's', true);
  return SOAP_OK;
}

int __trt__AddVideoEncoderConfiguration(struct soap* soap, _trt__AddVideoEncoderConfiguration* req,
                                        _trt__AddVideoEncoderConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, req ? &req->ConfigurationToken : nullptr, true))
    return r;
  Lock lock(g_settingsLock);
  // Only dynamic slots are searched, because a fixed profile is tied to the encoder of its own
  // index. Naming a fixed profile gives fault 2.
  const int s = ovAPI_SlotOf(c(req->ProfileToken), MEDIA_FIXED);
  if (s < 0) return fault(soap, 2);
  const int e = ovAPI_FindVideoEncoder(c(req->ConfigurationToken));
  if (e < 0) return fault(soap, 5);
  // Stores the token from g_media.vec, not the request's text, so the slot holds the configured
  // spelling that ovAPI_FindVideoEncoder looks up later.
  swap_config(g_media.slot[s].vec, g_media.vec[e].token, 'e', true);
  return SOAP_OK;
}

int __trt__AddAudioSourceConfiguration(struct soap* soap, _trt__AddAudioSourceConfiguration* req,
                                       _trt__AddAudioSourceConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, req ? &req->ConfigurationToken : nullptr, true))
    return r;
  Lock lock(g_settingsLock);
  if (req->ConfigurationToken != "1") return fault(soap, 11);
  const int s = ovAPI_SlotOf(c(req->ProfileToken), 0);
  if (s < 0) return fault(soap, 2);
  // Passing false means a previous text would be overwritten without a release. With one audio
  // source configuration, the field is normally either empty or already equal to the token.
  swap_config(g_media.slot[s].asc, g_media.asc.token, 'a', false);
  return SOAP_OK;
}

int __trt__AddAudioEncoderConfiguration(struct soap* soap, _trt__AddAudioEncoderConfiguration* req,
                                        _trt__AddAudioEncoderConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, req ? &req->ConfigurationToken : nullptr, true))
    return r;
  Lock lock(g_settingsLock);
  AudioEncoderParams p{};
  // Confirms that the audio encoder can be read before a slot is changed; p itself is not used
  // afterwards.
  if (!ovAPI_GetAudioEncoder(0, &p)) return fault(soap, 5);
  const int s = ovAPI_SlotOf(c(req->ProfileToken), 0);
  if (s < 0) return fault(soap, 2);
  swap_config(g_media.slot[s].aec, g_media.aec.token, 'A', false);
  ovAPI_SetAudio(true);  // one audio path: on whatever profile was named
  return SOAP_OK;
}

int __trt__AddMetadataConfiguration(struct soap* soap, _trt__AddMetadataConfiguration* req,
                                    _trt__AddMetadataConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, req ? &req->ConfigurationToken : nullptr, true))
    return r;
  Lock lock(g_settingsLock);
  const int s = ovAPI_SlotOf(c(req->ProfileToken), 0);
  if (s < 0) return fault(soap, 2);
  // The token is stored as the client sent it and is not compared with the configured metadata
  // token. Its length was checked in add_frame.
  ovAPI_SetMetadataToken(s, c(req->ConfigurationToken));
  return SOAP_OK;
}

int __trt__AddPTZConfiguration(struct soap* soap, _trt__AddPTZConfiguration* req, _trt__AddPTZConfigurationResponse&) {
  // Checks access and the request but changes no slot: build_profile decides by ONVIF_HasPtz()
  // whether a profile shows a PTZ configuration.
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req) return SOAP_NULL;
  return SOAP_OK;
}

int __trt__RemoveVideoSourceConfiguration(struct soap* soap, _trt__RemoveVideoSourceConfiguration* req,
                                          _trt__RemoveVideoSourceConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, nullptr, false)) return r;
  Lock lock(g_settingsLock);
  // Limited to dynamic slots, so a fixed profile keeps its video source and naming one gives fault
  // 2.
  const int s = ovAPI_SlotOf(c(req->ProfileToken), MEDIA_FIXED);
  if (s < 0) return fault(soap, 2);
  // The release needs the token, so the field is emptied only afterwards. The other Remove
  // operations that release a configuration keep the same order.
  ovAPI_Release(g_media.slot[s].vsc, 's');
  g_media.slot[s].vsc[0] = '\0';
  return SOAP_OK;
}

int __trt__RemoveVideoEncoderConfiguration(struct soap* soap, _trt__RemoveVideoEncoderConfiguration* req,
                                           _trt__RemoveVideoEncoderConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, nullptr, false)) return r;
  Lock lock(g_settingsLock);
  // Searches from slot 0, so the fixed slots are included here, in contrast to removing a video
  // source.
  const int s = ovAPI_SlotOf(c(req->ProfileToken), 0);
  if (s < 0) return fault(soap, 2);
  ovAPI_Release(g_media.slot[s].vec, 'e');
  g_media.slot[s].vec[0] = '\0';
  return SOAP_OK;
}

int __trt__RemoveAudioSourceConfiguration(struct soap* soap, _trt__RemoveAudioSourceConfiguration* req,
                                          _trt__RemoveAudioSourceConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, nullptr, false)) return r;
  Lock lock(g_settingsLock);
  const int s = ovAPI_SlotOf(c(req->ProfileToken), 0);
  if (s < 0) return fault(soap, 2);
  // Kind 'a' has to match the letter used when the source was added; 'A' would address the audio
  // encoder.
  ovAPI_Release(g_media.slot[s].asc, 'a');
  g_media.slot[s].asc[0] = '\0';
  return SOAP_OK;
}

int __trt__RemoveAudioEncoderConfiguration(struct soap* soap, _trt__RemoveAudioEncoderConfiguration* req,
                                           _trt__RemoveAudioEncoderConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, nullptr, false)) return r;
  Lock lock(g_settingsLock);
  const int s = ovAPI_SlotOf(c(req->ProfileToken), 0);
  if (s < 0) return fault(soap, 2);
  ovAPI_Release(g_media.slot[s].aec, 'A');
  g_media.slot[s].aec[0] = '\0';
  // Counterpart of the call in AddAudioEncoderConfiguration. The switch takes no profile, so
  // removing the encoder from one profile turns audio off for the others as well.
  ovAPI_SetAudio(false);
  return SOAP_OK;
}

int __trt__RemoveMetadataConfiguration(struct soap* soap, _trt__RemoveMetadataConfiguration* req,
                                       _trt__RemoveMetadataConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, nullptr, false)) return r;
  Lock lock(g_settingsLock);
  const int s = ovAPI_SlotOf(c(req->ProfileToken), 0);
  if (s < 0) return fault(soap, 4);
  // An empty token is how a slot records that it has no metadata configuration; DeleteProfile uses
  // the same call.
  ovAPI_SetMetadataToken(s, "");
  return SOAP_OK;
}

int __trt__RemovePTZConfiguration(struct soap* soap, _trt__RemovePTZConfiguration* req,
                                  _trt__RemovePTZConfigurationResponse&) {
  if (int r = add_frame(soap, req ? &req->ProfileToken : nullptr, nullptr, false)) return r;
  Lock lock(g_settingsLock);
  const int s = ovAPI_SlotOf(c(req->ProfileToken), 0);
  if (s < 0) return fault(soap, 2);
  // Only the text is cleared. PTZ has no kind letter and is never acquired here, so there is
  // nothing to release.
  g_media.slot[s].ptz[0] = '\0';
  return SOAP_OK;
}

// ---- changing configurations ---------------------------------------------------

int __trt__SetVideoSourceConfiguration(struct soap* soap, _trt__SetVideoSourceConfiguration* req,
                                       _trt__SetVideoSourceConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req || !req->Configuration || req->Configuration->token.empty()) return SOAP_NULL;
  Lock lock(g_settingsLock);
  const tt__VideoSourceConfiguration* v = req->Configuration;
  // A token other than that of the one video source configuration gives fault 7 before the bounds
  // are looked at.
  if (v->token != g_media.vsc.token) return fault(soap, 7);
  const tt__IntRectangle* b = v->Bounds;
  // Accepts only a rectangle at the origin that is no larger than the source. For a 1920 by 1080
  // source, 1280 by 720 at (0, 0) passes, while a width of 1921 or an x of 1 gives fault 16. The
  // bounds are checked but not stored.
  if (!b || b->x != 0 || b->y != 0 || b->width > g_media.vsc_width || b->height > g_media.vsc_height)
    return fault(soap, 16);
  return SOAP_OK;
}

namespace {
// The encoder update of a SetVideoEncoderConfiguration request for stream s:
// 0, or -1 with nothing written.
int set_video_encoder(const tt__VideoEncoderConfiguration* v, int s) {
  // Zeroed so that fields the request does not mention reach ovAPI_SetVideoEncoder as 0, which
  // stands for "not given".
  VideoEncoderParams p{};
  if (v->Encoding == "JPEG") {
    // The streams have fixed roles: stream 1 takes only JPEG and the others only H264. A request
    // cannot switch a stream's encoding.
    if (s != 1) return -1;
    p.jpeg = 1;
  } else if (v->Encoding == "H264") {
    if (s == 1 || !v->H264) return -1;
    p.h264 = 1;
    const std::string& prof = v->H264->H264Profile;
    // An unlisted profile name becomes "HP" and is not refused.
    std::snprintf(p.profile, sizeof(p.profile), "%s",
                  prof == "Baseline"   ? "BP"
                  : prof == "Main"     ? "MP"
                  : prof == "Extended" ? "EP"
                                       : "HP");
    const StreamRecord& r = g_onvif.shm->stream[s];
    // F is the frame rate that will apply: the requested limit if positive, otherwise the stream's
    // current one. The 64-bit type keeps 2 * F from overflowing for large requested limits.
    const int64_t F = v->RateControl && v->RateControl->FrameRateLimit > 0 ? v->RateControl->FrameRateLimit : r.fps;
    const int64_t M = 2 * static_cast<int64_t>(r.maxfps);
    // A long GOP is refused only if the frame rate is also below the maximum. With maxfps 30, M is
    // 60: GovLength 100 at 10 fps is refused, as 100 > 60 and 60 > 20, but at 30 fps it passes,
    // because 60 > 60 is false.
    if (v->H264->GovLength > M && M > 2 * F) {
      CAM_ERR("ONVIF", "onvifMedia", "GOP(%d) is exceed\n", v->H264->GovLength);
      return -1;
    }
    p.gov = v->H264->GovLength > 0 ? static_cast<uint32_t>(v->H264->GovLength) : 0;
  } else {
    return -1;
  }
  // Tested while still signed, because a negative size would turn into a huge number in the casts
  // below.
  if (!v->Resolution || v->Resolution->Width <= 0 || v->Resolution->Height <= 0) return -1;
  p.width = static_cast<uint32_t>(v->Resolution->Width);
  p.height = static_cast<uint32_t>(v->Resolution->Height);
  // Values not given (or not positive) keep the stream's own.
  if (v->RateControl) {
    p.fps = v->RateControl->FrameRateLimit > 0 ? static_cast<uint32_t>(v->RateControl->FrameRateLimit) : 0;
    // The interval falls back to 1 where the frame rate and bitrate fall back to 0. If RateControl
    // is missing altogether, all three stay 0.
    p.interval = v->RateControl->EncodingInterval > 0 ? static_cast<uint32_t>(v->RateControl->EncodingInterval) : 1;
    p.bitrate_kbps = v->RateControl->BitrateLimit > 0 ? static_cast<uint32_t>(v->RateControl->BitrateLimit) : 0;
  }
  const float q = v->Quality;
  // The range is tested before the cast, since converting a negative or too large float to an
  // unsigned type is undefined. NaN fails both comparisons and gives 0. Fractions are cut off: 4.7
  // becomes 4.
  p.quality = q >= 0 && q <= 1000 ? static_cast<uint32_t>(q) : 0;
  // Without a multicast block the address fields in p stay blank, and this flag tells
  // ovAPI_SetVideoEncoder so.
  const bool keep = !v->Multicast;
  if (v->Multicast) {
    const tt__IPAddress* a = v->Multicast->Address;
    if (!a || a->Type != tt__IPType__IPv4 || !a->IPv4Address) return -1;
    const std::string& ip = *a->IPv4Address;
    unsigned o[4];
    char tail = 0;
    if (ip.size() > 15 || std::sscanf(ip.c_str(), "%3u.%3u.%3u.%3u%c", &o[0], &o[1], &o[2], &o[3], &tail) != 4 ||
        o[0] > 255 || o[1] > 255 || o[2] > 255 || o[3] > 255)
      return -1;
    // Checked before the casts to 16 bits, where a port of 65536 would wrap to 0.
    if (v->Multicast->Port < 0 || v->Multicast->Port > 65535 || v->Multicast->TTL < 0 || v->Multicast->TTL > 255)
      return -1;
    std::snprintf(p.mcast_ip, sizeof(p.mcast_ip), "%s", ip.c_str());
    p.mcast_port = static_cast<uint16_t>(v->Multicast->Port);
    p.mcast_ttl = static_cast<uint16_t>(v->Multicast->TTL);
    p.autostart = v->Multicast->AutoStart;
  }
  // The only call that changes the stream. All refusals above return before it, so a bad request
  // leaves the settings as they were.
  return ovAPI_SetVideoEncoder(s, &p, keep);
}
}  // namespace

int __trt__SetVideoEncoderConfiguration(struct soap* soap, _trt__SetVideoEncoderConfiguration* req,
                                        _trt__SetVideoEncoderConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req || !req->Configuration) return SOAP_NULL;
  const tt__VideoEncoderConfiguration* v = req->Configuration;
  if (!fits(v->token)) return fault(soap, 12);
  Lock lock(g_settingsLock);
  int s = -1;
  // A token decides the stream if there is one. Otherwise the encoding does: H264 goes to stream 0
  // and JPEG to stream 1, matching the roles set_video_encoder enforces.
  if (!v->token.empty())
    s = ovAPI_FindVideoEncoder(c(v->token));
  else if (v->Encoding == "H264")
    s = 0;
  else if (v->Encoding == "JPEG")
    s = 1;
  // Covers an unknown token as well as an empty token with an encoding other than H264 or JPEG.
  if (s < 0) return fault(soap, 8);
  // The different reasons for refusal all arrive as -1, so the client sees fault 13 for each of
  // them.
  if (set_video_encoder(v, s) < 0) return fault(soap, 13);
  return SOAP_OK;
}

int __trt__SetAudioSourceConfiguration(struct soap* soap, _trt__SetAudioSourceConfiguration* req,
                                       _trt__SetAudioSourceConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req || !req->Configuration) return SOAP_NULL;
  const tt__AudioSourceConfiguration* a = req->Configuration;
  // Empty tokens are let through; a token that is given has to be "1". With only one source there
  // is nothing to select, so a valid request changes nothing.
  if ((!a->token.empty() && a->token != "1") || (!a->SourceToken.empty() && a->SourceToken != "1"))
    return fault(soap, 12);
  return SOAP_OK;
}

int __trt__SetAudioEncoderConfiguration(struct soap* soap, _trt__SetAudioEncoderConfiguration* req,
                                        _trt__SetAudioEncoderConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  if (!req || !req->Configuration || req->Configuration->token.empty()) return SOAP_NULL;
  const tt__AudioEncoderConfiguration* a = req->Configuration;
  // The limits are upper bounds, so values below 64 and 8 pass too. The pointers are tested from
  // the outside in, so that Address is not read through a null Multicast.
  if (a->Bitrate > 64 || a->SampleRate > 8 || !a->Multicast || !a->Multicast->Address ||
      a->Multicast->Address->Type != tt__IPType__IPv4 || !a->Multicast->Address->IPv4Address)
    return fault(soap, 12);
  std::fprintf(stderr, "%s is not implemented yet\n", "ONVIF_SetAudioEncoder");
  return SOAP_OK;
}

int __trt__SetMetadataConfiguration(struct soap* soap, _trt__SetMetadataConfiguration* req,
                                    _trt__SetMetadataConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_OPERATOR)) return r;
  // Here a null request gets a described fault, where the other operations return SOAP_NULL.
  if (!req) return fault(soap, 9);
  if (!req->Configuration || req->Configuration->token.empty()) return fault(soap, 14);
  // "PT", a number and one unit letter.
  const std::string& t = req->Configuration->SessionTimeout;
  // i starts just behind the "PT" prefix and is used only once that prefix has been confirmed.
  size_t i = 2;
  bool digits = false;
  if (t.compare(0, 2, "PT") == 0)
    while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) digits |= t[i++] != '.';
  // "PT60S" stops at i = 4 on the final S and passes, as does the "PT0S" this service reports.
  // "PT1M30S" stops at the M with text left over and is refused, and "PT.S" has no digit. The
  // length test has to precede strchr: for "PT60", t[i] is the terminating NUL, which strchr would
  // find.
  const bool ok = t.compare(0, 2, "PT") == 0 && digits && i + 1 == t.size() && std::strchr("DHMS", t[i]) != nullptr;
  if (!ok) return fault(soap, 15);
  return SOAP_OK;
}
