// libMediaTapOCX41: live sessions to cameras, frames handed to the host's
// receiver, connects and closes posted as window messages.
//
// Two faces: the class CMediaTap, exported whole, and the flat Live_
// functions that forward to it through an opaque handle. Nothing else of the
// library is exported.
//
// Threads: N completion threads run the receive handlers, the message pump
// finishes asynchronous connects, the timer keeps statistics and keep-alives
// once a second. Frames are synchronous receiver calls on a completion
// thread; messages are posted, never sent.
//
// Rules for hosts:
// - A receiver and a notification window must outlive the sessions that use
//   them.
// - Disconnect waits at most 5 s for the slot to close. Called from inside
//   that slot's receiver call it only starts the close and returns at once.
// - Do not call Destroy (or delete the object) from inside a receiver call.
#pragma once

#include <atomic>
#include <cstdint>

#include "live_types.h"

// Keeps a symbol visible to hosts when the library is built with hidden visibility as the default.
#define MEDIATAP_API __attribute__((visibility("default")))

namespace pc {
// Forward declarations are enough, as the class holds only pointers to these types. Hosts can
// therefore include this header without the platform headers.
class CompletionPort;
class CriticalSection;
class PortCounter;
} // namespace pc

namespace MTAPNS {
struct _PER_HANDLE_DATA;
struct _PER_IO_DATA;
} // namespace MTAPNS

// Incomplete on purpose: the layout of a slot can change without altering the size of CMediaTap,
// which hosts see.
struct SessionSlot;
struct MediaTapThreads;

// Use runs from construction through Initialize, then connects and disconnects by slot number, to
// Destroy. A slot carries one session at a time and is reused; its generation number tells
// successive sessions apart. Calls that change a slot meet the library's own threads there, so
// they go through the slot's busy flag, its lock or atomic fields.
class MEDIATAP_API CMediaTap {
public:
    CMediaTap();
    // Runs Destroy, so an explicit call beforehand is optional. The rule against deleting from
    // inside a receiver call follows from this: the destructor joins the thread that would be
    // making that call.
    virtual ~CMediaTap();
    // The object owns its slots, sockets and threads: no copies.
    CMediaTap(const CMediaTap&) = delete;
    CMediaTap& operator=(const CMediaTap&) = delete;

    // Both counts are fixed until Destroy. A workerCount of 0 picks a number from the processor
    // count. The object can be initialised again after a Destroy in which all the threads ended.
    int Initialize(std::uint32_t slotCount, std::uint32_t workerCount);
    // Blocks while the library's threads are joined, each with its own time limit. If one doesn't
    // end in time, the slot table is kept in memory and the object can't be initialised again.
    void Destroy();

    // A port found in the url may override the port argument for the RTSP and HTTP methods. Null
    // user and password are accepted for asynchronous connects and stored as empty text. A null
    // key leaves the session's key field zeroed. Notifications go to the window if there is one,
    // else to threadId.
    int Connect(const char* url, std::uint16_t port, std::uint32_t slot, _IStreamReceiver* receiver, LiveWindow window,
                const char* user, const char* password, LIVE_CONNECTION_METHOD method, int async,
                std::uint32_t threadId, char* key, int direction);
    // Does the same as Connect with the arguments taken from the structure, and in addition sets
    // the session's option word, which plain Connect leaves at 0. A null structure gives 0.
    int ConnectEx(_LiveConnectionT* connection, int direction);
    void Disconnect(std::uint32_t slot);
    // Reports what the last connect or close message set, not the state of the socket itself. It
    // turns 0 when the close is posted, and is 0 for a slot out of range.
    int IsConnected(std::uint32_t slot) const;

