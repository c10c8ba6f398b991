#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class StreamPlayer;
class Transport;

// The player on the session bus as an MPRIS2 media player, so desktop
// panels, lock screens and media keys outside the window can show and drive
// it.  It reads what it reports from the stream player and pushes every
// change out as PropertiesChanged the moment the player reports it; what a
// client asks for goes to the transport, under the rules of the window's
// buttons and shortcuts, with or without a window.
class MprisService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kServiceName = "org.mpris.MediaPlayer2.sorvane";
    static constexpr const char *kObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char *kRootInterface = "org.mpris.MediaPlayer2";
    static constexpr const char *kPlayerInterface = "org.mpris.MediaPlayer2.Player";

    // The player and its transport must outlive the service.
    MprisService(StreamPlayer &player, Transport &transport, const QString &streamUrl,
                 QObject *parent = nullptr);
    ~MprisService() override;

    // Puts the object and the bus name on the bus; false, quietly, when
    // there is no bus.  Should the name be taken (a second window started
    // at the same moment), this one takes the per-process name MPRIS
    // provides for such instances.
    bool registerOn(const QDBusConnection &connection);
    void unregister();
    bool isRegistered() const { return !m_serviceName.isEmpty(); }
    QString serviceName() const { return m_serviceName; }

    // What the adaptors answer.
    QString identity() const;
    QString desktopEntry() const;
    QString playbackStatus() const;
    QVariantMap metadata() const { return m_metadata; }
    double volume() const;
    // A client's volume, clamped to 0 .. 1.
    void requestVolume(double volume);
    void requestPlay();
    void requestStop();
    void requestPlayPause();

    // The metadata of one title as the player shows it ("\"Artist -
    // Title\"", or a name without quotes such as "Untitled"); empty for no
    // title.
    static QVariantMap metadataFor(const QString &playerTitle, const QString &streamUrl,
                                   const QString &trackId, const QUrl &artUrl);
    // The title without the quotes the window shows it in.
    static QString plainTitle(const QString &playerTitle);

signals:
    void raiseRequested();
    void quitRequested();

private:
    void updateMetadata(const QString &playerTitle);
    void propertyChanged(const char *name, const QVariant &value);

    StreamPlayer &m_player;
    Transport &m_transport;
    QString m_streamUrl;
    QUrl m_artUrl;
    QVariantMap m_metadata;
    QString m_playbackStatus;
    quint64 m_trackNumber = 0;
    QDBusConnection m_connection;
    QString m_serviceName;
};
