// CByteBuffer: growable byte buffer with a read offset. Sockets receive at the
// write offset, parsers consume from the read offset; consuming from the front
// only advances the read offset until it passes the compaction threshold.
#pragma once

#include <cstdint>

#pragma GCC visibility push(hidden) // linked into each client library, never exported

class CByteBuffer {
public:
    explicit CByteBuffer(uint32_t size);
    ~CByteBuffer();
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }
    // The first unread byte. Null only when the storage could not be allocated.
    unsigned char* GetData() const { return m_data ? m_data + m_readOffset : nullptr; }

    // Receiving directly into the storage: write at most GetFreeSpace() bytes
    // at GetWritePointer(), then Append(nullptr, n). One byte stays free for
    // the NUL that text readers rely on.
    unsigned char* GetWritePointer() const { return m_data ? m_data + m_writeOffset : nullptr; }
    uint32_t GetFreeSpace() const;

    // The results are 1, or 0 when the request cannot be met (no memory, a
    // size beyond 32 bits, or a bookkeeping-only call that names more bytes
    // than the storage holds); on 0 the buffer is unchanged.
    int Assign(const void* source, uint32_t n);
    int Append(const void* source, uint32_t n);
    void Remove(uint32_t offset, uint32_t count);
    uint32_t Reserve(uint32_t n);
    int SetLength(uint32_t n);
    int Reset(uint32_t n);
    int EnsureSpace(uint32_t n);

    static constexpr uint32_t kShrinkThreshold = 307200;

private:
    int Reallocate(uint64_t newCapacity);

    unsigned char* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_readOffset = 0;
    uint32_t m_writeOffset = 0;
    uint32_t m_initialCapacity = 0;
    uint32_t m_shrinkThreshold = 0;
    uint32_t m_compactionThreshold = 0;
};

#pragma GCC visibility pop
