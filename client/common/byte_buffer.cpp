/*
 * Keeps one heap block in which the unread bytes lie between a read offset and a write offset.
 * Data enters at the write offset, either copied from a source or written there by the caller and
 * then recorded with a null source. Removing from the front mostly just moves the read offset, and
 * the bytes are shifted down or the block replaced when thresholds are passed. Calls that grow,
 * compact or shrink the storage make pointers obtained earlier stale, so callers must fetch them
 * again.
 */
#include "byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Offsets and sizes are 32-bit; sums are formed in 64 bits and checked against this limit so that
// they cannot wrap.
constexpr uint64_t kMaxCapacity = UINT32_MAX;

// A source inside our own storage must survive a reallocation.
bool PointsInto(const void* p, const unsigned char* data, uint32_t capacity)
{
    auto q = static_cast<const unsigned char*>(p);
    return data && q >= data && q < data + capacity;
}

} // namespace

CByteBuffer::CByteBuffer(uint32_t size)
{
    // A size of 10 gives 10 + 2 + 4 = 16 bytes.
    uint64_t capacity = uint64_t(size) + size % 4 + 4;
    if (capacity <= kMaxCapacity)
        m_data = static_cast<unsigned char*>(std::malloc(capacity));
    m_capacity = m_data ? uint32_t(capacity) : 0;
    m_initialCapacity = m_capacity;
    m_compactionThreshold = m_capacity / 2;
    if (size <= kShrinkThreshold)
        m_shrinkThreshold = kShrinkThreshold;
    else
        m_shrinkThreshold = uint64_t(m_capacity) * 2 > kMaxCapacity ? UINT32_MAX : m_capacity * 2;
}

CByteBuffer::~CByteBuffer()
{
    std::free(m_data);
}

uint32_t CByteBuffer::GetFreeSpace() const
{
    // The byte held back is for the terminating NUL.
    return m_capacity > m_writeOffset ? m_capacity - m_writeOffset - 1 : 0;
}

int CByteBuffer::Reallocate(uint64_t newCapacity)
{
    if (newCapacity == 0 || newCapacity > kMaxCapacity)
        return 0;
    // On failure realloc leaves the old block valid, so m_data is replaced only after the check.
    void* p = std::realloc(m_data, newCapacity);
    if (!p)
        return 0;
    m_data = static_cast<unsigned char*>(p);
    m_capacity = uint32_t(newCapacity);
    return 1;
}

int CByteBuffer::EnsureSpace(uint32_t n)
{
    if (uint64_t(m_writeOffset) + n <= m_capacity)
        return 1;
    // With capacity 4100, write offset 4000 and n 200, s is 9324 and 9324 + 12 = 9336 bytes are
    // requested. Adding the old capacity makes each growth at least double the block.
    uint64_t s = uint64_t(m_capacity) + m_writeOffset + n + 1024;
    if (!Reallocate(s + s % 32))
        return 0;
    m_compactionThreshold = uint32_t(s / 2);
    return 1;
}

int CByteBuffer::Assign(const void* source, uint32_t n)
{
    if (!source) {
        // With a null source the bytes are already in place and just the bookkeeping changes, so
        // the storage is not grown. Assign(nullptr, 0) thus empties the buffer.
        if (uint64_t(n) + 1 > m_capacity)
            return 0;
        m_data[n] = 0;
        m_length = n;
        m_readOffset = 0;
        m_writeOffset = n;
        return 1;
    }
    bool inside = PointsInto(source, m_data, m_capacity);
    // Growing may move the block and leave source dangling, so a source inside it is remembered as
    // an offset.
    size_t from = inside ? size_t(static_cast<const unsigned char*>(source) - m_data) : 0;
    // n + 1 would wrap to 0 for UINT32_MAX, hence the test before the call.
    if (n == UINT32_MAX || !EnsureSpace(n + 1))
        return 0;
    std::memmove(m_data, inside ? m_data + from : source, n);
    m_data[n] = 0;
    m_length = n;
    m_readOffset = 0;
    m_writeOffset = n;
    return 1;
}

