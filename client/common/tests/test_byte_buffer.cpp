/*
 * Checks how CByteBuffer keeps its length, capacity, free space and data pointer in step, first
 * with worked numbers and then with random sequences. The cases treat it as one block with a read
 * offset, which removal from the front moves on, and a write offset, where GetWritePointer points.
 * One byte is held back for a terminating NUL, so the free space is the capacity minus the write
 * offset minus one. A receive is played in two steps: bytes are written at GetWritePointer, then
 * Append with a null source takes them into the length.
 */
#include "byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Passes the length instead of relying on the NUL, so contents with zero bytes inside compare in
// full.
std::string Contents(const CByteBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
}

TEST(ByteBuffer, ConstructorCapacity)
{
    struct Row {
        uint32_t size;
        uint32_t capacity;
    };
    // The rows fit size + 4 + size % 4. Size 3 gives 3 + 4 + 3 = 10, while size 4 gives just 8, so
    // the capacity doesn't grow steadily with the size.
    const Row rows[] = {{0, 4}, {1, 6}, {2, 8}, {3, 10}, {4, 8}, {100, 104}, {4096, 4100}, {307200, 307204}};
    for (const Row& r : rows) {
        CByteBuffer b(r.size);
        EXPECT_EQ(b.GetCapacity(), r.capacity) << r.size;
        EXPECT_EQ(b.GetLength(), 0u);
        EXPECT_EQ(b.GetFreeSpace(), r.capacity - 1);
    }
}

TEST(ByteBuffer, RemoveTable)
{
    struct Row {
        uint32_t offset;
        uint32_t count;
        const char* left;
        // The distance of GetData from the start of the storage. Removing 9 of 10 bytes from the
        // front moves it by 9, but removing all 10 empties the buffer and puts it back to 0.
        uint32_t dataAdvance;
    };
    const Row rows[] = {
        {0, 3, "3456789", 3},       // front removal: no byte moves
        {4, UINT32_MAX, "0123", 0}, // keep exactly the first 4
        {11, 2, "0123456789", 0},   // offset beyond the length: nothing
        {10, 5, "0123456789", 0},   // cut at the length: nothing lost
        {2, 3, "0156789", 0},       // inside: the tail moves down
        {3, 0, "0123456789", 0},    {0, 10, "", 0}, {0, UINT32_MAX, "", 0}, {0, 9, "9", 9}, {9, 1, "012345678", 0},
    };
    for (const Row& r : rows) {
        // Capacity 104 leaves ample room: the largest advance here is 9, too small to make the
        // unread bytes move to the front.
        CByteBuffer b(100);
        ASSERT_EQ(b.Assign("0123456789", 10), 1);
        const unsigned char* base = b.GetData();
        b.Remove(r.offset, r.count);
        EXPECT_EQ(Contents(b), r.left) << r.offset << "," << r.count;
        EXPECT_EQ(b.GetData() - base, long(r.dataAdvance)) << r.offset << "," << r.count;
        EXPECT_EQ(b.GetWritePointer() - b.GetData(), long(b.GetLength()));
    }
}

TEST(ByteBuffer, RemoveFromFrontTwiceThenEverythingResetsOffsets)
{
    CByteBuffer b(100);
    b.Assign("0123456789", 10);
    const unsigned char* base = b.GetData();
    b.Remove(0, 4);
    // This takes the 6 bytes left behind read offset 4. With the offsets back at 0 the free space
    // is 103; with the read offset left at 4 it would be 99.
    b.Remove(0, UINT32_MAX);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetData(), base);
    EXPECT_EQ(b.GetFreeSpace(), b.GetCapacity() - 1);
}

TEST(ByteBuffer, CompactionPastThreshold)
{
    CByteBuffer b(100); // capacity 104, compaction threshold 52
    std::string text;
    for (int i = 0; i < 80; ++i)
        text += char('A' + i % 26);
    ASSERT_EQ(b.Assign(text.data(), 80), 1);
    const unsigned char* base = b.GetData();
    b.Remove(0, 50); // read offset 50: not past 52
    EXPECT_EQ(b.GetData(), base + 50);
    b.Remove(0, 3); // 53: the unread bytes move to the front
    // The 27 unread bytes move within the same storage, so GetData returns to the old base and the
    // capacity stays 104.
    EXPECT_EQ(b.GetData(), base);
    EXPECT_EQ(Contents(b), text.substr(53));
    EXPECT_EQ(b.GetCapacity(), 104u);
}

