// The command processor: one record in, dispatched by class under the layer's
// mutex, in the caller's thread.
#include <cstring>
#include <mutex>

#include "extapi_internal.h"
#include "jpegwriter.h"

// Turns one command record into calls on the layer's operations. ExtApi_SendCommand fills the
// record, ExtApi_ProcCommand takes the mutex and picks the class handler, and the handler checks
// the system state, unpacks the parameter words and calls the operation. Results go back into the
// same record's parameter words. Texts and blocks too large for the record are staged beforehand
// under the same mutex and picked up by a later command. The mutex is not recursive, so nothing
// called from a handler may send a command or stage a text.
#define EA_SRC "extapi_cmd"

// The single instance behind every handler: settings, object handles and staged data. The handlers
// use it with g_commandLock held.
ExtApiLayer g_extapi{};

namespace {

// Constant-initialised: the codec thread and the rate adaptation may issue
// their first commands at the same time.
std::mutex g_commandLock;

// Words are unsigned: 0xFFFF arrives as 65535, not as -1.
int p16(const ExtApiCommand* c, int i) { return ExtApi_GetParam16(c, i); }

// ---- class 1 ---------------------------------------------------------------
void proc_sys(ExtApiCommand* c) {
  switch (c->subCommand) {
    case EXTAPI_SUB_CREATE:
      // Stored ahead of the start-up call, so the variant is already in the state while
      // ea_sys_init runs.
      g_extapi.state.input_variant = c->valueSize;
      ea_sys_init(c->width, c->height);
      break;
    case EXTAPI_SUB_RESET: ExtApi_SysReset(); break;
    default: EA_CMD_ERR("Sys Proc: invalid err!\n"); break;
  }
}

// ---- class 2 ---------------------------------------------------------------
void vid_set(ExtApiCommand* c) {
  int ch = c->channel;
  switch (c->paramName) {
    case EXTAPI_VID_PNAME_VMD: {
      int region = p16(c, 2);
      // p0 picks the action and p2 the region. p1 is the on/off flag of actions 3 and 4, and p3 to
      // p8 describe a region being added. Other actions are ignored without a message.
      switch (p16(c, 0)) {
        case 1:
          ExtApi_AddVmdRegion(region, p16(c, 3), p16(c, 4), p16(c, 5), p16(c, 6), p16(c, 7), p16(c, 8), ch);
          break;
        case 2: ExtApi_DelVmdRegion(region, ch); break;
        case 3: ExtApi_EnableVmdRegion(p16(c, 1), region, ch); break;
        case 4: ExtApi_EnableVmdAll(p16(c, 1), ch); break;
        default: break;
      }
      break;
    }
    case EXTAPI_VID_PNAME_TITLE: {
      // The staged text is consumed whether or not it is used.
      char text[EA_TITLE_MAX + 1] = {};
      // -1 stays when no text is staged or it is too long; the call below then gets null and
      // length 0, the same as for an empty text.
      int len = -1;
      // The copy relies on EA_STAGED_TEXT_MAX not being larger than EA_TITLE_MAX. The extra zeroed
      // byte of text keeps the terminator, so raise both limits together.
      if (g_extapi.staged_text_set && g_extapi.staged_text_len <= EA_STAGED_TEXT_MAX) {
        len = g_extapi.staged_text_len;
        std::memcpy(text, g_extapi.staged_text, static_cast<size_t>(len));
      }
      g_extapi.staged_text_set = 0;
      g_extapi.staged_text_len = 0;
      ExtApi_SetBurnInText(p16(c, 0), p16(c, 1), p16(c, 2), len > 0 ? text : nullptr, len > 0 ? len : 0, p16(c, 3), ch);
      break;
    }
    case EXTAPI_VID_PNAME_ZOOMLABEL: ExtApi_SetZoomText(p16(c, 2), p16(c, 3)); break;
    case EXTAPI_VID_PNAME_BLOCK:
      // Unlike the title text, the block is not consumed: later commands use it again until
      // another one is staged or a null clears it.
      if (g_extapi.staged_block_set) ExtApi_SetBurnInBlock(p16(c, 0), &g_extapi.staged_block, ch);
      break;
    case EXTAPI_VID_PNAME_VA_OBJTRACK_SET:
      EA_CMD_ERR("[CMD] Proc: EXTAPI_VID_PNAME_VA_OBJTRACK_SET is not implemeted. \n");
      break;
    case EXTAPI_VID_PNAME_KEYFRAME: ExtApi_SetCfgParam(EXTAPI_VID_PNAME_KEYFRAME, ea_value_at(c, 12), 0); break;
    case EXTAPI_VID_PNAME_COMMIT: ExtApi_SetCfgParam(EXTAPI_VID_PNAME_COMMIT, ea_value_at(c, 12), ch); break;
    default:
      // Every other name needs a value size of 2 or 4 and is dropped without a message otherwise.
      // Key frame and commit are handled above because they pass with whatever size the record
      // carries.
      if (c->valueSize == 2 || c->valueSize == 4) ExtApi_SetCfgParam(c->paramName, ea_value_at(c, 12), ch);
      break;
  }
}

void proc_vid(ExtApiCommand* c) {
  int ch = c->channel;
  // Set-size alone is let through before the system reaches state 3, so stream sizes can be chosen
  // before start-up.
  if (c->subCommand != EXTAPI_SUB_SETSIZE && ea_sys() < 3) {
    EA_CMD_ERR("[CMD Vid] Proc, create Err! vpp:%d, vidstate:%d, sysstate:%d\n", c->vppMode, ea_get(EA_ST_VIDEO),
               ea_sys());
    return;
  }
  switch (c->subCommand) {
    case EXTAPI_SUB_CREATE: {
      if (ch >= EA_CHANNELS) {
        EA_CMD_ERR("[CMD Vid] Proc: invalid err!\n");
        return;
      }
      int idx = 0;
      if (c->vppMode == EA_KIND_NVPP) {
        // The encoder slot is looked up before anything is created, so a channel without slot 0 or
        // 1 is refused with nothing changed.
        idx = ExtApi_GetVppEncIdx(EA_CODEC_H264, ch);
        if (idx < 0 || idx > 1) {
          EA_CMD_ERR("[CMD Vid] Proc, create Err! vpp:%d, vidstate:%d, sysstate:%d\n", c->vppMode, ea_get(EA_ST_VIDEO),
                     ea_sys());
          return;
        }
      } else if (c->vppMode != EA_KIND_LVPP) {
        EA_CMD_ERR("[CMD Vid] Proc: invalid err!\n");
        return;
      }
      // p2 carries the stream's own frame rate.
      ExtApi_CreateVideoResource(p16(c, 2), ch);
      int rc;
      if (c->vppMode == EA_KIND_LVPP) {
        rc = ExtApi_CreateLvppEnc(EA_CODEC_H264, p16(c, 0));
      } else {
        // ExtApi_CreateNvppEnc is not given a slot number, so the current index has to be set
        // before the call.
        g_extapi.video.nvpp_cur_idx = static_cast<uint32_t>(idx);
        // p1: the stream's scale flag, which selects the frame divider.
        rc = ExtApi_CreateNvppEnc(EA_CODEC_H264, p16(c, 0), p16(c, 1));
      }
      // Only parameter name 1 says that the record also carries the encoder settings. Otherwise
      // the create ends here, as it does after a failure.
      if (rc < 0 || c->paramName != 1) return;
      // These are record offsets, not word numbers: 16 is p2, since (16 - 12) / 2 = 2. In the same
      // way 18 is p3, 22 is p5, 26 is p7 and 28 is p8.
      ExtApi_SetCfgParam(EXTAPI_VID_PNAME_FRAMERATE, ea_value_at(c, 16), ch);
      ExtApi_SetCfgParam(EXTAPI_VID_PNAME_PROFILE, ea_value_at(c, 22), ch);
      // p6 chooses the rate control. Offset 18 then holds either the constant bit rate setting or
      // the quantiser setting, never both.
      if (p16(c, 6) != 0)
        ExtApi_SetCfgParam(EXTAPI_VID_PNAME_CBR, ea_value_at(c, 18), ch);
      else
        ExtApi_SetCfgParam(EXTAPI_VID_PNAME_QUANT, ea_value_at(c, 18), ch);
      ExtApi_SetCfgParam(EXTAPI_VID_PNAME_CODING, ea_value_at(c, 26), ch);
      ExtApi_SetCfgParam(EXTAPI_VID_PNAME_GOP, ea_value_at(c, 28), ch);
      // The commit comes last so that it covers all the settings sent above.
      ExtApi_SetCfgParam(EXTAPI_VID_PNAME_COMMIT, ea_value_at(c, 12), ch);
      break;
    }
    case EXTAPI_SUB_RUN:
      if (ea_sys() < 5) {
        EA_CMD_ERR("[CMD Vid] Proc, run Err! ch:%d, vidstate:%d, sysstate:%d\n", ch, ea_get(EA_ST_VIDEO), ea_sys());
        return;
      }
      // Name 1 addresses all streams, here and in the stop below; with other names only the
      // record's channel is affected.
      if (c->paramName == 1)
        ExtApi_RunRecordAll();
      else
        ExtApi_RunRecord(ch);
      break;
    case EXTAPI_SUB_STOP:
      if (c->paramName == 1)
        ExtApi_StopAll();
      else
        ExtApi_StopRecord(ch);
      break;
    case EXTAPI_SUB_SETSIZE: {
      int recheck = 0;
      // The skip variant is a recheck as well, so it passes both tests. The flag has to be set
      // before ExtApi_SetEncSize runs.
      if (c->paramName == EXTAPI_VID_PNAME_RECHECK_SKIP) g_extapi.state.skip_resources = 1;
      if (c->paramName == EXTAPI_VID_PNAME_RECHECK || c->paramName == EXTAPI_VID_PNAME_RECHECK_SKIP) recheck = 1;
      int rc = ExtApi_SetEncSize(c->width, c->height, c->vppMode, EA_CODEC_H264, ch, recheck);
      // The reply takes the place of p0, which is 16 bits wide: a result of -1 is read back as
      // 65535.
      ExtApi_SetParam16(c, 0, static_cast<uint16_t>(rc));
      break;
    }
    case EXTAPI_SUB_SETCROP: {
      if (c->vppMode == EA_KIND_LVPP) {
        // This path has no slot number, so the channel is not looked up; the NVPP path below must
        // first map the channel to its slot.
        ExtApi_SetLvppCrop(p16(c, 0), p16(c, 1), p16(c, 2), p16(c, 3));
      } else if (c->vppMode == EA_KIND_NVPP) {
        int kind = 0, idx = 0;
        if (ea_entry(ch, &kind, &idx) < 0 || kind != EA_KIND_NVPP) {
          EA_CMD_ERR("[CMD Vid] Proc: invalid err!\n");
          return;
        }
        // The TV crop and the zoom window depend on this crop, so they are renewed only after it
        // was accepted. A refused crop leaves both as they were.
        if (ExtApi_SetNvppCrop(p16(c, 0), p16(c, 1), p16(c, 2), p16(c, 3), idx) == 0) {
          ExtApi_ApplyTvCrop(idx);
          ExtApi_RestoreZoomWindow(idx);
        }
      } else {
        EA_CMD_ERR("[CMD Vid] Proc: invalid err!\n");
      }
      break;
    }
    case EXTAPI_SUB_SET: vid_set(c); break;
    default: EA_CMD_ERR("[CMD Vid] Proc: invalid err!\n"); break;
  }
}

// ---- class 3 ---------------------------------------------------------------
void aud_apply_words(const ExtApiCommand* c) {
  ExtApi_SetAudioParam(2, p16(c, 0));
  ExtApi_SetAudioParam(3, p16(c, 1));
  ExtApi_SetAudioParam(6, p16(c, 3));
  ExtApi_SetAudioParam(7, p16(c, 4));
  // Mute goes last on purpose: parameters 6 and 7 write their gains to the board at once and would
  // undo it. With p2 = 1 the final write is 0 and 0, while the stored gains remain for the unmute.
  // Only the low byte of p2 counts.
  ExtApi_SetAudioParam(8, p16(c, 2) & 0xff);
}

void proc_aud(ExtApiCommand* c) {
  ExtApiSysState& st = g_extapi.state;
  if (ea_sys() < 3) {
    EA_CMD_ERR("[CMD Aud] Proc, create Err! audstate:%d, sysstate:%d\n", ea_get(EA_ST_AUDIO), ea_sys());
    return;
  }
  // With audio disabled, every command of this class is dropped without a message.
  if (!st.audio_enable) return;
  switch (c->subCommand) {
    case EXTAPI_SUB_CREATE:
      if (c->paramName != 1) return;
      // The codec goes first because ExtApi_SetSampleBitrate picks its defaults by codec. A bit
      // rate of 0 asks for that default, and only while no audio path has been created yet.
      ExtApi_SetAudioParam(2, p16(c, 0));
      if (ea_get(EA_ST_AUDIO) == 0) ExtApi_SetSampleBitrate(p16(c, 1), 0);
      if (st.audio_enable) ExtApi_CreateAudio();
      if (st.decoder_enable) ExtApi_CreateDecoder(g_extapi.audio.stream_id);
      // Rate and gains follow the creation, with mute again last for the reason given at
      // aud_apply_words.
      ExtApi_SetAudioParam(3, p16(c, 1));
      ExtApi_SetAudioParam(6, p16(c, 3));
      ExtApi_SetAudioParam(7, p16(c, 4));
      ExtApi_SetAudioParam(8, p16(c, 2) & 0xff);
      break;
    case EXTAPI_SUB_RUN:
      aud_apply_words(c);
      // The words above have already taken effect; a zero setting word 0 only keeps the encoder
      // and decoder from being started.
      if (ea_setting_audio_word(0) == 0) return;
      ExtApi_RunAudio();
      // State 4 marks a running decoder, so a second run command leaves it alone.
      if (st.decoder_enable && ea_get(EA_ST_DECODER) <= 2) ExtApi_RunDecoder();
      break;
    case EXTAPI_SUB_STOP: ExtApi_StopAudio(); break;
    case EXTAPI_SUB_SET:
      if (c->paramName != 1) {
        EA_CMD_ERR("[CMD Aud] Proc: Partial setting is not implemented \n");
        return;
      }
      aud_apply_words(c);
      // Setting word 10 switches the back channel on later, without a new create command. Setting
      // decoder_enable first makes this happen once; the following set commands skip the block.
      if (ea_setting_audio_word(10) != 0 && !st.decoder_enable) {
        st.decoder_enable = 1;
        ExtApi_CreateDecoder(g_extapi.audio.stream_id);
        ExtApi_RunDecoder();
      }
      break;
    case EXTAPI_SUB_PLAY: ExtApi_PlayAudioAlert(p16(c, 0), p16(c, 1)); break;
    case EXTAPI_SUB_PLAYSTOP: ExtApi_StopAudioAlert(); break;
    default: EA_CMD_ERR("[CMD Aud] Proc: invalid err!\n"); break;
  }
}

// ---- classes 4 and 5: set with a value or a commit -------------------------
void jpeg_set(const ExtApiCommand* c, int commit_name, int ch) {
  if (c->valueSize == 2 || c->valueSize == 4)
    ExtApi_SetCfgParam(c->paramName, ea_value_at(c, 12), ch);
  else if (c->paramName == commit_name)
    ExtApi_SetCfgParam(commit_name, ea_value_at(c, 12), ch);
}

void proc_mjpeg(ExtApiCommand* c) {
  int ch = c->channel;
  if (ea_sys() < 3) {
    EA_CMD_ERR("[CMD Jpeg] Proc, create Err! mjpgstate:%d, sysstate:%d\n", ea_get(EA_ST_MJPEG), ea_sys());
    return;
  }
  switch (c->subCommand) {
    case EXTAPI_SUB_CREATE:
      if (ch >= EA_CHANNELS) return;
      ExtApi_CreateVideoResource(p16(c, 0), ch);
      // A failure leaves quality and commit unsent, so a stream that could not be set up is not
      // programmed.
      if (ExtApi_SetMjpeg(2, ch) < 0) return;
      // Offset 14 is p1, because p0 already carried the value for ExtApi_CreateVideoResource.
      ExtApi_SetCfgParam(EXTAPI_VID_PNAME_MJPEG_QUALITY, ea_value_at(c, 14), ch);
      ExtApi_SetCfgParam(EXTAPI_VID_PNAME_COMMIT, ea_value_at(c, 12), ch);
      break;
    case EXTAPI_SUB_RUN: ExtApi_RunMjpeg(ch); break;
    case EXTAPI_SUB_STOP: ExtApi_StopMjpeg(ch); break;
    case EXTAPI_SUB_SETSIZE: {
      int recheck = c->paramName == EXTAPI_VID_PNAME_RECHECK;
      int rc = ExtApi_SetEncSize(c->width, c->height, c->vppMode, EA_CODEC_MJPEG, ch, recheck);
      ExtApi_SetParam16(c, 0, static_cast<uint16_t>(rc));
      break;
    }
    case EXTAPI_SUB_SET: jpeg_set(c, EXTAPI_VID_PNAME_COMMIT, ch); break;
    default: EA_CMD_ERR("[CMD MJpeg] Proc: invalid err!\n"); break;
  }
}

void proc_jpeg(ExtApiCommand* c) {
  int ch = c->channel;
  if (ea_sys() < 3) {
    EA_CMD_ERR("[CMD Jpeg] Proc, create Err! jpgstate:%d, sysstate:%d\n", ea_get(EA_ST_SNAPSHOT), ea_sys());
    return;
  }
  if (!g_extapi.state.snapshot_enable) return;
  switch (c->subCommand) {
    case EXTAPI_SUB_CREATE:
      // All three conditions must hold: p0 equal to 2, the snapshot name and a channel within
      // range. Anything else is dropped without a message.
      if (p16(c, 0) != 2 || c->paramName != EXTAPI_VID_PNAME_SNAPSHOT || ch >= EA_CHANNELS) return;
      ExtApi_CreateVideoResource(p16(c, 2), ch);
      // States from 5 up mean the snapshot path is running. It is stopped before its size and
      // settings change, and the create does not start it again: that takes a run command.
      if (ea_get(EA_ST_SNAPSHOT) >= 5) {
        ExtApi_SetImgBufWriter(g_extapi.state.snapshot_source, g_extapi.state.imgbuf_mode);
        ExtApi_StopSnapshot();
      }
      ExtApi_SetEncSize(c->width, c->height, c->vppMode, EA_CODEC_JPEG, ch, 0);
      if (ExtApi_SetSnapshot(0, ch) < 0) return;
      ExtApi_SetCfgParam(EXTAPI_VID_PNAME_SNAP_QUALITY_RATE, ea_value_at(c, 14), ch);
      ExtApi_SetCfgParam(EXTAPI_VID_PNAME_SNAP_COMMIT, ea_value_at(c, 12), ch);
      break;
    case EXTAPI_SUB_RUN:
      // The counterpart of the test in stop: run acts up to state 4 and stop from 5, so repeating
      // either command does nothing.
      if (ea_get(EA_ST_SNAPSHOT) <= 4) ExtApi_RunSnapshot();
      break;
    case EXTAPI_SUB_TAKE:
      // Save mode 2 with the snapshot name asks the JPEG writer for a timed series; all other
      // cases take a snapshot directly.
      if (g_extapi.video.snap.save_mode == 2 && c->paramName == EXTAPI_VID_PNAME_SNAPSHOT) {
        // Seconds, pictures per second, phase, the input rate as the limit,
        // flags and parameter.
        jpegWriterRequestCapture(p16(c, 1), p16(c, 2), p16(c, 0), static_cast<int>(g_extapi.state.input_fps), p16(c, 3),
                                 p16(c, 4));
      } else {
        ExtApi_TakeSnapshot();
      }
      break;
    case EXTAPI_SUB_STOP:
      if (ea_get(EA_ST_SNAPSHOT) >= 5) ExtApi_StopSnapshot();
      break;
    case EXTAPI_SUB_SETSIZE: {
      int rc = ExtApi_SetEncSize(c->width, c->height, c->vppMode, EA_CODEC_JPEG, ch, 0);
      ExtApi_SetParam16(c, 0, static_cast<uint16_t>(rc));
      break;
    }
    case EXTAPI_SUB_SET: jpeg_set(c, EXTAPI_VID_PNAME_SNAP_COMMIT, ch); break;
    default: EA_CMD_ERR("[CMD Jpeg] Proc: invalid err!\n"); break;
  }
}

// ---- class 6 ---------------------------------------------------------------
void proc_net(ExtApiCommand* c) {
  // Both subcommands are accepted and do nothing; only other values are logged.
  if (c->subCommand == 1 || c->subCommand == 2) return;
  EA_CMD_ERR("[CMD Net] Proc: invalid err!\n");
}

// ---- class 7 ---------------------------------------------------------------
void proc_tv(ExtApiCommand* c) {
  ExtApiSysState& st = g_extapi.state;
  if (ea_sys() < 3) {
    EA_CMD_ERR("[CMD TV] Proc, create Err! tvstate:%d, sysstate:%d\n", ea_get(EA_ST_TV), ea_sys());
    return;
  }
  if (!st.tv_enable) return;
  switch (c->subCommand) {
    case EXTAPI_SUB_CREATE: {
      int layout = p16(c, 0), cls = p16(c, 1);
      // Once a TV class is set, a create for another class is ignored. A stored class of 0 accepts
      // the requested one.
      if (st.tv_class != 0 && st.tv_class != cls) return;
      // A running output (state 4) is stopped, built with the new layout and started again, so the
      // picture returns without a run command. An output that is not running is only created.
      if (ea_get(EA_ST_TV) == 4) {
        ExtApi_StopTv();
        ExtApi_CreateTv(cls, layout);
        ExtApi_RunTv();
      } else {
        ExtApi_CreateTv(cls, layout);
      }
      break;
    }
    case EXTAPI_SUB_RUN: ExtApi_RunTv(); break;
    case EXTAPI_SUB_STOP: ExtApi_StopTv(); break;
    case EXTAPI_SUB_SET:
      if (c->paramName == 5) return;
      EA_CMD_ERR("[CMD TV] Proc: invalid err!\n");
      break;
    default: EA_CMD_ERR("[CMD TV] Proc: invalid err!\n"); break;
  }
}

// ---- classes 8, 9, 13, 14 ------------------------------------------------------
void proc_isp(ExtApiCommand* c) {
  // A get passes without an error but writes nothing into the record, so callers must not expect a
  // reply.
  if (c->subCommand == EXTAPI_SUB_SET)
    ExtApi_IspParam(c);
  else if (c->subCommand != EXTAPI_SUB_GET)
    EA_CMD_ERR("[CMD ISP] Proc: invalid err!\n");
}

void proc_aeawb(ExtApiCommand* c) {
  if (c->subCommand == EXTAPI_SUB_SET)
    ExtApi_AeAwbParam(c);
  else if (c->subCommand != EXTAPI_SUB_GET)
    EA_CMD_ERR("[CMD AeAwb] Proc: invalid err!\n");
}

void proc_daynight(ExtApiCommand* c) {
  // Set and get share one handler, so ExtApi_DayNightParam has to tell them apart from the record
  // itself.
  if ((c->subCommand == EXTAPI_SUB_SET || c->subCommand == EXTAPI_SUB_GET) && c->paramName == 20)
    ExtApi_DayNightParam(c);
  else
    EA_CMD_ERR("[CMD DayNight] Proc: invalid err!\n");
}

// ---- class 10 ---------------------------------------------------------------
void zoom_reply(ExtApiCommand* c, int idx) {
  // The reply overwrites p0 to p4, so the zoom argument the caller sent in p0 is replaced by the
  // resulting level. The level belongs to the encoder slot, while one window record serves the
  // whole layer.
  const ExtApiEncoderRecord& rec = g_extapi.video.nvpp[idx];
  const ExtApiZoomWindow& z = g_extapi.video.zoom;
  ExtApi_SetParam16(c, 0, rec.zoom_level);
  ExtApi_SetParam16(c, 1, static_cast<uint16_t>(z.x));
  ExtApi_SetParam16(c, 2, static_cast<uint16_t>(z.y));
  ExtApi_SetParam16(c, 3, static_cast<uint16_t>(z.w));
  ExtApi_SetParam16(c, 4, static_cast<uint16_t>(z.h));
}

void proc_zoom(ExtApiCommand* c) {
  int ch = c->channel;
  if (ea_sys() < 3) {
    EA_CMD_ERR("[CMD Zoom] Proc, create Err! vpp:%d, vidstate:%d, sysstate:%d\n", c->vppMode, ea_get(EA_ST_VIDEO),
               ea_sys());
    return;
  }
  int kind = 0, idx = 0;
  bool found = ea_entry(ch, &kind, &idx) == 0;
  // The record's mode and the channel table must both say NVPP. kind and idx start at 0 so that
  // the message below prints defined values when the look-up fails.
  if (c->vppMode != EA_KIND_NVPP || !found || kind != EA_KIND_NVPP) {
    EA_CMD_ERR("[CMD Zoom] Err: idx:%d, %d, vpp:%d, %d\n", ch, idx, c->vppMode, kind);
    return;
  }
  switch (c->subCommand) {
    case EXTAPI_SUB_SET:
      ExtApi_DigitalZoom(c->paramName, idx, c->vppMode, p16(c, 0));
      zoom_reply(c, idx);
      break;
    case EXTAPI_SUB_GET:
      // Other names are ignored and leave the record unchanged, so a caller then reads back its
      // own words.
      if (c->paramName == 14) zoom_reply(c, idx);
      break;
    default: EA_CMD_ERR("[CMD Zoom] Err: invalid err!\n"); break;
  }
}

// ---- class 11 ---------------------------------------------------------------
void proc_rec(ExtApiCommand* c) {
  if (ea_sys() < 3) {
    EA_CMD_ERR("[CMD Rec] Proc, create Err! vpp:%d, sysstate:%d\n", c->vppMode, ea_sys());
    return;
  }
  switch (c->subCommand) {
    case EXTAPI_SUB_CREATE: {
      // The strict comparison leaves at least one zero byte in base as the terminator.
      bool usable = g_extapi.staged_text_set && g_extapi.staged_text_len < EA_TITLE_MAX;
      char base[EA_TITLE_MAX] = {};
      int len = 0;
      if (usable) {
        len = g_extapi.staged_text_len;
        std::memcpy(base, g_extapi.staged_text, static_cast<size_t>(len));
      }
      g_extapi.staged_text_set = 0;
      g_extapi.staged_text_len = 0;
      // Tested only after the staged text was cleared, so a refused create uses up the text too
      // and the caller must stage it again.
      if (!usable) return;
      // The parameters and base name are stored before the writer is opened.
      ExtApi_SetImgBufParams(p16(c, 0), p16(c, 1), base, len, p16(c, 2), 1);
      ExtApi_OpenImgBufWriter(p16(c, 0), p16(c, 1));
      break;
    }
    case EXTAPI_SUB_RESET:
      ExtApi_SetImgBufParams(p16(c, 0), p16(c, 1), nullptr, 0, 0, 0);
      ExtApi_SetImgBufWriter(p16(c, 0), p16(c, 1));
      break;
    default: EA_CMD_ERR("[CMD Rec] Err: invalid err!\n"); break;
  }
}

}  // namespace

