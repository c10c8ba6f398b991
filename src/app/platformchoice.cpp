/*
 * Sets the platform choice in the environment before Qt reads it, and takes it out again
 * afterwards.
 */
#include "app/platformchoice.h"

#include <QByteArray>

PlatformChoice::PlatformChoice()
{
    // Qt takes an empty choice for none.
    if (!qEnvironmentVariableIsEmpty(kPlatform))
        return;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    qputenv(kPlatform, QByteArray(kX11First));
    m_setPlatform = true;
}

PlatformChoice::~PlatformChoice()
{
    // Restores the environment if applicationCreated() was not called; otherwise does nothing.
    applicationCreated();
}

void PlatformChoice::applicationCreated()
{
    if (!m_setPlatform)
        return;
    m_setPlatform = false;
    qunsetenv(kPlatform);
}
