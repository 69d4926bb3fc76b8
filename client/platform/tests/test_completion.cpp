// The completion engine with real loopback sockets: receives, ordered sends,
// failures after closes from other threads, workers and null completions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net_util.h"
#include "platform/completion.h"
#include "platform/errors.h"
#include "platform/socket.h"

namespace {

using pctest::Loopback;

// A caller's per-operation record, with the engine's part first.
struct IoRecord {
    // Has to stay the first member: Rec() turns the engine's pointer to this block back into a
    // pointer to the whole record, which works only while both share one address.
    pc::Overlapped ov{};
    int kind = 0; // 2 send, 3 receive
    pc::SockHandle socket = pc::kInvalidSocket;
    std::uint32_t generation = 0;
    std::atomic<int> completions{0};
    std::vector<char> buffer;
    std::uint32_t sendIndex = 0;
};

// Undoes the &r.ov passed to the post calls. It does not test for null, so callers look at the
// pointer first, as Take() and the worker loops do.
IoRecord* Rec(pc::Overlapped* ov)
{
    return reinterpret_cast<IoRecord*>(ov);
}

// What one dequeue gave. rec is null when the engine handed back no overlapped block, which
// happens for a null completion or a timeout; ok tells a completed operation from a failed one.
struct Got {
    bool ok;
    std::uint32_t bytes;
    std::uintptr_t key;
    IoRecord* rec;
    int error;
};

// Dequeues on the test's own thread. The limit turns a lost completion into a failed check instead
// of a hang, and the error is read straight after the call, before another engine call can replace
// it.
Got Take(pc::CompletionPort& port, std::uint32_t timeoutMs = 5000)
{
    Got g{};
    pc::Overlapped* ov = nullptr;
    g.ok = port.GetQueuedCompletion(&g.bytes, &g.key, &ov, timeoutMs);
    g.error = g.ok ? 0 : pc::WsaGetLastError();
    g.rec = ov ? Rec(ov) : nullptr;
    return g;
}

// Posts a receive as long as the buffer's current size, so the buffer must be sized first.
// Clearing ov lets one record be posted again and again, but only after its earlier receive has
// ended, because the engine holds that same block while the receive is pending.
int PostReceive(IoRecord& r)
{
    std::memset(&r.ov, 0, sizeof r.ov);
    pc::WsaBuf b{static_cast<std::uint32_t>(r.buffer.size()), r.buffer.data()};
    return pc::PostRecv(r.socket, &b, 1, &r.ov);
}

TEST(Completion, ReceivesCompleteInOrderAndThePeersCloseIsZeroBytes)
{
    pc::CompletionPort port(2);
    ASSERT_TRUE(port.IsValid());
    pctest::Pair p;
    ASSERT_EQ(port.Associate(p.client, 77), 0);
    // The refused call brings a different key, and the completion below still carries 77, so a
    // failed second association leaves the first one as it was.
    EXPECT_EQ(port.Associate(p.client, 78), -1); // once per socket
    EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEinval);

    IoRecord r;
    r.socket = p.client;
    r.buffer.resize(64);
    ASSERT_EQ(PostReceive(r), 0);
    // Uses its own record, since posting r again would clear the block of the receive that is
    // still pending.
    IoRecord second;
    second.socket = p.client;
    second.buffer.resize(8);
    EXPECT_EQ(PostReceive(second), -1); // one receive per socket
    EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEinval);

    ASSERT_EQ(pc::SocketSend(p.server, "hello", 5), 5);
    Got g = Take(port);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.key, 77u);
    EXPECT_EQ(g.rec, &r);
    EXPECT_EQ(std::string(r.buffer.data(), g.bytes), "hello");

    // A receive yields one completion, so the record has to be posted again before the peer's
    // close can be reported through it.
    ASSERT_EQ(PostReceive(r), 0);
    pc::SocketShutdown(p.server, SHUT_WR);
    g = Take(port);
    // An orderly end counts as success with zero bytes, not as a failure. A worker that tests only
    // the return value would miss the end of the connection.
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.bytes, 0u);
    EXPECT_EQ(g.rec, &r);
}

