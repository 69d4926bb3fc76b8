// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The HTTP clients against real peers on loopback: nginx (HTTP and HTTPS with
// a CA made here), openssl s_server, and the scripted servers of
// http_peer.py. Also the communicator and its keep-alive registry on a clock
// the test steps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <random>
#include <sstream>

#include "http_communicator.h"
#include "http_request.h"
#include "peer_process.h"
#include "picture.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "security.h"
#include "string_util.h"

#ifndef HTTP_TEST_DIR
#error HTTP_TEST_DIR names the folder of http_peer.py
#endif

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kPeerScript = std::string(HTTP_TEST_DIR) + "/http_peer.py";

// Both branches return from the enclosing function, so this can be used only in functions that
// return void. A missing program is a failure where InCi() is true and a skip elsewhere.
#define REQUIRE_PEER(path)                                                          \
    do {                                                                            \
        if (!PeerAvailable(path)) {                                                 \
            if (InCi()) FAIL() << (path) << " is missing";                          \
            GTEST_SKIP() << (path) << " is missing";                                \
        }                                                                           \
    } while (0)

// Binding to port 0 lets the system choose a port, and getsockname reads back which one. The
// socket is closed before returning, so nothing reserves the port and the server should be started
// straight away.
uint16_t FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// Tries to connect, then pauses 20 ms, so 5000 ms means up to 250 tries. The successful connection
// is closed without sending anything, which the server sees as a client that came and left.
bool WaitListening(uint16_t port, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A file that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The stream is closed on return, so a server started or asked afterwards reads the complete file.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// The TLS material and a scratch folder, made once per test program.
class PeerEnvironment {
public:
    // Built at the first call and removed at program exit, so a run of tests that don't call it
    // makes no certificates.
    static PeerEnvironment& Get() {
        static PeerEnvironment env;
        return env;
    }
    std::string dir;
    // Whether make_certs.sh succeeded. A constructor can't use ASSERT, so the fixtures that need
    // certificates check this in SetUp.
    bool ok = false;

private:
    PeerEnvironment() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal.
        char templ[] = "/tmp/clientcommon-peers-XXXXXX";
        dir = mkdtemp(templ);
        std::string cmd = std::string(HTTP_TEST_DIR) + "/make_certs.sh " + dir;
        ok = system(cmd.c_str()) == 0;
        // A static setting, made before the TLS fixtures create a client; the tests never pass the
        // CA to a request.
        CSecurity::SetCaFile((dir + "/ca.pem").c_str());
    }
    ~PeerEnvironment() {
        std::string cmd = "rm -rf " + dir;
        if (system(cmd.c_str()) != 0) {
        }
    }
};

std::string Body(const CHTTPRequest& r) {
    return std::string(reinterpret_cast<const char*>(r.GetBodyData()), r.GetBodyLength());
}

// ---------------------------------------------------------------- nginx

class Nginx : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEER("/usr/sbin/nginx");
        auto& env = PeerEnvironment::Get();
        ASSERT_TRUE(env.ok);
        dir = env.dir + "/nginx";
        // The password contains a colon. Basic authentication splits at the first colon, so the
        // client has to send the rest of the password unchanged for the login to work.
        std::string mk = "mkdir -p " + dir + "/www/dav " + dir + "/tmp && openssl passwd -apr1 'se:cret' > " + dir +
                         "/hash";
        ASSERT_EQ(system(mk.c_str()), 0);
        WriteFile(dir + "/htpasswd", "admin:" + ReadFile(dir + "/hash"));
        WriteFile(dir + "/www/dav/hello.txt", "hello from nginx\n");
        std::string big(5 * 1024 * 1024, '\0');
        std::mt19937 rng(3);
        for (auto& c : big) c = static_cast<char>(rng());
        WriteFile(dir + "/www/dav/big.bin", big);
        httpPort = FreePort();
        httpsPort = FreePort();
        // nginx stays in the foreground as one process, so PeerProcess holds the server itself.
        // All temporary paths lie in the scratch folder, which spares the test any system folder.
        // The error_page rule turns the 405 that nginx gives for a POST to a plain file into a 200
        // with that file.
        std::string conf =
            "daemon off; master_process off; worker_processes 1; pid " + dir + "/nginx.pid;\n"
            "error_log " + dir + "/error.log;\nevents { worker_connections 64; }\n"
            "http { access_log off; client_body_temp_path " + dir + "/tmp/body; proxy_temp_path " + dir +
            "/tmp/proxy; fastcgi_temp_path " + dir + "/tmp/fcgi; uwsgi_temp_path " + dir +
            "/tmp/uwsgi; scgi_temp_path " + dir + "/tmp/scgi;\n"
            " server { listen 127.0.0.1:" + std::to_string(httpPort) + "; listen 127.0.0.1:" +
            std::to_string(httpsPort) + " ssl;\n  ssl_certificate " + PeerEnvironment::Get().dir +
            "/server.pem; ssl_certificate_key " + PeerEnvironment::Get().dir + "/server.key;\n  root " + dir +
            "/www;\n  location /dav/ { auth_basic \"camera\"; auth_basic_user_file " + dir +
            "/htpasswd; dav_methods PUT DELETE; create_full_put_path on; error_page 405 =200 $uri; }\n }\n}\n";
        WriteFile(dir + "/nginx.conf", conf);
        server = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"});
        // nginx writes its reason for not starting to the error log, so the log is shown when
        // either port stays closed.
        ASSERT_TRUE(WaitListening(httpPort, 5000) && WaitListening(httpsPort, 5000)) << ReadFile(dir + "/error.log");
    }
    std::string dir;
    uint16_t httpPort = 0, httpsPort = 0;
    std::unique_ptr<PeerProcess> server;
};

