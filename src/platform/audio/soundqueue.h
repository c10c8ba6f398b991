#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decoded sound waiting for the sound server to ask for it: a ring of bytes
// that grows when a write does not fit.
class SoundQueue
{
public:
    size_t size() const { return m_size; }
    void clear() { m_head = m_size = 0; }

    void push(const uint8_t *data, size_t bytes);
    // Takes bytes (at most size()) from the front.
    void pop(uint8_t *out, size_t bytes);

private:
    void grow(size_t needed);

    std::vector<uint8_t> m_buffer;
    size_t m_head = 0;
    size_t m_size = 0;
};