TEST(Completion, OneFailedCompletionPerPendingOperationAfterACloseFromAnotherThread)
{
    // Repeated because the close races with three workers, and a single round would meet few of
    // the possible interleavings.
    for (int round = 0; round < 20; ++round) {
        pc::CompletionPort port(4);
        pctest::Pair p;
        // Small buffers on both ends, against 40 sends of 16384 bytes (655,360 in all) and a
        // server that does not read, leave most of the data with nowhere to go, so sends are still
        // pending when the close comes.
        pc::SocketSetSendBuffer(p.client, 4096);
        pc::SocketSetRecvBuffer(p.server, 4096);
        ASSERT_EQ(port.Associate(p.client, 1), 0);

        constexpr int kSends = 40;
        // The records are held by pointer so that their addresses stay fixed while the vector
        // grows; the engine keeps using &s->ov and the buffer after the post has returned.
        std::vector<std::unique_ptr<IoRecord>> recs;
        auto recv = std::make_unique<IoRecord>();
        recv->socket = p.client;
        recv->kind = 3;
        recv->buffer.resize(512);
        ASSERT_EQ(PostReceive(*recv), 0);
        // The receive goes in first, so recs[0] is the operation whose error is checked after the
        // close.
        recs.push_back(std::move(recv));
        int pendingAfterPost = 0;
        for (int i = 0; i < kSends; ++i) {
            auto s = std::make_unique<IoRecord>();
            s->socket = p.client;
            s->kind = 2;
            s->buffer.assign(16384, static_cast<char>('a' + i % 26));
            pc::WsaBuf b{static_cast<std::uint32_t>(s->buffer.size()), s->buffer.data()};
            int r = pc::PostSend(p.client, &b, 1, &s->ov);
            // Here -1 with the pending error means the send was accepted and will finish later. A
            // send that finishes at once also queues a completion, which is why the total expected
            // below is 1 + kSends whatever pendingAfterPost is.
            if (r == -1) {
                ASSERT_EQ(pc::WsaGetLastError(), pc::kWsaIoPending);
                ++pendingAfterPost;
            }
            recs.push_back(std::move(s));
        }
        EXPECT_GT(pendingAfterPost, 0); // the peer does not read: sends pile up

        // Workers take completions while another thread closes the socket.
        std::atomic<int> taken{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w) {
            workers.emplace_back([&] {
                for (;;) {
                    std::uint32_t bytes;
                    std::uintptr_t key;
                    pc::Overlapped* ov;
                    bool ok = port.GetQueuedCompletion(&bytes, &key, &ov);
                    if (ov == nullptr)
                        return; // null completion: stop
                    // Counted per record as well as in total: one operation completing twice while
                    // another is lost would still give the right total.
                    Rec(ov)->completions.fetch_add(1);
                    if (!ok) {
                        // Read on the worker's own thread directly after the dequeue, so that the
                        // error belongs to this completion.
                        EXPECT_EQ(pc::WsaGetLastError(), pc::kErrorOperationAborted);
                        failed.fetch_add(1);
                    }
                    taken.fetch_add(1);
                }
            });
        }
        std::thread closer([&] { EXPECT_EQ(pc::SocketClose(p.client), 0); });
        closer.join();
        // Every operation completes exactly once.
        for (int i = 0; i < 1000 && taken.load() < 1 + kSends; ++i) {
            // Polls for up to about five seconds (1000 times 5 ms), so a missing completion shows
            // as a wrong count and not as a stuck test.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(taken.load(), 1 + kSends);
        // A lower bound, because sends that were pending after their post may still go out before
        // the close. The receive has to fail, as the server sends nothing; with 30 sends pending
        // the floor is 2, with one pending it is 1.
        EXPECT_GE(failed.load(), 1 + (pendingAfterPost > 1 ? 1 : 0));
        for (int w = 0; w < 3; ++w)
            port.PostCompletion(0, 0, nullptr);
        for (auto& t : workers)
            t.join();
        // Three null completions for three workers leave the queue empty, so a leftover entry
        // would be an extra completion.
        EXPECT_EQ(port.QueuedCount(), 0u);
        for (auto& r : recs)
            EXPECT_EQ(r->completions.load(), 1);
        EXPECT_EQ(recs[0]->ov.error, pc::kErrorOperationAborted);

        // After the close nothing more can be posted, and nothing completes.
        IoRecord late;
        late.socket = p.client;
        late.buffer.resize(8);
        EXPECT_EQ(PostReceive(late), -1);
        EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEnotsock);
        EXPECT_EQ(port.QueuedCount(), 0u);
        p.client = pc::kInvalidSocket;
    }
}

