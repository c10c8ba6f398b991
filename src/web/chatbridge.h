#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// The element a document event was dispatched to, as the bridge script saw
// it: its tag name and its raw "href" attribute (null when it has none).
struct HtmlElement
{
    QString tagName;
    QVariant href;
};

// The listener handed to the chat document.  The script in the program's
// own script world calls Invoke over the web channel for every trusted
// mouse-over of the document; the page's own scripts cannot reach it.
class TEventObject : public QObject
{
    Q_OBJECT
public:
    static constexpr int kOk = 0;
    static constexpr int kNotImplemented = int(0x80004001u);

    explicit TEventObject(std::function<void()> onInvoke, QObject *parent = nullptr);

    // dispid 0 runs the callback; any other member is not implemented.
    Q_INVOKABLE int Invoke(int dispid, const QString &tagName, const QVariant &href);

    // The element of the event being dispatched, valid while the callback
    // runs.
    const HtmlElement &srcElement() const { return m_srcElement; }

    // The edit state of the document, reported whenever it may have changed.
    Q_INVOKABLE void EditStateChanged(const QVariantMap &state);

signals:
    void editStateChanged(const QVariantMap &state);

private:
    std::function<void()> FOnInvoke;
    HtmlElement m_srcElement;
};