TEST(ByteBuffer, ShrinkAboveThreshold)
{
    struct Row {
        uint32_t size;
        uint32_t remove;
        uint32_t capacityAfter;
    };
    // A shrink takes the unread count plus its remainder by 32: 1000 - 10 = 990 and 990 % 32 = 30,
    // so the capacity becomes 1020. The remainder is added, not rounded up to a multiple.
    const Row rows[] = {
        {307200, 10, 990 + 990 % 32}, // capacity 307204 > 307200: shrinks
        {307200, 8, 307204},          // 992 is a multiple of 32: keeps it
        {307200, 1000, 307204},       // everything removed (a cut): keeps it
        {307201, 10, 307206},         // threshold is twice the capacity
        {1000, 10, 1004},
    };
    for (const Row& r : rows) {
        CByteBuffer b(r.size);
        std::string text(1000, 'x');
        // Varying bytes show up a copy that starts at the wrong offset, which a run of equal
        // letters would hide.
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char(i * 7);
        ASSERT_EQ(b.Assign(text.data(), 1000), 1);
        b.Remove(0, r.remove);
        EXPECT_EQ(b.GetCapacity(), r.capacityAfter) << r.size << "," << r.remove;
        EXPECT_EQ(Contents(b), text.substr(r.remove));
        if (b.GetCapacity() < 1000) {
            EXPECT_EQ(b.GetData()[b.GetLength()], 0);
            EXPECT_EQ(b.GetFreeSpace(), b.GetCapacity() - b.GetLength() - 1);
        }
    }
}

TEST(ByteBuffer, GrowthFormulas)
{
    CByteBuffer b(100); // 104
    b.Assign(std::string(50, 'a').data(), 50);
    // EnsureSpace counts the NUL's byte as usable: 50 + 54 = 104 fits without growing, although
    // GetFreeSpace says 53. A caller that needs n bytes plus the NUL has to ask for n + 1.
    EXPECT_EQ(b.EnsureSpace(54), 1);
    EXPECT_EQ(b.GetCapacity(), 104u);
    EXPECT_EQ(b.EnsureSpace(55), 1); // s = 104 + 50 + 55 + 1024 = 1233
    // 1233 % 32 is 17, so the new capacity is 1250.
    EXPECT_EQ(b.GetCapacity(), 1233u + 1233 % 32);
    EXPECT_EQ(Contents(b), std::string(50, 'a'));

    CByteBuffer c(100);
    EXPECT_EQ(c.SetLength(103), 1);
    EXPECT_EQ(c.GetCapacity(), 104u);
    EXPECT_EQ(c.SetLength(104), 1); // no room for the NUL: s = 1128
    EXPECT_EQ(c.GetCapacity(), 1128u + 1128 % 32);
    EXPECT_EQ(c.GetLength(), 104u);
    EXPECT_EQ(c.GetData()[104], 0);

    CByteBuffer d(100);
    EXPECT_EQ(d.Reserve(50), 104u);
    // Reserve returns the resulting capacity and takes a larger size exactly: 2000 % 32 is 16, yet
    // nothing is added.
    EXPECT_EQ(d.Reserve(2000), 2000u);
    // Reset drops the contents and sizes the storage afresh as 10 + 1024, which here is less than
    // the 2000 it had.
    EXPECT_EQ(d.Reset(10), 1);
    EXPECT_EQ(d.GetCapacity(), 1034u);
    EXPECT_EQ(d.GetLength(), 0u);
    EXPECT_EQ(d.GetData()[0], 0);
}

TEST(ByteBuffer, TextStaysTerminated)
{
    // Capacity 8 holds the 8 characters but not their NUL, so the first Assign already has to
    // grow.
    CByteBuffer b(4);
    b.Assign("HTTP/1.0", 8);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.GetData()), "HTTP/1.0");
    b.Append(" 200 OK\r\n", 9);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.GetData()), "HTTP/1.0 200 OK\r\n");
    b.Remove(0, 9);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.GetData()), "200 OK\r\n");
    EXPECT_EQ(b.Assign(nullptr, 0), 1); // empties the buffer
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.GetData()), "");
}

// Receiving after the read offset moved: the free space is measured from the
// write offset, so a full receive stays inside the storage.
TEST(ByteBuffer, ReceiveAtWriteOffset)
{
    CByteBuffer b(100);
    b.Assign(std::string(90, 'a').data(), 90);
    // The 40 bytes freed in front don't count as free space: 104 - 90 - 1 = 13, and the offset is
    // still too small for compaction.
    b.Remove(0, 40); // read offset 40, write offset 90
    EXPECT_EQ(b.GetFreeSpace(), b.GetCapacity() - 90 - 1);
    uint32_t room = b.GetFreeSpace();
    std::memset(b.GetWritePointer(), 'b', room); // ASan sees any overrun
    EXPECT_EQ(b.Append(nullptr, room + 1), 0);   // more than was free: refused
    EXPECT_EQ(b.Append(nullptr, room), 1);
    EXPECT_EQ(Contents(b), std::string(50, 'a') + std::string(room, 'b'));
    EXPECT_EQ(b.GetFreeSpace(), 0u);
    EXPECT_EQ(b.GetData()[b.GetLength()], 0);
    EXPECT_EQ(b.EnsureSpace(500), 1);
    EXPECT_GE(b.GetFreeSpace(), 499u);
}