TEST_F(Nginx, MethodsWithBasicAuthenticationOverHttpAndHttps) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        uint16_t port = tls ? httpsPort : httpPort;
        const char* host = tls ? "localhost" : "127.0.0.1";
        // One object serves all six requests, so each of them also shows that status and body of
        // the one before are replaced.
        CHTTPRequest r;
        // The result 1 says that a response arrived, not that the server agreed: a 401 also
        // returns 1.
        ASSERT_EQ(r.RunRequest(host, "/dav/hello.txt", port, nullptr, 0, 0, nullptr, nullptr, tls, 5000), 1);
        EXPECT_EQ(r.GetStatusCode(), 401);
        ASSERT_EQ(r.RunRequest(host, "/dav/hello.txt", port, nullptr, 0, 0, "admin", "se:cret", tls, 5000), 1);
        EXPECT_EQ(r.GetStatusCode(), 200);
        EXPECT_EQ(Body(r), "hello from nginx\n");
        EXPECT_EQ(r.GetContentLength(), 17u);
        // Method 2 is PUT. nginx answers 201 only for a file that didn't exist, so the DELETE
        // further down is needed for the HTTPS pass to see 201 again.
        ASSERT_EQ(r.RunRequest(host, "/dav/new.txt", port, "put-data", 8, 2, "admin", "se:cret", tls, 5000), 1);
        EXPECT_EQ(r.GetStatusCode(), 201);
        EXPECT_EQ(ReadFile(dir + "/www/dav/new.txt"), "put-data");
        // Method 1 is POST, answered with the file through the error_page rule.
        ASSERT_EQ(r.RunRequest(host, "/dav/hello.txt", port, "a=1", 3, 1, "admin", "se:cret", tls, 5000), 1);
        EXPECT_EQ(r.GetStatusCode(), 200);
        EXPECT_EQ(Body(r), "hello from nginx\n");
        ASSERT_EQ(r.RunRequest(host, "/dav/new.txt", port, nullptr, 0, 3, "admin", "se:cret", tls, 5000), 1);
        EXPECT_EQ(r.GetStatusCode(), 204);
        // The wide-character form asks for the deleted file; the 404 confirms that method 3 really
        // removed it.
        ASSERT_EQ(r.RunRequestW(Utf8ToWide(host).c_str(), L"/dav/new.txt", port, nullptr, 0, 0, L"admin",
                                L"se:cret", tls, 5000), 1);
        EXPECT_EQ(r.GetStatusCode(), 404);
    }
}

struct Collected {
    std::string bytes;
    int calls = 0;
};

// Runs for each piece of a streamed body. The test's Collected comes back through userValue, and
// the bytes are copied before the call returns.
void Collect(void*, HttpBodyPiece* piece) {
    auto* c = static_cast<Collected*>(piece->userValue);
    c->bytes.append(reinterpret_cast<const char*>(piece->data), piece->length);
    ++c->calls;
}

