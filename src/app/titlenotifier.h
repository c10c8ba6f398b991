#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

class QDBusPendingCallWatcher;
class QWidget;
class RegistryStore;
struct RegistryValue;
class StreamPlayer;

// Tells the desktop of a new title while the listener looks at another
// window: one desktop notification (org.freedesktop.Notifications) that each
// new title replaces.  Without a notification server nothing is shown and
// nothing is said.
class TitleNotifier : public QObject
{
    Q_OBJECT
public:
    // The user value that switches the notifications off (REG_DWORD 0) in
    // the settings key.
    static constexpr const char *kSettingName = "Title Notifications";
    static constexpr int kTimeout = 5000;

    TitleNotifier(StreamPlayer &player, QWidget *window, QObject *parent = nullptr);

    // On unless the settings hold the value as REG_DWORD 0.
    static bool isEnabledIn(const RegistryStore &store);
    // The value that the settings keep for a switch.
    static RegistryValue settingValue(bool enabled);

    // Off also drops a title that waits for the server's answer.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // The bus the notification server is reached on; none until set.
    void setConnection(const QDBusConnection &connection) { m_connection = connection; }

private:
    void titleChanged(const QString &title);
    void send(const QString &summary);
    void replied(QDBusPendingCallWatcher *call);

    StreamPlayer &m_player;
    QPointer<QWidget> m_window;
    QDBusConnection m_connection;
    bool m_enabled = true;
    // The server's id of our notification, which the next one replaces.
    uint m_notificationId = 0;
    bool m_waiting = false;
    // A title that came while the server had not yet answered: it goes out
    // with the id that answer brings, so notifications never pile up.
    QString m_next;
};
