#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Takes the in-band metadata out of an Icecast/SHOUTcast stream body: after
// every `interval` bytes of sound comes one length byte n, then n * 16 bytes
// of metadata text padded with NULs.  Works on whole pieces of the body at a
// time, however small the interval.
class IcyDeframer
{
public:
    // The longest block the length byte can announce.
    static constexpr int kMaxBlockBytes = 255 * 16;

    // An interval of 0 or less: the body is all sound.
    explicit IcyDeframer(int interval = 0);

    // Moves the sound in data[0, size) to its front, in order, and keeps the
    // metadata; returns how many bytes of sound there were.
    size_t split(uint8_t *data, size_t size);

    // The last non-empty block as sent, without its padding, when it differs
    // from the one before; empty otherwise.  Each change is handed out once.
    QByteArray takeChange();
    // Of the sound that the split() which brought the change moved to the
    // front, how many bytes came before that block.
    size_t changeOffset() const { return m_changeOffset; }
    // Whether the change came in the body's first block: it names what
    // plays from the start, the sound before it included.
    bool changeIsFirst() const { return m_changeIsFirst; }
    // Whether a whole block, empty or not, has come yet.
    bool hasPassedBlock() const { return m_passedBlock; }

private:
    bool finishBlock();

    int m_interval;
    size_t m_soundLeft;
    // Metadata bytes still to come, or -1 while the length byte is awaited.
    int m_blockLeft = -1;
    QByteArray m_block;
    QByteArray m_last;
    bool m_changed = false;
    size_t m_changeOffset = 0;
    bool m_changeIsFirst = false;
    bool m_passedBlock = false;
};
