#include "player/transport.h"

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace {

bool isRunning(StreamPlayer::Phase phase)
{
    return phase != StreamPlayer::Phase::Stopped;
}

} // namespace

Transport::Transport(StreamPlayer &player, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_phase(player.phase())
    , m_muted(player.isMuted())
    , m_position(qBound(0, positionFor(player.volume()), kMaximumPosition))
{
    const bool running = isRunning(m_phase);
    m_controls = {!running, running, running, !running || !m_muted};
    connect(&m_player, &StreamPlayer::phaseChanged, this, &Transport::takePhase);
    connect(&m_player, &StreamPlayer::mutedChanged, this, &Transport::takeMuted);
    connect(&m_player, &StreamPlayer::volumeChanged, this, &Transport::showVolume);
}

int Transport::positionFor(float volume)
{
    // nearbyint rounds ties to even in the default rounding mode.
    const double position = std::nearbyint(static_cast<double>(volume) * 100.0);
    if (std::isnan(position))
        return 0;
    // Saturate instead of the undefined conversion of a huge value.
    if (position >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (position <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(position);
}

void Transport::play()
{
    if (m_controls.play)
        m_player.play();
}

void Transport::stop()
{
    if (m_controls.stop)
        m_player.stop();
}

void Transport::playPause()
{
    if (m_controls.play)
        play();
    else
        stop();
}

void Transport::toggleMute()
{
    if (m_controls.mute)
        m_player.setMuted(!m_player.isMuted());
}

void Transport::volumeDown()
{
    if (m_controls.volume && m_position > 0)
        setPosition(m_position - 1);
}

void Transport::volumeUp()
{
    if (m_controls.volume && m_position < kMaximumPosition)
        setPosition(m_position + 1);
}

void Transport::requestVolume(float volume)
{
    if (m_controls.volume)
        showVolume(volume);
}

void Transport::setVolumePosition(int position)
{
    setPosition(qBound(0, position, kMaximumPosition));
}

void Transport::showVolume(float volume)
{
    setVolumePosition(positionFor(volume));
}

void Transport::loadVolume(float volume)
{
    if (m_position != 0) {
        m_position = 0;
        emit volumePositionChanged(m_position);
    }
    m_player.setVolume(volume);
    showVolume(m_player.volume());
}

void Transport::takePhase(StreamPlayer::Phase phase)
{
    m_phase = phase;
    const bool running = isRunning(phase);
    Controls controls = m_controls;
    controls.play = !running;
    controls.stop = running;
    controls.mute = running;
    // Each attempt and each stop decide the volume anew: a stop frees it,
    // an attempt locks it while the player stays muted (its reconnect after
    // a drop keeps the mute).  The pause between attempts leaves it as the
    // attempt before left it.
    if (phase == StreamPlayer::Phase::Connecting || phase == StreamPlayer::Phase::Stopped)
        controls.volume = !running || !m_muted;
    setControls(controls);
    emit phaseChanged(phase);
}

void Transport::takeMuted(bool muted)
{
    m_muted = muted;
    emit mutedChanged(muted);
    // Muting silences a stream that is there and locks the volume; during
    // the pause between attempts it changes nothing here until the next
    // attempt.
    if (m_phase == StreamPlayer::Phase::Connecting || m_phase == StreamPlayer::Phase::Playing) {
        Controls controls = m_controls;
        controls.volume = !muted;
        setControls(controls);
    }
}

void Transport::setControls(const Controls &controls)
{
    if (m_controls == controls)
        return;
    m_controls = controls;
    emit controlsChanged(controls);
}

void Transport::setPosition(int position)
{
    if (m_position == position)
        return;
    m_position = position;
    emit volumePositionChanged(position);
    m_player.setVolume(float(position) / 100.0f);
}
