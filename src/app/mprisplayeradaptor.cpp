/*
 * Forwards the player interface's calls and property reads to the MprisService, which is also the
 * adaptor's parent and so deletes it. No state is kept here.
 */
#include "app/mprisplayeradaptor.h"

#include "app/mprisservice.h"

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService *service)
    : QDBusAbstractAdaptor(service)
    , m_service(service)
{}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_service->playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_service->metadata();
}

double MprisPlayerAdaptor::volume() const
{
    return m_service->volume();
}

// The value goes on unchecked; requestVolume() drops NaN and clamps the rest.
void MprisPlayerAdaptor::setVolume(double volume)
{
    m_service->requestVolume(volume);
}

void MprisPlayerAdaptor::Play()
{
    m_service->requestPlay();
}

void MprisPlayerAdaptor::Pause()
{
    m_service->requestStop();
}

void MprisPlayerAdaptor::PlayPause()
{
    m_service->requestPlayPause();
}

void MprisPlayerAdaptor::Stop()
{
    m_service->requestStop();
}
