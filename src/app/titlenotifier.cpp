/*
 * Turns the player's title changes into desktop notifications, one D-Bus call at a time. A title
 * that passes the checks in titleChanged() goes to send(), which starts an asynchronous Notify
 * call; replied() then keeps the id the server gave and sends the title that came in the meantime.
 * m_waiting covers the span between call and answer, and m_next holds at most one title for its
 * end.
 */
#include "app/titlenotifier.h"

#include "app/mprisservice.h"
#include "app/programicon.h"
#include "platform/registrystore.h"
#include "player/streamplayer.h"
#include "ui/settings.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QWidget>

TitleNotifier::TitleNotifier(StreamPlayer &player, QWidget *window, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_window(window)
    , m_connection(QString())
{
    connect(&m_player, &StreamPlayer::titleChanged, this, &TitleNotifier::titleChanged);
}

bool TitleNotifier::isEnabledIn(const RegistryStore &store)
{
    const auto value =
        store.value(QString::fromLatin1(Settings::kKey), QString::fromLatin1(kSettingName));
    return !(value && value->type == RegistryType::DWord && value->dword == 0);
}

RegistryValue TitleNotifier::settingValue(bool enabled)
{
    return RegistryValue::fromDWord(enabled ? 1 : 0);
}

void TitleNotifier::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        m_next.clear();
}

void TitleNotifier::titleChanged(const QString &title)
{
    // Only a title the stream names is news; "Untitled" and the empty
    // title of a stopped player are not.
    if (!m_enabled || !title.startsWith(QLatin1Char('"')))
        return;
    if (m_window && m_window->isActiveWindow())
        return;
    // The constructor gives m_connection an empty name, which stands for no bus, so titles are
    // dropped here until setConnection() has supplied one.
    if (!m_connection.isConnected())
        return;
    const QString summary = MprisService::plainTitle(title);
    if (m_waiting) {
        // A later title overwrites an earlier one: with A under way, B and then C arriving, only C
        // is sent after A's answer.
        m_next = summary;
        return;
    }
    send(summary);
}

void TitleNotifier::send(const QString &summary)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QString::fromLatin1(ProgramIcon::kDesktopId)}};
    // Notify reads its arguments by position: program, id to replace, icon, summary, body,
    // actions, hints, timeout in milliseconds. The id 0 of the first call asks for a new
    // notification.
    call << QStringLiteral("Sorvane Player") << m_notificationId
         << ProgramIcon::fileUrl().toString() << summary << QStringLiteral("Sorvane Player")
         << QStringList() << hints << kTimeout;
    m_waiting = true;
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &TitleNotifier::replied);
}

void TitleNotifier::replied(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    // Cleared before the send() below, which sets it again for its own call; the other way round,
    // a second call could start while that one is under way.
    m_waiting = false;
    const QDBusPendingReply<uint> reply = *call;
    // No server, or one that failed: the title is in the window anyway.
    if (!reply.isError())
        m_notificationId = reply.value();
    if (!m_next.isEmpty()) {
        const QString summary = m_next;
        m_next.clear();
        send(summary);
    }
}
