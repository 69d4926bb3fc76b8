// The shared library as a host loads it: every Live_ name resolves, a null
// handle gives each function's fixed result, and Live_Initialize(16, 0)
// starts twice as many completion threads as there are processors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "media_tap.h"

namespace {

// Loads the built library through dlopen and calls it by symbol name, so what gets tested is the
// export table and not code linked into the test. Each test opens its own Library and checks the
// handle before looking anything up, then calls through the typed pointers that Get returns.
// RTLD_NODELETE keeps the library mapped after dlclose, so its static state carries over from one
// test to the next in this process. Threads are observed from outside, by counting names under
// /proc.
struct Library {
    void* handle = dlopen(MEDIATAP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
    template <typename F>
    F* Get(const char* name)
    {
        // F is a function type, so decltype(Live_Connect) gives the signature without a link-time
        // reference to the function. A missing name yields null, and the handle must be valid:
        // glibc takes a null one as RTLD_DEFAULT and searches the global scope.
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
};

// Threads of this process whose name is name.
int ThreadsNamed(const char* name)
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // The kernel keeps at most 15 characters of a thread name, and "mtap-completion" has
        // exactly 15, so a longer name could not match here. A thread that ends before its file is
        // opened reads as an empty line and is not counted.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        n += line == name;
    }
    closedir(d);
    return n;
}

// The count once it settles (threads name themselves when they start).
int SettledThreadsNamed(const char* name, int expected)
{
    int n = ThreadsNamed(name);
    // Up to 500 sleeps of 10 ms, about 5 s. On time-out the last count is returned, so a failed
    // check shows the real number.
    for (int i = 0; i < 500 && n != expected; ++i) {
        usleep(10000);
        n = ThreadsNamed(name);
    }
    return n;
}

TEST(Exports, EveryLiveNameResolves)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const char* name : {"Live_Initialize", "Live_Destroy", "Live_Connect", "Live_ConnectEx", "Live_Disconnect",
                             "Live_InitializeSendAudio", "Live_SendAudio", "Live_GetVideoInfo", "Live_GetMediaInfo",
                             "Live_GRGetCameraInfo", "Live_SendGRMsg", "Live_RecvGRMsg", "Live_SendGRStream",
                             "Live_SetItemData", "Live_GetItemData", "Live_SendRTSPGetParameter",
                             "Live_SendRTSPSetParameter", "Live_IsConnected", "Live_SetNoCheckKeepAlive"})
        EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
    // dlsym on a handle also searches the library's dependencies, so these names must be absent
    // there too.
    for (const char* hidden : {"ParseStreamUrl", "HttpPartFrameType", "FindBytes", "Base64Encode"})
        EXPECT_EQ(dlsym(lib.handle, hidden), nullptr) << hidden;
}

TEST(Exports, NullHandleTable)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    _LiveConnectionT c{};
    _AVMEDIA_INFO info{};
    _GR_HEADER_T header{};
    _GR_SENDSTREAM_INFO_T stream{};
    char buf[8] = {};
    EXPECT_EQ(lib.Get<decltype(Live_Connect)>("Live_Connect")(nullptr, "127.0.0.1/x", 80, 0, nullptr, nullptr, "", "",
                                                              LIVE_METHOD_HTTP, 1, 0),
              0);
    EXPECT_EQ(lib.Get<decltype(Live_ConnectEx)>("Live_ConnectEx")(nullptr, &c), 0);
    EXPECT_EQ(lib.Get<decltype(Live_InitializeSendAudio)>("Live_InitializeSendAudio")(nullptr, 0, 16), 0);
    // Set to 5 so that the zeros below prove the call clears both outputs even without a handle.
    std::uint16_t frames = 5;
    std::uint32_t bytes = 5;
    EXPECT_EQ(lib.Get<decltype(Live_GetVideoInfo)>("Live_GetVideoInfo")(nullptr, 0, &frames, &bytes), 0);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(lib.Get<decltype(Live_GetMediaInfo)>("Live_GetMediaInfo")(nullptr, 0, MEDIA_STREAM_VIDEO, &info), 0);
    EXPECT_EQ(lib.Get<decltype(Live_GRGetCameraInfo)>("Live_GRGetCameraInfo")(nullptr, 0), nullptr);
    EXPECT_EQ(lib.Get<decltype(Live_SendGRMsg)>("Live_SendGRMsg")(nullptr, 0, 10, buf, 8, 1), -1);
    EXPECT_EQ(lib.Get<decltype(Live_RecvGRMsg)>("Live_RecvGRMsg")(nullptr, 0, &header, buf, 8, 10), -3);
    EXPECT_EQ(lib.Get<decltype(Live_SendGRStream)>("Live_SendGRStream")(nullptr, 0, &stream, buf, 8), -3);
    EXPECT_EQ(lib.Get<decltype(Live_GetItemData)>("Live_GetItemData")(nullptr, 0), 0);
    EXPECT_EQ(lib.Get<decltype(Live_SendRTSPGetParameter)>("Live_SendRTSPGetParameter")(nullptr), 1);
    EXPECT_EQ(lib.Get<decltype(Live_SendRTSPSetParameter)>("Live_SendRTSPSetParameter")(nullptr), 1);
    EXPECT_EQ(lib.Get<decltype(Live_IsConnected)>("Live_IsConnected")(nullptr, 0), 0);
    // The ones without a result only must not fail.
    lib.Get<decltype(Live_Destroy)>("Live_Destroy")(nullptr);
    lib.Get<decltype(Live_Disconnect)>("Live_Disconnect")(nullptr, 0);
    lib.Get<decltype(Live_SendAudio)>("Live_SendAudio")(nullptr, 0, buf, 8);
    lib.Get<decltype(Live_SetItemData)>("Live_SetItemData")(nullptr, 0, 5);
    lib.Get<decltype(Live_SetNoCheckKeepAlive)>("Live_SetNoCheckKeepAlive")(nullptr, 0, 1);
}