TEST_F(Nginx, HeaderOnlyAndStreamedFile) {
    std::string big = ReadFile(dir + "/www/dav/big.bin");
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        uint16_t port = tls ? httpsPort : httpPort;
        CHTTPRequest r;
        Collected c;
        // With the header-only flag the length of 5242880 is reported from the headers, but no
        // body byte reaches Collect. That leaves c empty for the full download below.
        ASSERT_EQ(r.RunStreamRequest(nullptr, "127.0.0.1", "/dav/big.bin", Collect, port, true, &c, "admin", "se:cret",
                                     tls, 5000), 1);
        EXPECT_EQ(r.GetStatusCode(), 200);
        EXPECT_EQ(r.GetContentLength(), big.size());
        EXPECT_EQ(c.calls, 0);
        ASSERT_EQ(r.RunStreamRequest(nullptr, "127.0.0.1", "/dav/big.bin", Collect, port, false, &c, "admin",
                                     "se:cret", tls, 10000), 1);
        EXPECT_GT(c.calls, 1);
        // Comparing inside EXPECT_TRUE keeps a failure from printing 5 MB of binary; the size is
        // shown instead.
        EXPECT_TRUE(c.bytes == big) << c.bytes.size();
        // Streamed bytes go to the callback and aren't kept in the request as well.
        EXPECT_EQ(r.GetBodyLength(), 0u);
    }
}

// ---------------------------------------------------------------- s_server

class SServer : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEER("/usr/bin/openssl");
        ASSERT_TRUE(PeerEnvironment::Get().ok);
        certs = PeerEnvironment::Get().dir;
    }
    // Starts s_server in the certificate folder with the given certificate.
    void Start(const std::string& cert, const std::string& options) {
        port = FreePort();
        // The cd lets certificates and served files be named without a path. exec replaces the
        // shell, so the process that PeerProcess holds is s_server itself.
        std::string cmd = "cd " + certs + " && exec /usr/bin/openssl s_server -accept " + std::to_string(port) +
                          " -cert " + cert + ".pem -key " + cert + ".key " + options;
        server = std::make_unique<PeerProcess>(std::vector<std::string>{"/bin/sh", "-c", cmd}, true);
        ASSERT_TRUE(WaitListening(port, 5000));
    }
    std::string certs;
    uint16_t port = 0;
    std::unique_ptr<PeerProcess> server;
};

TEST_F(SServer, CloseNotifyEndsTheResponse) {
    // The -www page carries no length, so the client has to take the end of the TLS session as the
    // end of the body.
    Start("server", "-www");
    CHTTPRequest r;
    ASSERT_EQ(r.RunRequest("localhost", "/", port, nullptr, 0, 0, nullptr, nullptr, true, 5000), 1);
    EXPECT_EQ(r.GetStatusCode(), 200);
    EXPECT_NE(Body(r).find("s_server"), std::string::npos);
}

TEST_F(SServer, SeveralRecordsPerReceive) {
    std::string file(100000, 'x');
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 26);
    WriteFile(certs + "/file.txt", file);
    // -WWW serves files from its working folder, where file.txt was just written. Records of at
    // most 512 bytes split the 100000 bytes into at least 196, so one receive can bring in
    // several.
    Start("server", "-WWW -max_send_frag 512");
    CHTTPRequest r;
    ASSERT_EQ(r.RunRequest("127.0.0.1", "/file.txt", port, nullptr, 0, 0, nullptr, nullptr, true, 5000), 1);
    EXPECT_EQ(r.GetStatusCode(), 200);
    EXPECT_TRUE(Body(r) == file) << Body(r).size();
}

TEST_F(SServer, RefusedCertificatesSendNoRequest) {
    for (const char* cert : {"other", "expired", "unknown"}) {
        SCOPED_TRACE(cert);
        Start(cert, "");   // echoes what it receives
        CHTTPRequest r;
        // The result 0 with status 0 means that no response was read. Credentials are passed so
        // that a request sent too early would carry them.
        EXPECT_EQ(r.RunRequest("localhost", "/secret", port, nullptr, 0, 0, "admin", "pw", true, 5000), 0);
        EXPECT_EQ(r.GetStatusCode(), 0);
        // The same handshake without CHTTPRequest around it: CSecurity::Connect itself has to
        // refuse the certificate. The socket stays with the caller, which closes it after
        // direct.Close().
        CSecurity direct;
        pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
        sockaddr_in a;
        ASSERT_TRUE(pc::ResolveIPv4("127.0.0.1", port, &a));
        ASSERT_EQ(pc::SocketConnect(s, a, 5000), 0);
        pc::SocketSetTimeouts(s, 5000, 5000);
        EXPECT_EQ(direct.Connect(s, "127.0.0.1"), 0);
        direct.Close();
        pc::SocketClose(s);
        // Gives the server time to print anything it received; looking at once could miss a
        // request that did go out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(server->Output().find("GET /secret"), std::string::npos) << server->Output();
        // Stops this server before the next pass starts one with another certificate.
        server.reset();
    }
}

