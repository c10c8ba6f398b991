#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// What the chat page's bridge script may tell the program, over the web
// channel in the program's own script world; the room's own scripts cannot
// reach it.
class ChatBridge : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The mouse entered an element of the top document (trusted events
    // only): its tag name and its raw "href" attribute, null when it has
    // none.
    Q_INVOKABLE void reportHover(const QString &tagName, const QVariant &href);
    // The document's edit state may have changed.
    Q_INVOKABLE void reportEditState(const QVariantMap &state);

signals:
    void hovered(const QString &tagName, const QVariant &href);
    void editStateChanged(const QVariantMap &state);
};
