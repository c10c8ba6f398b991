/*
 * Mirrors the stream player on the session bus. The constructor attaches the adaptors and follows
 * the player's signals; registerOn() then exports them, and later changes go out as
 * PropertiesChanged. Status and metadata are kept current even while unregistered, and a non-empty
 * m_serviceName marks the registration that sending and unregistering depend on.
 */
#include "app/mprisservice.h"

#include "app/mprisplayeradaptor.h"
#include "app/mprisrootadaptor.h"
#include "app/programicon.h"
#include "player/streamplayer.h"
#include "player/transport.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <algorithm>
#include <cmath>

namespace {

const QString kArtistSeparator = QStringLiteral(" - ");
// Track ids live under the program's own name: MPRIS keeps /org/mpris to
// itself.
const QString kTrackPath = QStringLiteral("/example/sorvane/Player/Track/%1");

} // namespace

MprisService::MprisService(StreamPlayer &player, Transport &transport, const QString &streamUrl,
                           QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_transport(transport)
    , m_streamUrl(streamUrl)
    , m_artUrl(ProgramIcon::fileUrl())
    , m_connection(QString())
{
    // ExportAdaptors exports the adaptors that are children of the registered object, so both must
    // be attached before registerOn().
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    m_playbackStatus = playbackStatus();
    updateMetadata(m_player.title());

    connect(&m_player, &StreamPlayer::phaseChanged, this, [this] {
        // All phases but Stopped read as Playing, so a move between two of those sends nothing.
        const QString status = playbackStatus();
        if (status == m_playbackStatus)
            return;
        m_playbackStatus = status;
        propertyChanged("PlaybackStatus", status);
    });
    connect(&m_player, &StreamPlayer::titleChanged, this, [this](const QString &title) {
        // Each non-empty title gets a new track id, so even a repeated title is announced; only an
        // empty title after an empty one stays silent.
        const QVariantMap before = m_metadata;
        updateMetadata(title);
        if (m_metadata != before)
            propertyChanged("Metadata", m_metadata);
    });
    connect(&m_player, &StreamPlayer::volumeChanged, this,
            [this] { propertyChanged("Volume", volume()); });
}

MprisService::~MprisService()
{
    unregister();
}

bool MprisService::registerOn(const QDBusConnection &connection)
{
    // Must come before m_connection is replaced, since the old name and object are removed through
    // the old connection.
    unregister();
    if (!connection.isConnected())
        return false;
    m_connection = connection;
    // The object first, so a client that sees the name finds it there.
    if (!m_connection.registerObject(QString::fromLatin1(kObjectPath), this,
                                     QDBusConnection::ExportAdaptors))
        return false;
    QString name = QString::fromLatin1(kServiceName);
    if (!m_connection.registerService(name)) {
        // With process id 4242 the name becomes org.mpris.MediaPlayer2.sorvane.instance4242.
        name += QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        if (!m_connection.registerService(name)) {
            // unregister() would return early here, as m_serviceName is still empty, so the object
            // is taken back directly.
            m_connection.unregisterObject(QString::fromLatin1(kObjectPath));
            return false;
        }
    }
    // Set only when object and name are both on the bus; until then propertyChanged() sends
    // nothing.
    m_serviceName = name;
    return true;
}

void MprisService::unregister()
{
    if (m_serviceName.isEmpty())
        return;
    // The reverse of registering: the name goes first, so it is not left pointing at a missing
    // object.
    m_connection.unregisterService(m_serviceName);
    m_connection.unregisterObject(QString::fromLatin1(kObjectPath));
    m_serviceName.clear();
}

QString MprisService::identity() const
{
    return QStringLiteral("Sorvane Player");
}

QString MprisService::desktopEntry() const
{
    return QString::fromLatin1(ProgramIcon::kDesktopId);
}

QString MprisService::playbackStatus() const
{
    // Connecting and retrying are playing to the listener: Stop is what
    // ends them, as the window's buttons show.
    return m_player.phase() == StreamPlayer::Phase::Stopped ? QStringLiteral("Stopped")
                                                            : QStringLiteral("Playing");
}

// 0.3f widens to about 0.30000001; times 1e6 it rounds to 300000, which divides back to 0.3.
double MprisService::volume() const
{
    // The float's own digits, not its binary expansion: 0.3f reads 0.3.
    return std::round(double(m_player.volume()) * 1e6) / 1e6;
}

void MprisService::requestVolume(double volume)
{
    // std::clamp would let NaN through, because each comparison with it is false.
    if (std::isnan(volume))
        return;
    m_transport.requestVolume(float(std::clamp(volume, 0.0, 1.0)));
}

void MprisService::requestPlay()
{
    m_transport.play();
}

void MprisService::requestStop()
{
    m_transport.stop();
}

void MprisService::requestPlayPause()
{
    m_transport.playPause();
}

QString MprisService::plainTitle(const QString &playerTitle)
{
    // The length check keeps a lone quote from counting as both the opening and the closing one. A
    // bare pair of quotes becomes empty, which counts as no title.
    if (playerTitle.size() >= 2 && playerTitle.startsWith(QLatin1Char('"')) &&
        playerTitle.endsWith(QLatin1Char('"')))
        return playerTitle.mid(1, playerTitle.size() - 2);
    return playerTitle;
}

QVariantMap MprisService::metadataFor(const QString &playerTitle, const QString &streamUrl,
                                      const QString &trackId, const QUrl &artUrl)
{
    const QString text = plainTitle(playerTitle);
    if (text.isEmpty())
        return {};
    QVariantMap metadata;
    metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId)));
    // The first separator decides: "A - B - C" gives artist "A" and title "B - C". Text that
    // starts with the separator stays whole as the title, as the artist would be empty.
    const qsizetype separator = text.indexOf(kArtistSeparator);
    if (separator > 0) {
        // MPRIS defines the artist as a list of strings, even for one name.
        metadata.insert(QStringLiteral("xesam:artist"), QStringList{text.left(separator)});
        metadata.insert(QStringLiteral("xesam:title"),
                        text.mid(separator + kArtistSeparator.size()));
    } else {
        metadata.insert(QStringLiteral("xesam:title"), text);
    }
    metadata.insert(QStringLiteral("xesam:url"), streamUrl);
    if (artUrl.isValid())
        metadata.insert(QStringLiteral("mpris:artUrl"), artUrl.toString());
    return metadata;
}

void MprisService::updateMetadata(const QString &playerTitle)
{
    // An empty title leaves the track number alone; the first real title gets track 1.
    if (plainTitle(playerTitle).isEmpty()) {
        m_metadata.clear();
        return;
    }
    m_metadata = metadataFor(playerTitle, m_streamUrl, kTrackPath.arg(++m_trackNumber), m_artUrl);
}

void MprisService::propertyChanged(const char *name, const QVariant &value)
{
    if (m_serviceName.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The signal carries the interface, the changed values and the names of invalidated
    // properties; the last is empty because the new value is sent along.
    signal << QString::fromLatin1(kPlayerInterface)
           << QVariantMap{{QString::fromLatin1(name), value}} << QStringList();
    m_connection.send(signal);
}