// As the media control does it: its own storage, the exported constructor,
// no Initialize. The accessors answer 0 for every slot; the destructor ends it.
TEST(Exports, ConstructedWithoutInitializeAnswersZero)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    using Ctor = void(void*);
    using VideoInfo = int(void*, std::uint32_t, std::uint16_t*, std::uint32_t*);
    using MediaInfo = int(void*, std::uint32_t, MEDIA_STREAM_TYPE, _AVMEDIA_INFO*);
    // Itanium ABI names: C1 and D1 are the constructor and destructor of a complete object. Both
    // take just the object pointer, so one function type serves for the two.
    auto construct = lib.Get<Ctor>("_ZN9CMediaTapC1Ev");
    auto destruct = lib.Get<Ctor>("_ZN9CMediaTapD1Ev");
    auto videoInfo = lib.Get<VideoInfo>("_ZN9CMediaTap12GetVideoInfoEjPtPj");
    auto mediaInfo = lib.Get<MediaInfo>("_ZN9CMediaTap12GetMediaInfoEj17MEDIA_STREAM_TYPEP13_AVMEDIA_INFO");
    ASSERT_TRUE(construct && destruct && videoInfo && mediaInfo);
    // Raw bytes, so nothing is constructed before the exported constructor runs. Size and
    // alignment come from the header and must agree with the library's own build of the class.
    alignas(CMediaTap) unsigned char storage[sizeof(CMediaTap)];
    construct(storage);
    for (std::uint32_t slot : {0u, 1u, 15u, 16u, 4095u, 0xFFFFFFFFu}) {
        std::uint16_t frames = 7;
        std::uint32_t bytes = 7;
        EXPECT_EQ(videoInfo(storage, slot, &frames, &bytes), 0) << slot;
        for (MEDIA_STREAM_TYPE type : {MEDIA_STREAM_VIDEO, MEDIA_STREAM_AUDIO}) {
            _AVMEDIA_INFO info{};
            EXPECT_EQ(mediaInfo(storage, slot, type, &info), 0) << slot;
        }
    }
    destruct(storage);
}

TEST(Exports, InitializeWithNoWorkerCountStartsTwicePerProcessor)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto init = lib.Get<decltype(Live_Initialize)>("Live_Initialize");
    auto destroy = lib.Get<decltype(Live_Destroy)>("Live_Destroy");
    auto channels = lib.Get<decltype(Live_GetItemData)>("Live_GetItemData");
    // The library stays loaded between tests, so a thread left over from an earlier one would
    // spoil the counts below.
    ASSERT_EQ(ThreadsNamed("mtap-completion"), 0);
    LIVE_HANDLE h = init(16, 0);
    ASSERT_NE(h, nullptr);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // With 8 processors online this waits for 16 threads.
    EXPECT_EQ(SettledThreadsNamed("mtap-completion", int(2 * processors)), int(2 * processors));
    EXPECT_EQ(SettledThreadsNamed("mtap-pump", 1), 1);
    EXPECT_EQ(SettledThreadsNamed("mtap-timer", 1), 1);
    // 15 is the last of the 16 slots, and its item data reads 0 until it is set.
    EXPECT_EQ(channels(h, 15), 0);
    destroy(h);
    // Counted once, with no settling: the threads must be gone by the time destroy returns.
    EXPECT_EQ(ThreadsNamed("mtap-completion"), 0);
    EXPECT_EQ(ThreadsNamed("mtap-pump"), 0);
    EXPECT_EQ(ThreadsNamed("mtap-timer"), 0);
    // No slots: no object.
    EXPECT_EQ(init(0, 1), nullptr);
}

} // namespace
