/*
 * Takes metadata blocks out of a body in place, however the reads cut it. split() carries its
 * position over between calls, so an instance must be given the bytes in order; takeChange() hands
 * out each changed block once.
 */
#include "platform/audio/icydeframer.h"

#include <algorithm>
#include <cstring>

IcyDeframer::IcyDeframer(int interval)
    : m_interval(std::max(interval, 0))
    , m_soundLeft(size_t(m_interval))
{}

size_t IcyDeframer::split(uint8_t *data, size_t size)
{
    if (m_interval == 0)
        return size;
    size_t sound = 0;
    size_t at = 0;
    while (at < size) {
        if (m_soundLeft > 0) {
            const size_t piece = std::min(m_soundLeft, size - at);
            // Sound moves down over removed metadata; the ranges may overlap.
            if (sound != at)
                std::memmove(data + sound, data + at, piece);
            sound += piece;
            at += piece;
            m_soundLeft -= piece;
        } else if (m_blockLeft < 0) {
            // The length byte counts units of 16: 3 means 48 bytes follow, 0 ends the block here.
            m_blockLeft = data[at++] * 16;
            m_block.clear();
            if (m_blockLeft == 0)
                finishBlock();
        } else {
            const size_t piece = std::min(size_t(m_blockLeft), size - at);
            m_block.append(reinterpret_cast<const char *>(data + at), qsizetype(piece));
            at += piece;
            m_blockLeft -= int(piece);
            // Counted in the compacted sound, not the input; a later change in the same call
            // replaces it.
            if (m_blockLeft == 0 && finishBlock())
                m_changeOffset = sound;
        }
    }
    return sound;
}

QByteArray IcyDeframer::takeChange()
{
    if (!m_changed)
        return {};
    m_changed = false;
    return m_last;
}

// True when the block changed the metadata.
bool IcyDeframer::finishBlock()
{
    // An empty block, or one of padding only, says the metadata is unchanged.
    const qsizetype end = m_block.indexOf('\0');
    if (end >= 0)
        m_block.truncate(end);
    // m_last outlives takeChange(), so a repeated block is no change.
    const bool changed = !m_block.isEmpty() && m_block != m_last;
    if (changed) {
        m_last = m_block;
        m_changed = true;
        m_changeIsFirst = !m_passedBlock;
    }
    m_blockLeft = -1;
    m_soundLeft = size_t(m_interval);
    m_passedBlock = true;
    return changed;
}
