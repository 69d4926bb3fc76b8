// wsdevd's media model: the eight profile slots, the configuration records
// and their use counts, the video encoder record moved between the ONVIF
// structures and the four StreamRecords, the limits applied after a change,
// and the encoder options taken from the camera model's tables.
//
// Readers take values from the shared image; writers change g_currset and
// send the change message. Callers hold g_settingsLock around both.
#pragma once
#include <cstdint>
#include <string>

constexpr int MEDIA_SLOTS = 8;
constexpr int MEDIA_FIXED = 4;
constexpr int MEDIA_TEXT = 128;  // name and token fields: 127 characters and the terminator

struct MediaProfileSlot {
  uint32_t in_use;
  char name[MEDIA_TEXT];
  char token[MEDIA_TEXT];
  char vsc[MEDIA_TEXT];  // video source configuration token
  char vec[MEDIA_TEXT];  // video encoder configuration token
  char asc[MEDIA_TEXT];  // audio source configuration token
  char aec[MEDIA_TEXT];  // audio encoder configuration token
  char unused[2][MEDIA_TEXT];
  char meta[MEDIA_TEXT];  // metadata configuration token
  char ptz[MEDIA_TEXT];   // PTZ configuration token
};

struct MediaConfig {
  char name[MEDIA_TEXT];
  char token[MEDIA_TEXT];
  uint32_t use_count;
};

struct VideoEncoderParams {
  uint32_t h264, jpeg;
  uint32_t width, height;
  uint32_t quality;  // ONVIF scale
  uint32_t fps, interval, bitrate_kbps;
  uint32_t gov;
  char profile[16];  // "BP", "MP", "EP", "HP"
  char mcast_ip[16];
  uint16_t mcast_port, mcast_ttl;
  uint32_t autostart;
};

struct AudioEncoderParams {
  char name[16], token[16], encoding[16];
  uint32_t bitrate_kbps, sample_khz;
  char timeout[16];
  char mcast_ip[16];
  uint32_t mcast_port, mcast_ttl, autostart;
};

constexpr int MEDIA_MAX_RESOLUTIONS = 12;
struct MediaSize {
  int width, height;
};
struct VideoEncoderOptionsRecord {
  int quality_min, quality_max;
  struct {
    int present, count;
    MediaSize size[MEDIA_MAX_RESOLUTIONS];
    int fps_min, fps_max, interval_min, interval_max;
  } jpeg;
  struct {
    int present;  // never
  } mpeg4;
  struct {
    int present, count;
    MediaSize size[MEDIA_MAX_RESOLUTIONS];
    int gov_min, gov_max, fps_min, fps_max, interval_min, interval_max;
    int profiles;
    char profile[4][16];
  } h264;
};

struct MediaModel {
  MediaProfileSlot slot[MEDIA_SLOTS];
  MediaConfig vsc;  // "video_source1"
  int vsc_x, vsc_y, vsc_width, vsc_height;
  MediaConfig vec[4];  // "H264_1", "JPEG_1", "H264_2", "H264_3"
  MediaConfig asc;     // "audio_source1"
  MediaConfig aec;     // "audio_encoder1"
  MediaConfig meta;    // "metadata1"
};
extern MediaModel g_media;

// Start-up, in this order, before any request is served.
int ovAPI_InitProfiles();
int ovAPI_InitVideoSource();
int ovAPI_InitVideoEncoders();
int ovAPI_InitAudioSource();
int ovAPI_InitAudioEncoder();
int ovAPI_InitMetadata();
void ovAPI_InitMedia();  // all of the above

// Lookups.
bool ovAPI_FixedProfileIndex(const char* token, int* index);  // "1".."4" -> 0..3, "Dynamic" -> 4
int ovAPI_FindProfile(const char* token, int* slot);          // encoder index, or -1
int ovAPI_FindVideoEncoder(const char* token);                // 0..3, or -1
int ovAPI_SlotOf(const char* token, int first);               // first slot first..7 with the token, or -1

// Use counts ("Cannot find ConfigurationToken(%s)" for unknown tokens).
int ovAPI_Acquire(const char* token,
                  char kind);  // kind: 's' video source, 'e' encoder, 'a' audio source, 'A' audio encoder
int ovAPI_Release(const char* token, char kind);

// Quality: the ONVIF value written and the stored level, by codec (0 JPEG, 1 H.264).
uint32_t ovAPI_QualityToLevel(int quality, uint32_t codec);
uint32_t ovAPI_LevelToQuality(uint32_t level, uint32_t codec);

int ovAPI_GetVideoEncoder(int stream, VideoEncoderParams* out);
// Every check runs before g_currset is touched; keep_multicast leaves the
// stream's multicast set as it is. Sends 606 for the stream.
int ovAPI_SetVideoEncoder(int stream, const VideoEncoderParams* in, bool keep_multicast = false);
int ovAPI_GetVideoEncoderOptions(int stream, bool all, VideoEncoderOptionsRecord* out);
bool ovAPI_GetAudioEncoder(int stream, AudioEncoderParams* out);
bool ovAPI_AudioEnabled();
int ovAPI_SetAudio(bool on);                              // 607
int ovAPI_SetMetadataToken(int slot, const char* token);  // 618 / 619 (empty token)
int ovAPI_EnabledStreams();
int ovAPI_SetMulticast(int stream, int flag);  // 617

// The limits that follow every encoder change (g_currset).
void ovAPI_ApplyLimits(bool main_changed);

// URIs: "rtsp://<address>:<RTSP port>/ch1/stream<e>[?multicast=1]", the HTTP
// form "http://<address>[:<HTTP port>]/ch1/stream<e>", and the snapshot
// "http://<address>[:<HTTP port>]/snapshot.jpg". Empty for an index above 3.
std::string ovAPI_GetStreamUri(int encoder, bool http, bool multicast);
std::string ovAPI_GetSnapshotUri();