    int GetMediaInfo(std::uint32_t slot, MEDIA_STREAM_TYPE type, _AVMEDIA_INFO* info);
    // Either output pointer may be null if that value isn't wanted. When the result is 0, neither
    // output has been written.
    int GetVideoInfo(std::uint32_t slot, std::uint16_t* frames, std::uint32_t* bytes);
    int InitializeSendAudio(std::uint32_t slot, std::uint16_t bits);
    void SendAudio(std::uint32_t slot, char* data, std::uint32_t length);
    void SetNoCheckKeepAlive(std::uint32_t slot, int on);
    void SendRTSPCmdOfPlayback(const char* url, std::uint32_t slot, std::uint32_t command, const char* start,
                               const char* end, const char* scale, const char* refresh);
    // Applies to the whole object, not to one slot. It is read when an RTSP session connects and
    // again when it closes, so a change in between affects the closing message of sessions already
    // open.
    void SetNetworkPlaybackMode(int on);
    // Together with playback mode, this makes a closing RTSP session post WM_LIVE_PLAYBACK_CLOSED
    // in place of WM_LIVE_CLOSED. It has no effect on that choice while playback mode is off.
    void SetNetworkPlaybackExport(int on);

    const char* GetGRCameraInfo(std::uint32_t slot);
    int SendGRMsg(std::uint32_t slot, int type, void* payload, std::uint32_t length, int wait);
    int RecvGRMsg(std::uint32_t slot, _GR_HEADER_T* header, void* buffer, std::uint32_t size, std::uint32_t timeoutMs);
    int SendGRStream(std::uint32_t slot, _GR_SENDSTREAM_INFO_T* info, void* data, std::uint32_t length);

