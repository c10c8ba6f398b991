/*
 * Keeps bytes in a ring, in the order they were pushed. The stored bytes start at m_head and run
 * for m_size, wrapping past the end of the buffer; both ends copy in up to two pieces.
 */
#include "platform/audio/soundqueue.h"

#include <algorithm>
#include <cstring>

namespace {

// Enough for a few packets of any codec, so the first writes do not regrow.
constexpr size_t kMinimumCapacity = 64 * 1024;

} // namespace

void SoundQueue::push(const uint8_t *data, size_t bytes)
{
    if (m_size + bytes > m_buffer.size())
        grow(m_size + bytes);
    const size_t capacity = m_buffer.size();
    const size_t tail = (m_head + m_size) % capacity;
    // With a capacity of 10 and the tail at 8, five bytes go as two at the end and three at the
    // start.
    const size_t first = std::min(bytes, capacity - tail);
    std::memcpy(m_buffer.data() + tail, data, first);
    std::memcpy(m_buffer.data(), data + first, bytes - first);
    m_size += bytes;
}

void SoundQueue::pop(uint8_t *out, size_t bytes)
{
    bytes = std::min(bytes, m_size);
    if (bytes == 0)
        return;
    const size_t capacity = m_buffer.size();
    const size_t first = std::min(bytes, capacity - m_head);
    std::memcpy(out, m_buffer.data() + m_head, first);
    std::memcpy(out + first, m_buffer.data(), bytes - first);
    m_head = (m_head + bytes) % capacity;
    m_size -= bytes;
}

void SoundQueue::grow(size_t needed)
{
    std::vector<uint8_t> bigger(std::max({needed, m_buffer.size() * 2, kMinimumCapacity}));
    const size_t kept = m_size;
    // Popping straightens a wrapped ring, so the bytes start at 0 in the new buffer; it also
    // empties m_size, restored below.
    pop(bigger.data(), kept);
    m_buffer.swap(bigger);
    m_head = 0;
    m_size = kept;
}
