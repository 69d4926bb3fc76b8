#!/bin/sh
# libMediaTapOCX41 exports the class CMediaTap (the members the media control
# imports among them) and the Live_ functions; nothing of the common library,
# the platform layer or the standard library.
set -u
lib=$1
syms=$(nm -DC --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }') || exit 1
fail=0
for want in \
  'CMediaTap::CMediaTap()' \
  'CMediaTap::~CMediaTap()' \
  'CMediaTap::Initialize(unsigned int, unsigned int)' \
  'CMediaTap::Connect(char const*, unsigned short, unsigned int, _IStreamReceiver*, pc::MsgWindow*, char const*, char const*, LIVE_CONNECTION_METHOD, int, unsigned int, char*, int)' \
  'CMediaTap::ConnectEx(_LiveConnectionT*, int)' \
  'CMediaTap::Disconnect(unsigned int)' \
  'CMediaTap::IsConnected(unsigned int) const' \
  'CMediaTap::GetMediaInfo(unsigned int, MEDIA_STREAM_TYPE, _AVMEDIA_INFO*)' \
  'CMediaTap::GetVideoInfo(unsigned int, unsigned short*, unsigned int*)' \
  'CMediaTap::InitializeSendAudio(unsigned int, unsigned short)' \
  'CMediaTap::SendAudio(unsigned int, char*, unsigned int)' \
  'CMediaTap::SetNoCheckKeepAlive(unsigned int, int)' \
  'CMediaTap::SendRTSPCmdOfPlayback(char const*, unsigned int, unsigned int, char const*, char const*, char const*, char const*)' \
  'CMediaTap::SetNetworkPlaybackMode(int)' \
  'CMediaTap::SetNetworkPlaybackExport(int)' \
  'CMediaTap::GetGRCameraInfo(unsigned int)' \
  'CMediaTap::SendGRMsg(unsigned int, int, void*, unsigned int, int)' \
  'CMediaTap::RecvGRMsg(unsigned int, _GR_HEADER_T*, void*, unsigned int, unsigned int)' \
  'CMediaTap::SendGRStream(unsigned int, _GR_SENDSTREAM_INFO_T*, void*, unsigned int)' \
  'CMediaTap::Destroy()' \
  'CMediaTap::SetItemData(unsigned int, int)' \
  'CMediaTap::GetItemData(unsigned int)' \
  'CMediaTap::SetRecvBufferSize(unsigned int)' \
  'CMediaTap::GetNumberOfChannel() const' \
  'CMediaTap::SetRecorder(_IRecorder*)' \
  'CMediaTap::SendRtcpBye(unsigned int, unsigned int)' \
  'CMediaTap::SwapAudioData(char*, unsigned int)' \
  'CMediaTap::_Connect_RTSP_Playback(unsigned long, unsigned int, void const*, char const*, _IStreamReceiver*, pc::MsgWindow*, char const*, char const*, LIVE_CONNECTION_METHOD, MTAPNS::_PER_HANDLE_DATA*, int)' \
  'vtable for CMediaTap' \
  'typeinfo for CMediaTap' \
  Live_Initialize Live_Destroy Live_Connect Live_ConnectEx Live_Disconnect \
  Live_InitializeSendAudio Live_SendAudio Live_GetVideoInfo Live_GetMediaInfo \
  Live_GRGetCameraInfo Live_SendGRMsg Live_RecvGRMsg Live_SendGRStream Live_SetItemData \
  Live_GetItemData Live_SendRTSPGetParameter Live_SendRTSPSetParameter Live_IsConnected \
  Live_SetNoCheckKeepAlive; do
  echo "$syms" | grep -qxF "$want" || { echo "not exported: $want"; fail=1; }
done
# Everything exported is the class's or a Live_ function (the linker's own
# section markers aside).
others=$(echo "$syms" | grep -vE '^(CMediaTap::|Live_|vtable for CMediaTap$|typeinfo (name )?for CMediaTap$|_edata$|_end$|__bss_start$|_init$|_fini$)')
if [ -n "$others" ]; then
  echo "exported besides the class and the Live_ functions:"
  echo "$others"
  fail=1
fi
exit $fail