TEST(ByteBuffer, SourceInsideTheBuffer)
{
    CByteBuffer b(8);
    b.Assign("abcdefgh", 8);
    // 16 bytes don't fit in capacity 12, so the old storage has to stay readable until the source
    // has been copied out of it.
    b.Append(b.GetData(), b.GetLength()); // grows while copying itself
    EXPECT_EQ(Contents(b), "abcdefghabcdefgh");
    b.Remove(0, 2);
    // The source starts at storage offset 3 and the target at 0, so the 4-byte ranges share one
    // byte and need an overlap-proof move.
    b.Assign(b.GetData() + 1, 4); // overlapping move to the front
    EXPECT_EQ(Contents(b), "defg");
}

TEST(ByteBuffer, SizesBeyond32BitsRefused)
{
    CByteBuffer b(100);
    b.Assign("abc", 3);
    EXPECT_EQ(b.Append("x", UINT32_MAX), 0);
    // 3 used bytes plus this request still fit in 32 bits; the old capacity and the extra 1024
    // push the sum over. The refused calls leave "abc" as it was.
    EXPECT_EQ(b.EnsureSpace(UINT32_MAX - 100), 0);
    EXPECT_EQ(b.SetLength(UINT32_MAX), 0);
    EXPECT_EQ(b.Assign(nullptr, 200), 0);
    EXPECT_EQ(Contents(b), "abc");
    // Unlike the refusals above, a failed Reset still empties the buffer, but it keeps the old
    // storage.
    EXPECT_EQ(b.Reset(UINT32_MAX), 0);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetCapacity(), 104u);
}

// Random sequences of the operations a receive-and-parse loop makes, checked
// against a string model (ASan watches every access).
TEST(ByteBuffer, RandomOperationsMatchModel)
{
    // A fixed seed repeats the same sequence in each run, so the round and step in a failure
    // message can be reached again.
    std::mt19937 rng(8101);
    for (int round = 0; round < 200; ++round) {
        CByteBuffer b(rng() % 64);
        std::string model;
        for (int step = 0; step < 300; ++step) {
            switch (rng() % 7) {
                case 0:
                case 1: {
                    std::string add(rng() % 100, '\0');
                    for (char& c : add)
                        c = char(rng());
                    ASSERT_EQ(b.Append(add.data(), uint32_t(add.size())), 1);
                    model += add;
                    ASSERT_EQ(b.GetData()[b.GetLength()], 0);
                    break;
                }
                case 2: {
                    uint32_t room = b.GetFreeSpace();
                    uint32_t n = room ? uint32_t(rng() % (room + 1)) : 0;
                    std::memset(b.GetWritePointer(), 'r', n);
                    ASSERT_EQ(b.Append(nullptr, n), 1);
                    model += std::string(n, 'r');
                    break;
                }
                case 3:
                case 4: {
                    uint32_t offset = uint32_t(rng() % (model.size() + 2));
                    uint32_t count = rng() % 5 == 0 ? UINT32_MAX : uint32_t(rng() % (model.size() + 2));
                    b.Remove(offset, count);
                    // string::erase throws for an offset past the end, where Remove does nothing,
                    // so the model has to skip that case.
                    if (offset <= model.size())
                        model.erase(offset, count == UINT32_MAX ? std::string::npos : count);
                    break;
                }
                case 5: {
                    std::string text(rng() % 50, 'q');
                    ASSERT_EQ(b.Assign(text.data(), uint32_t(text.size())), 1);
                    model = text;
                    break;
                }
                default:
                    if (rng() % 4 == 0) {
                        b.SetLength(0);
                        model.clear();
                    } else {
                        ASSERT_EQ(b.EnsureSpace(rng() % 3000), 1);
                    }
            }
            ASSERT_EQ(Contents(b), model) << "round " << round << " step " << step;
            // Not an equality: bytes in front of the read offset belong to the capacity but are
            // neither contents nor free space.
            ASSERT_LE(uint64_t(b.GetWritePointer() - b.GetData()) + b.GetFreeSpace() + 1, uint64_t(b.GetCapacity()));
        }
    }
}

} // namespace