TEST_F(SServer, OptionalClientCertificateRequestStillConnects) {
    // Lower-case -verify asks for a client certificate without insisting on one, so a client that
    // has none must still complete the handshake.
    Start("server", "-www -verify 1 -CAfile ca.pem");
    CHTTPRequest r;
    ASSERT_EQ(r.RunRequest("localhost", "/", port, nullptr, 0, 0, nullptr, nullptr, true, 5000), 1);
    EXPECT_EQ(r.GetStatusCode(), 200);
}

// ---------------------------------------------------------------- scripted servers

class Scripted : public ::testing::Test {
protected:
    void Start(const char* mode) {
        REQUIRE_PEER(kPython.c_str());
        server = std::make_unique<PeerProcess>(std::vector<std::string>{kPython, kPeerScript, mode});
        // The script prints its port as its first line. Waiting for that line takes the place of
        // FreePort and WaitListening here.
        std::string first = server->FirstLine(5000);
        ASSERT_FALSE(first.empty());
        port = static_cast<uint16_t>(std::stoi(first));
    }
    uint16_t port = 0;
    std::unique_ptr<PeerProcess> server;
};

TEST_F(Scripted, FramingTable) {
    Start("table");
    struct Case {
        const char* path;
        // 0 marks a response that ended too early. Status and text are still checked then:
        // "/truncated" returns 0 but keeps 200 and the part that arrived.
        int result;
        int status;
        // The body as wide text. The last four rows expect different encodings to be turned into
        // the right characters, not just copied byte by byte.
        std::wstring text;
    };
    const Case cases[] = {
        {"/plain", 1, 200, L"hello"},
        {"/chunked", 1, 200, L"hello world"},
        {"/chunked-ext", 1, 200, L"hello"},
        {"/close", 1, 200, L"until the end"},
        {"/keepalive-nolength", 1, 200, L"first bytes"},
        {"/bare-lf", 1, 201, L"abc"},
        {"/truncated", 0, 200, L"only this"},
        {"/utf8", 1, 200, L"gr\u00fc\u00dfe"},
        {"/utf16", 1, 200, L"h\u00e9llo"},
        {"/utf16be", 1, 200, L"abc"},
        {"/euckr", 1, 200, L"\uc548\ub155\ud558\uc138\uc694"},
    };
    for (const Case& c : cases) {
        // Apart from the case skipped below, each path runs again with "?split=1" and has to give
        // the same result, status and text.
        for (const char* split : {"", "?split=1"}) {
            // Without a length a kept-alive response ends with its first piece.
            if (*split && std::string(c.path) == "/keepalive-nolength") continue;
            std::string path = std::string(c.path) + split;
            SCOPED_TRACE(path);
            CHTTPRequest r;
            EXPECT_EQ(r.RunRequest("127.0.0.1", path.c_str(), port, nullptr, 0, 0, nullptr, nullptr, false, 5000),
                      c.result);
            EXPECT_EQ(r.GetStatusCode(), c.status);
            EXPECT_EQ(std::wstring(r.GetBodyText()), c.text);
        }
    }
}

struct Recorded {
    std::mutex lock;
    std::vector<std::pair<uint32_t, std::string>> messages;
    // Called on the window's thread. The lock doesn't guard the hook itself, so it has to be set
    // before a client can send to the window.
    std::function<void(uint32_t, const std::string&)> hook;
};

pc::LResult RecordProc(pc::WindowHandle w, uint32_t message, pc::WParam wp, pc::LParam lp) {
    auto* r = static_cast<Recorded*>(pc::GetWindowUserData(w));
    // Messages below 1000 aren't the client's own and are ignored, as is a window without user
    // data.
    if (!r || message < 1000) return 0;
    std::string text;
    if (message == WM_HTTP_KEEPALIVE_FAILED) text = std::to_string(wp) + "," + std::to_string(lp);
    else if (message != WM_HTTP_UPLOAD_DONE && message != WM_HTTP_UPLOAD_PROGRESS)
        text.assign(reinterpret_cast<const char*>(wp), static_cast<size_t>(lp));
    else text = std::to_string(wp);
    {
        // The lock ends with this block, before the hook runs, so a hook may read Messages() or
        // destroy a client without deadlocking.
        std::lock_guard<std::mutex> l(r->lock);
        r->messages.emplace_back(message, text);
    }
    if (r->hook) r->hook(message, text);
    return 0;
}