    // The value belongs to the slot rather than to the session: connects and closes leave it, and
    // only Destroy discards it with the table.
    void SetItemData(std::uint32_t slot, std::int32_t value);
    std::int32_t GetItemData(std::uint32_t slot);
    void SetRecvBufferSize(std::uint32_t size);
    std::uint32_t GetNumberOfChannel() const;
    // The pointer is stored, not owned: the destructor doesn't delete the recorder, so the host
    // must keep it alive while it is set.
    void SetRecorder(_IRecorder* recorder);
    void SendRtcpBye(std::uint32_t slot, std::uint32_t ssrc);
    void SwapAudioData(char* data, std::uint32_t length);

protected:
    // The caller owns the returned record, which belongs to no slot and has no socket yet.
    // FreeHandle releases it.
    MTAPNS::_PER_HANDLE_DATA* AllocHandleData();
    MTAPNS::_PER_IO_DATA* AllocIoData();
    static const char* CheckNewLine(const char* buffer, int length);
    void CheckSession(std::int64_t* previousTime, int* scratch);
    // Closes whatever session the slot holds at that moment. Code that acts for one particular
    // session should use CloseSession with its generation instead.
    void Close(std::uint32_t slot, int keepRecords);
    int PostMsg(std::uint32_t slot, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    int ReceiveHTTP(std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    // The last parameter is accepted but ignored; the end of the receive is reported through the
    // overlapped structure.
    int RecvPacket(std::uintptr_t socket, void* buffers, std::uint32_t count, std::uint32_t* bytes,
                   std::uint32_t* flags, void* overlapped, void* routine);
    // As with RecvPacket, the routine is ignored, and so is fromLength. The address behind from is
    // filled in when the datagram arrives, so it must live as long as the operation.
    int RecvFromPacket(std::uintptr_t socket, void* buffers, std::uint32_t count, std::uint32_t* bytes,
                       std::uint32_t* flags, void* from, int* fromLength, void* overlapped, void* routine);
    // Picks the connector for the method. Unlike the public Connect it returns 0 for success.
    // Connect calls it with the slot's lock held and gives up the socket to it, so an unknown
    // method closes the socket here.
    int _Connect(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                 _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                 LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle, int direction);
    int _Connect_HTTP(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                      _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                      LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle);
    // GR sessions (methods 10, 11, 12).
    int _Connect_Corvanta(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                          _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                          LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle);
    int ReceiveGRCommand(std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    int ReceiveGRTCPSTREAM(std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    int _Connect_RTSP(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                      _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                      LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle, int direction);
    int _Connect_RTSP_Playback(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                               _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                               LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle, int direction);
    int ReceiveRTSP(void* client, std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    int ReceiveRTP(std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    int ReceiveRTCP(std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    int ReceiveRTPTCP(std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    // KX7000 and DOME binary stream sessions (methods 20, 21), Sony UDP push (31).
    int _Connect_KX7000(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                        _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                        LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle);
    int _Connect_DOME(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                      _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                      LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle);
    int ReceiveKX7000STREAM(std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    int ReceiveDOMESTREAM(std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    int _Connect_Sony_UDP(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                          _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                          LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle);
    int ReceiveUdpPushRTP(std::uint32_t slot, const unsigned char* data, std::uint32_t length);
    int ReceiveUdpPushRTCP(std::uint32_t slot, const unsigned char* data, std::uint32_t length,
                           const struct sockaddr_in* source);

    // Thread bodies are static and receive the object as a plain pointer; Initialize starts each
    // of them with its own object.
    static unsigned CompletionThread(void* object);
    static unsigned _MessagePump(void* object);
    static unsigned _TimerThread(void* object);

private:
    // The close of one session (generation 0: whatever session the slot has).
    void CloseSession(std::uint32_t slot, int keepRecords, std::uint32_t generation);
    // Callers must be sure that the slot's earlier session has closed, since its pointers are
    // dropped without being freed. Connect checks this through active.
    void ResetSlot(std::uint32_t slot);
    void OnAsyncConnect(std::uintptr_t wParam, std::intptr_t lParam);
    void FreeHandle(MTAPNS::_PER_HANDLE_DATA* handle);
    void GrKeepAlive(std::uint32_t slot);
    // The RTSP client and depacketiser of a slot that closes.
    void FreeRtspSession(SessionSlot& s);
    void CheckRtspSession(SessionSlot& s, std::uint32_t previousTick);
    int ConnectRtspSession(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                           _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                           LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle, int direction,
                           bool playback);
    // The vendor and UDP-push sessions' parts of the connect, the receive, the
    // disconnect and the timer.
    int ConnectVendor(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                      _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                      LIVE_CONNECTION_METHOD method, MTAPNS::_PER_HANDLE_DATA* handle);
    int ReceiveVendorRecords(std::uint32_t slot, const unsigned char* data, std::uint32_t length, bool dome);
    void UdpPushDisconnect(std::uint32_t slot);
    void CheckUdpPush(SessionSlot& s, std::uint32_t previousTick);
    // The null test comes first, so every slot is refused before Initialize and after Destroy has
    // freed the table. With 16 slots, 0 to 15 pass and 16 fails.
    bool SlotInRange(std::uint32_t slot) const { return slots_ != nullptr && slot < slotCount_; }

    std::uint32_t slotCount_;
    std::uint32_t workerCount_;
    // Owned, and deleted only after the workers have been joined, since they wait on it.
    pc::CompletionPort* completionPort_;
    // Guards Initialize and Destroy against being repeated, and makes Connect and the per-slot
    // setters refuse work while the object is stopped.
    std::atomic<std::uint32_t> running_;
    std::uint32_t recvBufferSize_;
    // An array of slotCount_ entries. It never moves while the object runs, so a reference to a
    // slot stays valid until Destroy.
    SessionSlot* slots_;
    // Shared by all the slots. It protects the two counter arrays and is taken before a slot's own
    // lock whenever both are needed for a close or a reset.
    pc::CriticalSection* objectLock_;
    // Parallel to bytesPerSecond_ and indexed by slot number. Both are zeroed when a session
    // closes.
    std::uint16_t* framesPerSecond_;
    std::uint32_t* bytesPerSecond_;
    _IRecorder* recorder_;
    // The target for asynchronous connect results and for the quit message that ends the pump; 0
    // when there is no pump.
    std::atomic<std::uint32_t> pumpThreadId_;
    std::atomic<int> networkPlaybackMode_;
    std::atomic<int> networkPlaybackExport_;
    std::atomic<int> bufferedPlayback_; // read by the receive handlers
    std::atomic<std::uint32_t> lastPlaybackCommand_;
    // Held around a receiver's StopPlayback. CloseSession takes it while holding neither
    // objectLock_ nor the slot's lock; keep it so, because the host's code runs under it.
    pc::CriticalSection* receiverLock_;
    std::atomic<int> flushing_;
    // Holds the threads and the leaked flag. Once that is set, the destructor frees none of the
    // object's parts and Initialize refuses to run.
    MediaTapThreads* threads_;
    pc::PortCounter* portCounter_; // the RTP port pairs, shared by every process
};

// --- the flat interface ----------------------------------------------------------

using LIVE_HANDLE = void*;

extern "C" {
// The functions have C linkage, so their names aren't mangled and a host can look them up by plain
// name. For the same reason they can't be overloaded.
MEDIATAP_API LIVE_HANDLE Live_Initialize(std::uint32_t slotCount, std::uint32_t workerCount);
MEDIATAP_API void Live_Destroy(LIVE_HANDLE handle);
// Has no key and no direction, unlike the class's Connect. A host that needs a key has to use
// Live_ConnectEx, whose structure carries one.
MEDIATAP_API int Live_Connect(LIVE_HANDLE handle, const char* url, std::uint16_t port, std::uint32_t slot,
                              _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                              LIVE_CONNECTION_METHOD method, int async, std::uint32_t threadId);
MEDIATAP_API int Live_ConnectEx(LIVE_HANDLE handle, _LiveConnectionT* connection);
MEDIATAP_API void Live_Disconnect(LIVE_HANDLE handle, std::uint32_t slot);
MEDIATAP_API int Live_InitializeSendAudio(LIVE_HANDLE handle, std::uint32_t slot, std::uint16_t bits);
MEDIATAP_API void Live_SendAudio(LIVE_HANDLE handle, std::uint32_t slot, char* data, std::uint32_t length);
MEDIATAP_API int Live_GetVideoInfo(LIVE_HANDLE handle, std::uint32_t slot, std::uint16_t* frames, std::uint32_t* bytes);
MEDIATAP_API int Live_GetMediaInfo(LIVE_HANDLE handle, std::uint32_t slot, MEDIA_STREAM_TYPE type, _AVMEDIA_INFO* info);
MEDIATAP_API const char* Live_GRGetCameraInfo(LIVE_HANDLE handle, std::uint32_t slot);
MEDIATAP_API int Live_SendGRMsg(LIVE_HANDLE handle, std::uint32_t slot, int type, void* payload, std::uint32_t length,
                                int wait);
MEDIATAP_API int Live_RecvGRMsg(LIVE_HANDLE handle, std::uint32_t slot, _GR_HEADER_T* header, void* buffer,
                                std::uint32_t size, std::uint32_t timeoutMs);
MEDIATAP_API int Live_SendGRStream(LIVE_HANDLE handle, std::uint32_t slot, _GR_SENDSTREAM_INFO_T* info, void* data,
                                   std::uint32_t length);
MEDIATAP_API void Live_SetItemData(LIVE_HANDLE handle, std::uint32_t slot, std::int32_t value);
MEDIATAP_API std::int32_t Live_GetItemData(LIVE_HANDLE handle, std::uint32_t slot);
MEDIATAP_API int Live_SendRTSPGetParameter(LIVE_HANDLE handle);
MEDIATAP_API int Live_SendRTSPSetParameter(LIVE_HANDLE handle);
MEDIATAP_API int Live_IsConnected(LIVE_HANDLE handle, std::uint32_t slot);
MEDIATAP_API void Live_SetNoCheckKeepAlive(LIVE_HANDLE handle, std::uint32_t slot, int on);
}
