/*
 * Passes each call from the page's script on as a Qt signal, unchanged.
 */
#include "web/chatbridge.h"

void ChatBridge::reportHover(const QString &tagName, const QVariant &href)
{
    emit hovered(tagName, href);
}

void ChatBridge::reportEditState(const QVariantMap &state)
{
    emit editStateChanged(state);
}