int CByteBuffer::Append(const void* source, uint32_t n)
{
    if (!source) {
        // The caller wrote n bytes at the write offset; they and the NUL
        // after them must lie inside the storage.
        if (uint64_t(m_writeOffset) + n + 1 > m_capacity)
            return 0;
    } else {
        bool inside = PointsInto(source, m_data, m_capacity);
        size_t from = inside ? size_t(static_cast<const unsigned char*>(source) - m_data) : 0;
        if (n == UINT32_MAX || !EnsureSpace(n + 1))
            return 0;
        std::memmove(m_data + m_writeOffset, inside ? m_data + from : source, n);
    }
    m_writeOffset += n;
    m_length += n;
    m_data[m_writeOffset] = 0;
    return 1;
}

void CByteBuffer::Remove(uint32_t offset, uint32_t count)
{
    if (offset > m_length)
        return;
    // UINT32_MAX stands for everything from offset on.
    if (count == UINT32_MAX)
        count = m_length;
    // The range reaches the end of the data, so cutting the tail is enough. When nothing remains,
    // both offsets return to the start and the whole block is free again.
    if (uint64_t(m_readOffset) + offset + count >= m_writeOffset) {
        m_writeOffset = m_readOffset + offset;
        m_length = offset;
        if (offset == 0)
            m_readOffset = m_writeOffset = 0;
        return;
    }
    if (offset == 0) {
        m_readOffset += count;
        m_length -= count;
        if (m_readOffset > m_compactionThreshold) {
            std::memmove(m_data, m_data + m_readOffset, m_length);
            m_readOffset = 0;
            m_writeOffset = m_length;
        }
    } else {
        unsigned char* at = m_data + m_readOffset + offset;
        // Closes the gap: with length 10, offset 2 and count 3, the last 5 bytes move down by 3.
        std::memmove(at, at + count, m_length - offset - count);
        m_writeOffset -= count;
        m_length -= count;
    }
    if (m_capacity > m_shrinkThreshold) {
        uint32_t s = m_length + m_length % 32;
        // A length of 100 gives a block of 104. A multiple of 32 gives s equal to the length, with
        // no room for the NUL, so the larger block is kept.
        if (s > m_length) {
            auto p = static_cast<unsigned char*>(std::malloc(s));
            if (!p)
                return; // keep the larger storage
            std::memcpy(p, m_data + m_readOffset, m_length);
            p[m_length] = 0;
            std::free(m_data);
            m_data = p;
            m_readOffset = 0;
            m_writeOffset = m_length;
            m_capacity = s;
        }
    }
}

uint32_t CByteBuffer::Reserve(uint32_t n)
{
    // A failed reallocation shows only in the returned capacity, which the caller has to compare
    // with n.
    if (m_capacity < n)
        Reallocate(n);
    return m_capacity;
}

int CByteBuffer::SetLength(uint32_t n)
{
    if (uint64_t(n) + 1 > m_capacity) {
        uint64_t s = uint64_t(n) + 1024;
        if (!Reallocate(s + s % 32))
            return 0;
    }
    // The n bytes count from the start of the storage, not from the old read offset; bytes not
    // written before have no defined content.
    m_readOffset = 0;
    m_length = n;
    m_writeOffset = n;
    m_data[n] = 0;
    return 1;
}

int CByteBuffer::Reset(uint32_t n)
{
    uint64_t capacity = uint64_t(n) + 1024;
    unsigned char* p = nullptr;
    if (capacity <= kMaxCapacity)
        p = static_cast<unsigned char*>(std::malloc(capacity));
    int ok = p != nullptr;
    if (p) {
        // The old block is freed only once the new one exists. On failure it stays in use and 0 is
        // returned, but its content is dropped all the same.
        std::free(m_data);
        m_data = p;
        m_capacity = uint32_t(capacity);
    }
    m_length = m_readOffset = m_writeOffset = 0;
    if (m_data)
        m_data[0] = 0;
    return ok;
}