// A window on its own thread that records what it is sent.
class WindowThread {
public:
    WindowThread() {
        std::mutex m;
        std::condition_variable cv;
        // The thread creates the window itself and then runs its message loop, so RecordProc is
        // called on this thread and not on the test's.
        thread.Start([&, this] {
            pc::WindowHandle w = pc::CreateMessageWindow(RecordProc, &recorded);
            {
                std::lock_guard<std::mutex> l(m);   // notified under the lock: the waiter owns m and cv
                window = w;
                cv.notify_all();
            }
            pc::Msg msg;
            while (pc::GetMessage(&msg) > 0) pc::DispatchMessage(&msg);
            pc::DestroyMessageWindow(w);
        });
        std::unique_lock<std::mutex> l(m);
        // The condition also covers a window created before the wait begins, when the notification
        // has already passed.
        cv.wait(l, [&] { return window != nullptr; });
        threadId = thread.Id();
    }
    ~WindowThread() {
        // The quit message ends the GetMessage loop, and the thread then destroys its own window.
        // Join comes before the members go, so RecordProc can't reach a dead Recorded.
        pc::PostThreadMessage(threadId, pc::kWmQuit, 0, 0);
        thread.Join();
    }
    // Returns a copy, so a test can go through it while the window goes on recording.
    std::vector<std::pair<uint32_t, std::string>> Messages() {
        std::lock_guard<std::mutex> l(recorded.lock);
        return recorded.messages;
    }
    Recorded recorded;
    pc::WindowHandle window = nullptr;
    pc::ThreadId threadId = 0;
    pc::Thread thread;
};

TEST_F(Scripted, UploadParsedByTheStandardLibrary) {
    Start("upload");
    auto& env = PeerEnvironment::Get();
    // The quote in the file name would end the quoted filename in the part's header, so it is
    // expected to arrive as %22.
    std::string file1 = env.dir + "/up\"load one.bin", file2 = env.dir + "/second.dat";
    // The second file holds a line that starts like a multipart boundary, so the parts come out
    // whole only if the real boundary differs from it.
    std::string data1(300000, '\0'), data2 = "small file\r\n--not a boundary\r\n";
    for (size_t i = 0; i < data1.size(); ++i) data1[i] = static_cast<char>(i * 7);
    WriteFile(file1, data1);
    WriteFile(file2, data2);
    WindowThread win;
    CHTTPRequest r;
    // With true the second argument is the field's value; with false it is the path of a file to
    // send.
    ASSERT_EQ(r.AddUploadFile("name", "camera 1", true), 1);
    ASSERT_EQ(r.AddUploadFile("firmware", file1.c_str(), false), 1);
    ASSERT_EQ(r.AddUploadFile("extra", file2.c_str(), false), 1);
    ASSERT_EQ(r.UploadFiles(win.window, "127.0.0.1", "/upload", port, "admin", "pw", false), 1);
    EXPECT_EQ(r.GetStatusCode(), 200);
    std::string json = Body(r);
    // The server reports each part's data in hex, so binary content can be searched for in the
    // JSON without any escaping.
    auto hex = [](const std::string& s) {
        static const char* d = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) out += d[c >> 4], out += d[c & 15];
        return out;
    };
    EXPECT_NE(json.find("\"data\": \"" + hex("camera 1") + "\""), std::string::npos);
    EXPECT_NE(json.find("\"data\": \"" + hex(data1) + "\""), std::string::npos);
    EXPECT_NE(json.find("\"data\": \"" + hex(data2) + "\""), std::string::npos);
    EXPECT_NE(json.find("\"filename\": \"up%22load one.bin\""), std::string::npos) << json.substr(0, 300);
    EXPECT_EQ(json.find(env.dir), std::string::npos);   // no local path leaves the machine
    size_t a = json.find("\"announced\": "), b = json.find("\"received\": ");
    ASSERT_NE(a, std::string::npos);
    // The length announced before sending must equal the bytes received. 13 and 12 skip the two
    // keys with their colon and space, and stoul stops at the first character that isn't a digit.
    EXPECT_EQ(std::stoul(json.substr(a + 13)), std::stoul(json.substr(b + 12)));
    auto messages = win.Messages();
    int done = 0, last = -1;
    bool nonDecreasing = true;
    std::vector<int> ends;
    for (auto& [m, t] : messages) {
        if (m == WM_HTTP_UPLOAD_DONE) ++done;
        if (m != WM_HTTP_UPLOAD_PROGRESS) continue;
        int pct = std::stoi(t);
        // The percentage counts for one file at a time, so it may drop only right after a 100,
        // when the next file begins.
        if (pct < last && last != 100) nonDecreasing = false;
        if (pct == 100) ends.push_back(pct);
        last = pct;
    }
    EXPECT_TRUE(nonDecreasing);
    EXPECT_EQ(ends.size(), 2u);   // each file reaches 100
    EXPECT_EQ(done, 1);
    // The done message has to come after all the progress messages.
    EXPECT_EQ(messages.back().first, static_cast<uint32_t>(WM_HTTP_UPLOAD_DONE));

    // A file that changed after it was added fails the upload.
    WriteFile(file2, data2 + "more");
    EXPECT_EQ(r.UploadFiles(nullptr, "127.0.0.1", "/upload", port, nullptr, nullptr, false), 0);
}

