#include "web/ueventobject.h"

TEventObject::TEventObject(std::function<void()> onInvoke, QObject *parent)
    : QObject(parent)
    , FOnInvoke(std::move(onInvoke))
{}

int TEventObject::Invoke(int dispid, const QString &tagName, const QVariant &href)
{
    if (dispid != 0)
        return kNotImplemented;
    m_srcElement = {tagName, href};
    if (FOnInvoke)
        FOnInvoke();
    m_srcElement = {};
    return kOk;
}

void TEventObject::EditStateChanged(const QVariantMap &state)
{
    emit editStateChanged(state);
}
