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
    // An interval of 0 or less: the body is all sound.
    explicit IcyDeframer(int interval = 0);

    // Moves the sound in data[0, size) to its front, in order, and keeps the
    // metadata; returns how many bytes of sound there were.
    size_t split(uint8_t *data, size_t size);

    // The last non-empty block as sent, without its padding, when it differs
    // from the one before; empty otherwise.  Each change is handed out once.
    QByteArray takeChange();
    // Whether a whole block, empty or not, has come yet.
    bool hasPassedBlock() const { return m_passedBlock; }

private:
    void finishBlock();

    int m_interval;
    size_t m_soundLeft;
    // Metadata bytes still to come, or -1 while the length byte is awaited.
    int m_blockLeft = -1;
    QByteArray m_block;
    QByteArray m_last;
    bool m_changed = false;
    bool m_passedBlock = false;
};
