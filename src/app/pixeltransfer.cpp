/*
 * Sets an environment variable for the span between construction and applicationCreated(), and
 * removes it again only if this object was the one that set it.
 */
#include "app/pixeltransfer.h"

#include <QByteArray>

namespace {

constexpr const char *kNoSharedMemory = "QT_XCB_NO_MITSHM";

} // namespace

PixelTransfer::PixelTransfer()
{
    if (qEnvironmentVariableIsSet(kNoSharedMemory))
        return;
    qputenv(kNoSharedMemory, QByteArray("1"));
    m_setNoSharedMemory = true;
}

PixelTransfer::~PixelTransfer()
{
    applicationCreated();
}

void PixelTransfer::applicationCreated()
{
    if (!m_setNoSharedMemory)
        return;
    // Cleared first, so the destructor's later call does nothing.
    m_setNoSharedMemory = false;
    qunsetenv(kNoSharedMemory);
}