TEST(Completion, SendsGoOutInOrderThroughASmallSendBuffer)
{
    pc::CompletionPort port(1);
    pctest::Pair p;
    // Far below the longest send of 6000 bytes, so the engine has to split sends and carry on with
    // the rest without letting a later one overtake.
    pc::SocketSetSendBuffer(p.client, 2048);
    ASSERT_EQ(port.Associate(p.client, 5), 0);

    std::string expected;
    std::string got;
    // Reads in odd-sized pieces and yields now and then, so the free space on the sending side
    // changes irregularly. It ends on the shutdown after the last completion; until the join, got
    // belongs to this thread.
    std::thread reader([&] {
        char buf[777];
        for (;;) {
            int n = pc::SocketRecv(p.server, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
            if (got.size() % 5 == 0)
                std::this_thread::yield();
        }
    });
    constexpr int kSends = 300;
    std::vector<std::unique_ptr<IoRecord>> recs;
    for (int i = 0; i < kSends; ++i) {
        auto s = std::make_unique<IoRecord>();
        s->socket = p.client;
        s->sendIndex = static_cast<std::uint32_t>(i);
        // Lengths run from 1 to 6000 in a scattered order: i = 0 gives 1, i = 6 gives 5863, and i
        // = 7 gives 1 + 6839 % 6000 = 840.
        std::size_t len = 1 + (static_cast<std::size_t>(i) * 977) % 6000;
        s->buffer.resize(len);
        // The bytes depend on both the send and the position, so swapped, lost or repeated pieces
        // show up in the final comparison.
        for (std::size_t k = 0; k < len; ++k)
            s->buffer[k] = static_cast<char>(i + k * 13);
        expected.append(s->buffer.data(), len);
        // Two buffers per send, the second possibly empty.
        std::uint32_t half = static_cast<std::uint32_t>(len / 2);
        // The second buffer takes the odd byte: a length of 7 splits into 3 and 4. A length of 1
        // splits into 0 and 1, which makes the first buffer empty.
        pc::WsaBuf b[2] = {{half, s->buffer.data()}, {static_cast<std::uint32_t>(len) - half, s->buffer.data() + half}};
        // Sends 14, 29, 44 and so on pass a wait of 5000 and must return 0. They still queue a
        // completion like the others, since the loop below takes one for each of the 300 sends.
        int r = pc::PostSend(p.client, b, 2, &s->ov, i % 15 == 14 ? 5000 : 0);
        if (i % 15 == 14) {
            EXPECT_EQ(r, 0); // waited for: done
        } else if (r != 0) {
            ASSERT_EQ(pc::WsaGetLastError(), pc::kWsaIoPending);
        }
        recs.push_back(std::move(s));
        // Send 100 is not one of the waited ones (100 % 15 is 10), so earlier sends can still be
        // pending here. The block must arrive between sends 100 and 101, which is where expected
        // places it. It has no record, and so no completion to collect.
        if (i == 100) {
            // A blocking send in between queues behind the pending ones.
            std::string mid(10000, 'M');
            expected += mid;
            ASSERT_EQ(pc::SocketSendAll(p.client, mid.data(), mid.size(), 10000), static_cast<int>(mid.size()));
        }
    }
    std::vector<std::uint32_t> order;
    for (int i = 0; i < kSends; ++i) {
        Got g = Take(port);
        ASSERT_TRUE(g.ok);
        ASSERT_NE(g.rec, nullptr);
        // A completion covers both buffers of a send in full; a send that went out in several
        // pieces is not reported piece by piece.
        EXPECT_EQ(g.bytes, g.rec->buffer.size());
        order.push_back(g.rec->sendIndex);
    }
    for (int i = 0; i < kSends; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(i));
    // The shutdown gives the reader its end of stream. Without it the join would wait forever, and
    // got may be read only after the join.
    pc::SocketShutdown(p.client, SHUT_WR);
    reader.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST(Completion, NullCompletionsStopOneWorkerEach)
{
    pc::CompletionPort port(4);
    std::atomic<int> ended{0};
    std::atomic<int> work{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (;;) {
                std::uint32_t bytes;
                std::uintptr_t key;
                pc::Overlapped* ov;
                // The result is ignored because the key and the pointer alone decide whether this
                // is work or a stop.
                port.GetQueuedCompletion(&bytes, &key, &ov);
                if (key == 0 || ov == nullptr)
                    break;
                work.fetch_add(1);
            }
            ended.fetch_add(1);
        });
    }
    // One block can be posted many times because these completions belong to no real operation. It
    // has to outlive the workers that are handed its address.
    pc::Overlapped dummy{};
    for (int i = 0; i < 10; ++i)
        port.PostCompletion(1, 9, &dummy);
    // Two stops for four workers. Each worker leaves its loop at the first stop it takes, so
    // exactly two may end.
    port.PostCompletion(0, 0, nullptr);
    port.PostCompletion(0, 0, nullptr);
    // Waits for both counts, since the workers that take the stops may end before the others have
    // counted their work.
    for (int i = 0; i < 1000 && (ended.load() < 2 || work.load() < 10); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ended.load(), 2);
    EXPECT_EQ(work.load(), 10);
    // The other two are still there to take work.
    port.PostCompletion(1, 9, &dummy);
    for (int i = 0; i < 1000 && work.load() < 11; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(work.load(), 11);
    EXPECT_EQ(ended.load(), 2);
    port.PostCompletion(0, 0, nullptr);
    port.PostCompletion(0, 0, nullptr);
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(ended.load(), 4);
    // No completion: a bounded wait says so.
    std::uint32_t bytes;
    std::uintptr_t key;
    // Starts out non-null so that the check below proves a timed-out wait clears the pointer.
    pc::Overlapped* ov = &dummy;
    EXPECT_FALSE(port.GetQueuedCompletion(&bytes, &key, &ov, 1));
    EXPECT_EQ(ov, nullptr);
    EXPECT_EQ(pc::WsaGetLastError(), pc::kWaitTimeoutError);
}

TEST(Completion, DatagramLargerThanTheBufferIsDroppedAndTheReceiveStays)
{
    pc::CompletionPort port(1);
    pc::SockHandle rx = pc::SocketOpen(SOCK_DGRAM);
    pc::SockHandle tx = pc::SocketOpen(SOCK_DGRAM);
    ASSERT_EQ(pc::SocketBind(rx, Loopback(0)), 0);
    // Binding the sender too gives it a known port, which is compared with the address the receive
    // reports.
    ASSERT_EQ(pc::SocketBind(tx, Loopback(0)), 0);
    sockaddr_in rxAddr{}, txAddr{};
    pc::SocketLocalAddress(rx, &rxAddr);
    pc::SocketLocalAddress(tx, &txAddr);
    ASSERT_EQ(port.Associate(rx, 3), 0);
    ASSERT_EQ(port.Associate(tx, 4), 0);

    IoRecord r;
    r.socket = rx;
    r.buffer.resize(100);
    sockaddr_in from{};
    // The 100-byte limit lies between the two datagrams of 200 and 50 bytes.
    pc::WsaBuf b{100, r.buffer.data()};
    ASSERT_EQ(pc::PostRecvFrom(rx, &b, 1, &from, &r.ov), 0);
    std::string big(200, 'B'), small(50, 's');
    // Goes first so that the posted receive meets the oversized datagram before the small one.
    // This direct call queues no completion even though tx is associated with the port; the two
    // taken below are the receive and the posted send.
    ASSERT_EQ(pc::SocketSendTo(tx, big.data(), big.size(), rxAddr), 200);
    // The small one goes through the engine's send-to.
    IoRecord s;
    // The data stays in small, not in the record, so small must live until the send's completion
    // is taken.
    pc::WsaBuf sb{50, small.data()};
    int sr = pc::PostSendTo(tx, &sb, 1, rxAddr, &s.ov);
    // Both results mean the send was accepted, and a completion follows either way.
    EXPECT_TRUE(sr == 0 || pc::WsaGetLastError() == pc::kWsaIoPending);
    std::set<std::uintptr_t> keys;
    // The two completions may come in either order, so they are told apart by key, and the set
    // check catches one key arriving twice.
    for (int i = 0; i < 2; ++i) {
        Got g = Take(port);
        ASSERT_TRUE(g.ok);
        keys.insert(g.key);
        if (g.key == 3) {
            // Exactly 50 bytes shows that the receive was neither completed with a cut-off 100
            // bytes nor used up by the dropped datagram.
            EXPECT_EQ(g.bytes, 50u);
            EXPECT_EQ(std::string(r.buffer.data(), 50), small);
            EXPECT_EQ(from.sin_port, txAddr.sin_port);
        } else {
            EXPECT_EQ(g.rec, reinterpret_cast<IoRecord*>(&s.ov));
            EXPECT_EQ(g.bytes, 50u);
        }
    }
    EXPECT_EQ(keys, (std::set<std::uintptr_t>{3, 4}));
    pc::SocketClose(rx);
    pc::SocketClose(tx);
}

// A session slot as the libraries above keep it: a socket, a generation and
// a receive record that workers re-post. The slot is closed and reconnected
// over and over while the previous peers keep sending; a late completion of
// an earlier connection must never touch the current one.
TEST(Completion, CloseAndReconnectLoopNeverClosesTheNewConnection)
{
    pc::CompletionPort port(4);
    pctest::Listener listener(64);
    // The round number travels as a single byte in the peer's data and is compared with the key,
    // so it must stay below 256.
    constexpr int kRounds = 40;

    // Guards slotSocket and slotGeneration together, so a worker never sees the socket of one
    // round with the generation of another.
    std::mutex slotMu;
    pc::SockHandle slotSocket = pc::kInvalidSocket;
    std::uint32_t slotGeneration = 0;
    std::atomic<int> wrongClose{0};
    std::atomic<int> wrongData{0};
    std::atomic<int> freed{0};
    std::atomic<int> allocated{0};
    // Indexed by round number, which starts at 1; element 0 stays unused.
    std::atomic<int> receives[kRounds + 1] = {};

    // Peers: each accepted connection keeps sending its round's byte until the
    // connection breaks.
    std::atomic<bool> stopPeers{false};
    // Filled by the acceptor thread alone, so the main thread may walk it only after joining that
    // thread.
    std::vector<std::thread> peers;
    std::thread acceptor([&] {
        // The main thread connects once per round and in sequence, so the i-th accepted connection
        // belongs to round i and can send i as its data.
        for (int i = 1; i <= kRounds; ++i) {
            pc::SockHandle c = listener.Accept();
            if (c == pc::kInvalidSocket)
                return;
            // The handle and the round are captured by value because both loop variables are gone
            // or changed while the peer is still sending.
            peers.emplace_back([&, c, i] {
                std::string chunk(1024, static_cast<char>(i));
                while (!stopPeers.load()) {
                    if (pc::SocketSend(c, chunk.data(), chunk.size()) < 0)
                        break;
                }
                pc::SocketClose(c);
            });
        }
    });

    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (;;) {
                std::uint32_t bytes;
                std::uintptr_t key;
                pc::Overlapped* ov;
                bool ok = port.GetQueuedCompletion(&bytes, &key, &ov);
                if (ov == nullptr)
                    return;
                IoRecord* r = Rec(ov);
                // The generation comes from the key given at association, so it names the
                // connection the completion belongs to, whatever the slot holds by now.
                const std::uint32_t gen = static_cast<std::uint32_t>(key);
                if (ok && bytes > 0) {
                    for (std::uint32_t k = 0; k < bytes; ++k) {
                        if (static_cast<std::uint8_t>(r->buffer[k]) != gen) {
                            wrongData.fetch_add(1);
                            break;
                        }
                    }
                    receives[gen].fetch_add(1);
                    // Once this succeeds another worker may already hold the record, or even have
                    // deleted it, so r must not be touched afterwards. The receive is counted
                    // beforehand for that reason.
                    if (PostReceive(*r) == 0)
                        continue;
                }
                // Failed, ended or not re-posted: the record goes. Only a completion of
                // the current generation may end the current session, and the test
                // never lets that happen before it closes the slot itself.
                {
                    std::lock_guard<std::mutex> lock(slotMu);
                    // The main thread empties the slot before it closes, so failures caused by its
                    // own close find no open socket here. A match would mean that the current
                    // connection ended under the test.
                    if (gen == slotGeneration && pc::SocketIsOpen(slotSocket))
                        wrongClose.fetch_add(1);
                }
                // No receive is pending on the record at this point, so this worker is its last
                // owner.
                delete r;
                freed.fetch_add(1);
            }
        });
    }

    for (int i = 1; i <= kRounds; ++i) {
        pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
        ASSERT_EQ(pc::SocketConnect(s, Loopback(listener.port), 5000), 0);
        ASSERT_EQ(port.Associate(s, static_cast<std::uintptr_t>(i)), 0);
        // A plain pointer, because ownership passes to the workers with the first successful post
        // and the last completion frees the record.
        auto* r = new IoRecord;
        allocated.fetch_add(1);
        r->socket = s;
        r->generation = static_cast<std::uint32_t>(i);
        r->buffer.resize(512);
        {
            // The slot is filled before the first receive is posted; otherwise a worker could
            // handle a completion of this round while the slot still shows the previous one.
            std::lock_guard<std::mutex> lock(slotMu);
            slotSocket = s;
            slotGeneration = static_cast<std::uint32_t>(i);
        }
        ASSERT_EQ(PostReceive(*r), 0);
        // Let data flow on the new connection, then close it from this thread
        // while the workers keep re-posting.
        for (int k = 0; k < 2000 && receives[i].load() < 3; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(receives[i].load(), 3) << "round " << i;
        pc::SockHandle old;
        {
            // The handle leaves the slot under the lock and is closed outside it, so workers woken
            // by the close do not find it still listed as current.
            std::lock_guard<std::mutex> lock(slotMu);
            old = slotSocket;
            slotSocket = pc::kInvalidSocket;
        }
        ASSERT_EQ(pc::SocketClose(old), 0);
        // The old handle is dead even if its descriptor number is reused at once.
        EXPECT_EQ(pc::SocketSend(old, "x", 1), -1);
    }
    // Waits until the last completion of each record has been taken. Stopping the workers earlier
    // could leave records that nobody frees.
    for (int k = 0; k < 2000 && freed.load() < allocated.load(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopPeers = true;
    // The acceptor is joined before the peers because it is the thread that adds to the vector
    // being walked next.
    acceptor.join();
    for (auto& t : peers)
        t.join();
    for (int w = 0; w < 4; ++w)
        port.PostCompletion(0, 0, nullptr);
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(wrongClose.load(), 0);
    EXPECT_EQ(wrongData.load(), 0);
    EXPECT_EQ(freed.load(), allocated.load());
}

TEST(Completion, ClosingThePortLetsSocketsGoWithoutCompletions)
{
    pctest::Pair p;
    // Declared outside the port's scope, so the buffer outlives the receive that is still pending
    // when the port goes away.
    IoRecord r;
    r.socket = p.client;
    r.buffer.resize(16);
    {
        pc::CompletionPort port(1);
        ASSERT_EQ(port.Associate(p.client, 1), 0);
        ASSERT_EQ(PostReceive(r), 0);
    }
    // The socket is still usable with blocking calls; a post has nowhere to go.
    EXPECT_EQ(PostReceive(r), -1);
    EXPECT_EQ(pc::SocketSend(p.server, "ok", 2), 2);
    char buf[4];
    // Getting both bytes here shows that the abandoned receive no longer takes data from the
    // socket.
    EXPECT_EQ(pc::SocketRecv(p.client, buf, sizeof buf), 2);
    EXPECT_EQ(pc::SocketSendAll(p.client, "back", 4, 1000), 4);
}

} // namespace