// ---------------------------------------------------------------- communicator

// A clock the test steps; a timer loop sleeping on it waits for the test
// (at most 2 ms of real time per sleep, so stops are still seen).
class StepClock final : public pc::Clock {
public:
    std::int64_t NowSeconds() override {
        std::lock_guard<std::mutex> l(m_lock);
        return m_ms / 1000;
    }
    std::uint32_t TickMs() override {
        std::lock_guard<std::mutex> l(m_lock);
        // The cut to 32 bits wraps: the starting time already gives 3487918080, not 1700000000000.
        // Ticks are therefore good for differences, not as absolute times.
        return static_cast<uint32_t>(m_ms);
    }
    void TimeOfDay(std::int64_t* s, std::int32_t* us) override {
        std::lock_guard<std::mutex> l(m_lock);
        if (s) *s = m_ms / 1000;
        if (us) *us = static_cast<int32_t>(m_ms % 1000) * 1000;
    }
    void SleepMs(std::uint32_t ms) override {
        std::unique_lock<std::mutex> l(m_lock);
        // Counts the entry and wakes Step, which uses this count to tell that the loop has
        // finished a pass.
        ++m_entries;
        m_cv.notify_all();
        int64_t deadline = m_ms + ms;
        m_cv.wait_for(l, std::chrono::milliseconds(2), [&] { return m_ms >= deadline; });
    }
    // Moves time on and waits until the sleeping loop has gone round once
    // with the new time (so a keep-alive pass it caused has finished).
    void Step(int64_t ms) {
        std::unique_lock<std::mutex> l(m_lock);
        m_ms += ms;
        // Two more sleeps are awaited because the loop may be in the middle of a pass that read
        // the old time. The first sleep ends that pass; the second ends one that began after the
        // change. Without a sleeping loop, Step gives up after 15 real seconds.
        uint64_t entries = m_entries;
        m_cv.notify_all();
        m_cv.wait_for(l, std::chrono::seconds(15), [&] { return m_entries >= entries + 2; });
    }
    // Moves time on without waiting for the loop, for tests in which a pass may hang inside a
    // request.
    void Advance(int64_t ms) {
        std::lock_guard<std::mutex> l(m_lock);
        m_ms += ms;
        m_cv.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int64_t m_ms = 1700000000000;
    uint64_t m_entries = 0;
};

class Communicator : public Scripted {
protected:
    void SetUp() override {
        // Installed before any communicator exists, so the keep-alive thread sleeps on this clock
        // from the start.
        pc::SetClock(&clock);
        Start("persistent");
    }
    // The test's communicators are local and already gone here, so no keep-alive thread is left on
    // the clock when the fixture destroys it.
    void TearDown() override { pc::SetClock(nullptr); }
    std::unique_ptr<CHttpCommunicator> Make(const char* path, pc::WindowHandle window) {
        auto c = std::make_unique<CHttpCommunicator>();
        c->SetNotifyWindow(window);
        // EXPECT is used because ASSERT returns without a value and so can't stand in a function
        // that returns a pointer.
        EXPECT_EQ(c->Connect("127.0.0.1", port, false), 1);
        EXPECT_EQ(c->SetBaseUrl(path, "admin", "pw"), 1);
        return c;
    }
    // The clock value of the first keep-alive request for path.
    int64_t KeepAliveTime(const std::string& path) {
        std::string line;
        // A wait of 0 looks just at what the server has printed so far; -1 means that no
        // keep-alive was seen. The number after "keepalive=" is the clock's time in seconds.
        if (!server->WaitFor(path + "?keepalive=", 0, &line)) return -1;
        size_t at = line.find("keepalive=");
        return std::stoll(line.substr(at + 10));
    }
    StepClock clock;
};

TEST_F(Communicator, ResponsesGoToTheWindowByTheirBody) {
    WindowThread win;
    auto c = Make("/later", win.window);
    EXPECT_EQ(c->SendRequest("a=1", 0), 0);
    EXPECT_EQ(c->SetBaseUrl("/clip", "admin", "pw"), 1);
    EXPECT_EQ(c->SendRequest("b=2", 0), 0);
    EXPECT_EQ(c->SetBaseUrl("/clients", "admin", "pw"), 1);
    EXPECT_EQ(c->SendRequest("body=1", 1), 0);
    EXPECT_EQ(c->SetBaseUrl("/nolength", nullptr, nullptr), 1);
    EXPECT_EQ(c->SendRequest("c=3", 0), 0);
    EXPECT_EQ(c->SetBaseUrl("/later-nores", "admin", "pw"), 1);
    EXPECT_EQ(c->SendRequest("d=4", 0), 0);
    EXPECT_EQ(c->SendRequest("e=5", 7), 0);   // no such method: nothing sent
    // The messages are read without waiting, so a response must reach the window before
    // SendRequest returns. Five requests were sent but four messages are expected: one of the
    // answers gives none.
    auto m = win.Messages();
    ASSERT_EQ(m.size(), 4u);
    // The start of the body picks the message: "res=200" gives 1114, "get_clipcopy" 1123 and
    // "get_clients" 1117.
    EXPECT_EQ(m[0].first, 1114u);
    EXPECT_EQ(m[0].second, "res=200\r\nvalue=1\r\n");
    EXPECT_EQ(m[1].first, 1123u);   // dispatched once, whole, after the rest arrived
    EXPECT_EQ(m[1].second.size(), 3000u + 39u);
    EXPECT_EQ(m[1].second.substr(0, 12), "get_clipcopy");
    EXPECT_EQ(m[2].first, 1117u);
    EXPECT_EQ(m[2].second, "get_clients\r\nres=200\r\nclients=3\r\n");
    EXPECT_EQ(m[3].first, 1114u);
    EXPECT_EQ(m[3].second, "res=200&at=once");
    // A GET carries the command after the path, while the POST line below shows the bare path.
    EXPECT_TRUE(server->WaitFor("REQ GET /later?a=1 HTTP/1.1", 1000));
    EXPECT_TRUE(server->WaitFor("REQ POST /clients HTTP/1.1", 1000));
    EXPECT_EQ(server->Count("e=5"), 0);
    // Too long: refused without sending.
    EXPECT_EQ(c->SetBaseUrl(std::string(200, 'p').c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(c->SetBaseUrl("/a", "admin", "pw"), 1);
    EXPECT_EQ(c->SendRequest(std::string(9000, 'q').c_str(), 0), -1);
}

TEST_F(Communicator, SilentClientsGetKeepAlivesBusyOnesNone) {
    auto silent = Make("/silent", nullptr);
    auto busy = Make("/busy", nullptr);
    int64_t t0 = pc::Time();
    EXPECT_EQ(silent->SendRequest("x=1", 0), 0);
    EXPECT_EQ(busy->SendRequest("x=1", 0), 0);
    for (int s = 1; s <= 60; ++s) {
        clock.Step(1000);
        if (s % 10 == 0) {
            // A request every 10 s keeps the silence below the 15 s at which a keep-alive may
            // first be due.
            EXPECT_EQ(busy->SendRequest("tick=1", 0), 0);
        }
    }
    int64_t first = KeepAliveTime("/silent");
    ASSERT_GT(first, 0);
    // With steps of one second the first keep-alive has to fall between 15 and 30 s after the
    // request, which leaves room for a second one within the 60 s.
    EXPECT_GE(first - t0, 15);
    EXPECT_LE(first - t0, 30);
    EXPECT_GE(server->WaitCount("/silent?keepalive=", 2), 2);
    EXPECT_EQ(server->Count("/busy?keepalive="), 0);
}

TEST_F(Communicator, FailedKeepAliveReportsOnceOthersGoOn) {
    WindowThread win;
    auto failing = Make("/drop", win.window);
    auto other = Make("/other", win.window);
    // 75 s holds two idle periods of 30 s: the second shows that the failed client isn't tried
    // again while the other one is.
    for (int s = 1; s <= 75; ++s) clock.Step(1000);
    int failed = 0;
    for (auto& [m, t] : win.Messages())
        if (m == WM_HTTP_KEEPALIVE_FAILED) {
            ++failed;
            EXPECT_EQ(t, "1,0");
        }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(server->Count("/drop?keepalive="), 1);
    EXPECT_GE(server->WaitCount("/other?keepalive=", 2), 2) << server->Output();   // every 30 s when idle
    // Connect revives it.
    ASSERT_EQ(failing->Connect("127.0.0.1", port, false), 1);
    EXPECT_EQ(failing->SetBaseUrl("/drop", nullptr, nullptr), 1);
    // 35 s is just over one idle period, so exactly one more keep-alive is expected, which brings
    // the total to 2.
    for (int s = 1; s <= 35; ++s) clock.Step(1000);
    EXPECT_EQ(server->WaitCount("/drop?keepalive=", 2), 2);
}

TEST_F(Communicator, DestroyingTheLastDuringAStalledKeepAliveIsQuick) {
    auto c = Make("/stall", nullptr);
    // Advance, not Step: the pass hangs in the stalled request, and Step would wait for it to
    // finish. The loop stops once the server has seen the request.
    for (int s = 0; s < 60 && !server->WaitFor("/stall?keepalive=", 20); ++s) clock.Advance(1000);
    ASSERT_TRUE(server->WaitFor("/stall?keepalive=", 1000));
    // Real time, because the stepped clock stands still during the destructor. Destroying the last
    // client has to end the keep-alive thread without sitting out the stalled request.
    auto start = std::chrono::steady_clock::now();
    c.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(Communicator, OwnerDestroysTheClientFromItsKeepAliveMessage) {
    WindowThread win;
    std::atomic<CHttpCommunicator*> owned{nullptr};
    std::atomic<bool> destroyed{false};
    win.recorded.hook = [&](uint32_t message, const std::string& text) {
        if (message == WM_HTTP_RESPONSE && text.rfind("res=200", 0) == 0) {
            // The sender is still waiting inside this message, so the destructor must not wait for
            // that same keep-alive to end. exchange hands the pointer out once, so the delete at
            // the end of the test gets null if this one ran.
            delete owned.exchange(nullptr);   // on the owner's thread, inside the sent message
            destroyed = true;
        }
    };
    auto keep = Make("/other", nullptr);   // another client keeps the registry thread alive
    // The pointer is stored before the clock moves, so the hook can't run for a keep-alive while
    // owned is still null.
    owned = Make("/own", win.window).release();
    // The short real pause lets the keep-alive and window threads act on each new second.
    for (int s = 0; s < 60 && !destroyed; ++s) clock.Advance(1000), std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(destroyed.load());
    delete owned.exchange(nullptr);
    keep.reset();
}

TEST(CPictureJpeg, DecodesWhatFfmpegEncodes) {
    REQUIRE_PEER("/usr/bin/ffmpeg");
    auto& env = PeerEnvironment::Get();
    std::string jpg = env.dir + "/picture.jpg";
    std::string cmd = "/usr/bin/ffmpeg -loglevel error -y -f lavfi -i color=c=red:size=64x48 -frames:v 1 " + jpg;
    ASSERT_EQ(system(cmd.c_str()), 0);
    CPicture p;
    ASSERT_EQ(p.LoadFromFile(Utf8ToWide(jpg.c_str()).c_str()), 1);
    EXPECT_EQ(p.GetPixelWidth(), 64);
    EXPECT_EQ(p.GetPixelHeight(), 48);
    PictureSurface s(64, 48);
    ASSERT_EQ(p.Draw(s, 0, 0, 64, 48), 1);
    uint32_t c = s.At(32, 24);
    // Red sits in bits 16 to 23 and blue in the lowest 8. The limits are loose because JPEG is
    // lossy and doesn't return the exact colour.
    EXPECT_GT((c >> 16) & 0xFF, 200u);
    EXPECT_LT(c & 0xFF, 60u);
    std::string bytes = ReadFile(jpg);
    bytes.resize(bytes.size() / 3);   // cut inside the scan
    // A picture cut short has to be refused as a whole, even by an object that loaded the complete
    // file before.
    EXPECT_EQ(p.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
}

}  // namespace
