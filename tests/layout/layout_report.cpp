// Prints the size and alignment of every binding record and the offset of
// every field, one per line ("name size N", "name offset N"). run-armhf.sh
// builds it for 32-bit ARM and for the host and the two reports must be the
// same. Add every new binding header here (run-armhf.sh has the include path).
#include <cstddef>
#include <cstdio>

#include "global_setting.h"
#include "global_setting_fields.h"
#include "ptz_onvif_record.h"
#include "queue_msg.h"
// Records other programs read, outside camera/include.
#include "jpegwriter.h"
#include "mware_records.h"
#include "dome_records.h"

#define SIZE(T) std::printf("%s size %zu align %zu\n", #T, sizeof(T), alignof(T))
#define OFF(T, m) std::printf("%s.%s offset %zu\n", #T, #m, offsetof(T, m))

int main() {
  // The snapshot segments (9129, 9009) and the codec's command and event records.
  SIZE(JpegShmEntry);
  OFF(JpegShmEntry, index);
  OFF(JpegShmEntry, parity);
  OFF(JpegShmEntry, address);
  OFF(JpegShmEntry, size);
  OFF(JpegShmEntry, time);
  SIZE(JpegShmCtrl);
  OFF(JpegShmCtrl, picture_available);
  OFF(JpegShmCtrl, store_event_files);
  OFF(JpegShmCtrl, entries);
  OFF(JpegShmCtrl, buffer_mode);
  OFF(JpegShmCtrl, entries_in_use);
  OFF(JpegShmCtrl, pre_pending);
  OFF(JpegShmCtrl, post_active);
  OFF(JpegShmCtrl, capture_counter);
  OFF(JpegShmCtrl, ring_start);
  OFF(JpegShmCtrl, published_end);
  SIZE(MediawareCommand);
  OFF(MediawareCommand, opcode);
  OFF(MediawareCommand, args);
  OFF(MediawareCommand, ret);
  OFF(MediawareCommand, retval);
  SIZE(MediawareEvent);
  OFF(MediawareEvent, code);
  OFF(MediawareEvent, data);
  SIZE(MediawareGpb);
  OFF(MediawareGpb, ring_state);
  OFF(MediawareGpb, host_time);
  SIZE(MediawareHostTime);
  OFF(MediawareHostTime, current_slot);

  // queue_msg.h
  SIZE(QueueMsgHeader);
  OFF(QueueMsgHeader, destination);
  OFF(QueueMsgHeader, source);
  OFF(QueueMsgHeader, id);
  OFF(QueueMsgHeader, length);
  OFF(QueueMsgHeader, kind);
  SIZE(QueueMsgPayload);
  OFF(QueueMsgPayload, destination);
  OFF(QueueMsgPayload, source);
  OFF(QueueMsgPayload, param);
  OFF(QueueMsgPayload, data);

  // global_setting.h: the records, then every section and every named field.
  SIZE(GlobalSetting);
  SIZE(HeadSetting);
  SIZE(ImageSetting);
  SIZE(LiveViewSetting);
  SIZE(RoiPreset);
  SIZE(RoiBlock);
  SIZE(StreamRecord);
  SIZE(AudioSetting);
  SIZE(NetworkSetting);
  SIZE(RtpSetting);
  SIZE(UpnpSetting);
  SIZE(ZeroconfSetting);
  SIZE(QosSetting);
  SIZE(VmdRegion);
  SIZE(VmdSetting);
  SIZE(AeAwbSetting);
  SIZE(DayNightSetting);
  SIZE(AlarmSetting);
  SIZE(PtzSerialSetting);
  SIZE(AudioClip);
  SIZE(EventActionSetting);
  SIZE(SmtpSetting);
  SIZE(FtpSetting);
  SIZE(StorageInfo);
  SIZE(RecordSetting);
  SIZE(BonjourSetting);
  SIZE(HttpNotifySetting);
  SIZE(PrivacyMaskEntryFcb);
  SIZE(PrivacyMaskEntryZkr);
  SIZE(PrivacyMaskFcb);
  SIZE(PrivacyMaskZkr);
  SIZE(PrivacyMaskSetting);
  SIZE(OsdSetting);
  OFF(GlobalSetting, unused_5562);
  OFF(GlobalSetting, unused_13536);
  OFF(GlobalSetting, unused_16872);
  OFF(GlobalSetting, unused_19204);
  // The device service's PTZ record and its doubles' bytes.
  SIZE(PtzOnvifRecord);
  OFF(PtzOnvifRecord, pan_velocity);
  OFF(PtzOnvifRecord, timeout_ms);
  OFF(PtzOnvifRecord, default_pan_speed);
  OFF(PtzOnvifRecord, preset);
  OFF(PtzOnvifRecord, pan_position);
  OFF(PtzOnvifRecord, tilt_position);
  OFF(PtzOnvifRecord, zoom_position);
  for (double v : {1.0, -0.5, 1500.7}) {
    uint8_t b[8];
    ptzOnvif_PutDouble(b, v);
    std::printf("PtzOnvifRecord double %g bytes %02x %02x %02x %02x %02x %02x %02x %02x back %g\n", v, b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], ptzOnvif_GetDouble(b));
  }
  for (const GsSection& s : gs_sections)
    std::printf("section %s %s offset %u size %u\n", s.member, s.type, s.offset, s.size);
  for (const GsField& f : gs_fields())
    std::printf("GlobalSetting.%s offset %u width %u %s\n", f.name, f.offset, f.width, gs_type_name(f.type));
  std::printf("fields %zu\n", GS_FIELD_COUNT);
  // The dome motion records (setting groups 68-82 and box 237 parts).
  SIZE(AutoscanRecord);
  OFF(AutoscanRecord, start_pan);
  OFF(AutoscanRecord, end_focus);
  OFF(AutoscanRecord, title);
  SIZE(PresetRecord);
  OFF(PresetRecord, number_cam);
  OFF(PresetRecord, wdr_level);
  SIZE(PresetRecordFCB);
  OFF(PresetRecordFCB, title);
  OFF(PresetRecordFCB, number_cam);
  OFF(PresetRecordFCB, max_bright);
  SIZE(PresetRecordZKR);
  OFF(PresetRecordZKR, number_cam);
  OFF(PresetRecordZKR, defog);
  SIZE(TourRecord);
  OFF(TourRecord, title);
  OFF(TourRecord, steps);
  SIZE(HomeRecord);
  OFF(HomeRecord, in_use);
  return 0;
}