// An index outside 0-11 reads as 0, which cannot be told from a stored zero. The bytes 0x34 0x12
// give 0x1234 on every host.
uint16_t ExtApi_GetParam16(const ExtApiCommand* cmd, int index) {
  if (!cmd || index < 0 || index > 11) return 0;
  const uint8_t* p = cmd->params + index * 2;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void ExtApi_SetParam16(ExtApiCommand* cmd, int index, uint16_t value) {
  if (!cmd || index < 0 || index > 11) return;
  uint8_t* p = cmd->params + index * 2;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

uint32_t ExtApi_GetParam32At(const ExtApiCommand* cmd, int record_offset) {
  return cmd ? ea_value_at(cmd, record_offset).u32(0) : 0;
}

void ExtApi_SetParam32At(ExtApiCommand* cmd, int record_offset, uint32_t value) {
  int off = record_offset - EXTAPI_PARAM_OFFSET;
  // The last offset that fits is 32: 32 - 12 = 20, and 20 + 4 is exactly 24. Offset 33 would run
  // past the record, so the write is dropped whole.
  if (!cmd || off < 0 || off + 4 > static_cast<int>(sizeof(cmd->params))) return;
  for (int i = 0; i < 4; ++i) cmd->params[off + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Gives a view into the record, not a copy, so it lasts only as long as the record, and cmd must
// not be null. Offset 16 gives a pointer to p2 with 20 bytes left. Offset 36 gives a view with no
// bytes, as does an offset outside the parameter area.
EaValue ea_value_at(const ExtApiCommand* cmd, int record_offset) {
  int off = record_offset - EXTAPI_PARAM_OFFSET;
  if (off < 0 || off > static_cast<int>(sizeof(cmd->params))) return EaValue{cmd->params, 0};
  return EaValue{cmd->params + off, static_cast<int>(sizeof(cmd->params)) - off};
}

void ExtApi_SendCommand(ExtApiCommand* cmd, uint16_t channel, uint8_t cmdClass, uint8_t subCommand, uint8_t vppMode,
                        uint16_t width, uint16_t height, uint16_t paramName, uint8_t valueSize, const void* params) {
  if (!cmd) return;
  // The record is filled before the mutex is taken, so two threads must not share one record.
  cmd->channel = channel;
  cmd->cmdClass = cmdClass;
  cmd->subCommand = subCommand;
  cmd->vppMode = vppMode;
  cmd->width = width;
  cmd->height = height;
  cmd->paramName = paramName;
  cmd->valueSize = valueSize;
  // Null keeps the words the caller set with ExtApi_SetParam16 or left from an earlier reply.
  // Otherwise 24 bytes are read whatever the command uses, so a shorter buffer would be overrun.
  if (params) std::memcpy(cmd->params, params, sizeof(cmd->params));
  ExtApi_ProcCommand(cmd);
}

void ExtApi_ProcCommand(ExtApiCommand* cmd) {
  if (!cmd) return;
  // Held until the handler returns, so commands never overlap and a slow one delays all other
  // callers. After a fail-stop the lock is never released, and every later command blocks here.
  std::lock_guard<std::mutex> lock(g_commandLock);
  switch (cmd->cmdClass) {
    case EXTAPI_CLASS_SYS: proc_sys(cmd); break;
    case EXTAPI_CLASS_VID: proc_vid(cmd); break;
    case EXTAPI_CLASS_AUD: proc_aud(cmd); break;
    case EXTAPI_CLASS_MJPEG: proc_mjpeg(cmd); break;
    case EXTAPI_CLASS_JPEG: proc_jpeg(cmd); break;
    case EXTAPI_CLASS_NET: proc_net(cmd); break;
    case EXTAPI_CLASS_TV: proc_tv(cmd); break;
    case EXTAPI_CLASS_ISP: proc_isp(cmd); break;
    case EXTAPI_CLASS_AEAWB: proc_aeawb(cmd); break;
    case EXTAPI_CLASS_ZOOM: proc_zoom(cmd); break;
    case EXTAPI_CLASS_REC: proc_rec(cmd); break;
    case EXTAPI_CLASS_STATUS: ExtApi_ProcStatus(cmd); break;
    case EXTAPI_CLASS_DAYNIGHT:
    case EXTAPI_CLASS_DAYNIGHT2: proc_daynight(cmd); break;
    default: break;
  }
}

void ExtApi_StageBurnInText(const char* text, int length) {
  std::lock_guard<std::mutex> lock(g_commandLock);
  // Null or a negative length withdraws a staged text.
  if (!text || length < 0) {
    g_extapi.staged_text_set = 0;
    g_extapi.staged_text_len = 0;
    return;
  }
  // The caller's text may go away: keep a copy. A text longer than the copy
  // is remembered as too long and is not used.
  int copy = length < static_cast<int>(sizeof(g_extapi.staged_text)) - 1
                 ? length
                 : static_cast<int>(sizeof(g_extapi.staged_text)) - 1;
  // Copying also ends at a NUL, so a length that is too generous does no harm.
  int n = 0;
  while (n < copy && text[n]) ++n;
  std::memset(g_extapi.staged_text, 0, sizeof(g_extapi.staged_text));
  std::memcpy(g_extapi.staged_text, text, static_cast<size_t>(n));
  // Were the copy limit 10, a 15-character text would fill it and keep length 15, which marks it
  // as cut. A NUL after 4 characters gives 4, and a text of 5 gives 5. The stored length can thus
  // exceed the stored bytes, so users must test it before copying.
  g_extapi.staged_text_len = length > n && n == copy ? length : n;
  g_extapi.staged_text_set = 1;
}

void ExtApi_StageBurnInBlock(const void* block) {
  std::lock_guard<std::mutex> lock(g_commandLock);
  if (!block) {
    g_extapi.staged_block_set = 0;
    return;
  }
  // Reads a full 228 bytes, so the caller must pass a complete BurnInBlock.
  std::memcpy(&g_extapi.staged_block, block, sizeof(BurnInBlock));
  g_extapi.staged_block_set = 1;
}
