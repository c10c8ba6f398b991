#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>
#include <utility>

// A station of its own for chained Ogg: serves one body made of complete Ogg
// files one after another, each page when its sound is due (after a burst,
// as Icecast gives), and counts the connections it was asked for.
class OggChainServer : public QObject
{
public:
    static constexpr double kDefaultBurstSeconds = 2.0;

    // One track: a tone as an Ogg file of the given codec, rate, channels
    // and comments (name=value pairs); silence with a volume of 0.
    static QByteArray makeTrack(const QString &codec, int frequency, int rate, int channels,
                                double seconds, const QStringList &comments, double volume = 1.0)
    {
        QStringList arguments{
            QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                .arg(frequency)
                .arg(rate)
                .arg(seconds),
            QStringLiteral("-af"), QStringLiteral("volume=%1").arg(volume), QStringLiteral("-ac"),
            QString::number(channels), QStringLiteral("-c:a"), codec,
            // No comments but the ones asked for.
            QStringLiteral("-fflags"), QStringLiteral("+bitexact"), QStringLiteral("-map_metadata"),
            QStringLiteral("-1")};
        for (const QString &comment : comments)
            arguments << QStringLiteral("-metadata") << comment;
        arguments << QStringLiteral("-f") << QStringLiteral("ogg") << QStringLiteral("-");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return {};
        return ffmpeg.readAllStandardOutput();
    }

    // A track of makeTrack() with its comment packet made anew: the codec's
    // own mark, then the vendor, the count and the fields (NAME=value) as
    // the comment structure has them, however many and however long.  Its
    // header packets are laid out again, each from a fresh page, and its
    // sound pages follow, numbered on.
    static QByteArray withComments(const QByteArray &track, const QList<QByteArray> &fields,
                                   const QByteArray &vendor = "Lavf")
    {
        const QList<QByteArray> pages = pagesOf(track);
        if (pages.isEmpty())
            return {};
        const auto *first = reinterpret_cast<const uchar *>(pages.first().constData());
        const quint32 serial = le32(first + 14);
        const QByteArray mark = pages.first().mid(27 + first[26], 8);
        // The header packets after the first: those on pages before the
        // first with a granule position.
        QList<QByteArray> headers;
        QByteArray packet;
        qsizetype sound = 1;
        for (; sound < pages.size() && granuleOf(pages[sound]) <= 0; ++sound) {
            const auto *page = reinterpret_cast<const uchar *>(pages[sound].constData());
            qsizetype at = 27 + page[26];
            for (int i = 0; i < page[26]; ++i) {
                packet.append(pages[sound].constData() + at, page[27 + i]);
                at += page[27 + i];
                if (page[27 + i] < 255)
                    headers.append(std::exchange(packet, QByteArray()));
            }
        }
        if (headers.isEmpty())
            return {};
        QByteArray comments =
            le32Bytes(quint32(vendor.size())) + vendor + le32Bytes(quint32(fields.size()));
        for (const QByteArray &field : fields)
            comments += le32Bytes(quint32(field.size())) + field;
        if (mark.startsWith("\x01vorbis"))
            headers.first() = QByteArray("\x03vorbis", 7) + comments + '\x01';
        else if (mark.startsWith("OpusHead"))
            headers.first() = "OpusTags" + comments;
        else if (mark.startsWith("\x7f"
                                 "FLAC"))
            headers.first() = headers.first().left(1) +
                              QByteArray::fromHex(
                                  QByteArray::number(comments.size(), 16).rightJustified(6, '0')) +
                              comments;
        else
            headers.first() = comments;

        QByteArray out = pages.first();
        quint32 sequence = 1;
        for (const QByteArray &header : std::as_const(headers)) {
            QByteArray lacing(header.size() / 255, char(255));
            lacing.append(char(header.size() % 255));
            qsizetype at = 0;
            for (qsizetype from = 0; from < lacing.size(); from += 255) {
                const QByteArray pieceLacing = lacing.mid(from, 255);
                qsizetype bytes = 0;
                for (const char value : pieceLacing)
                    bytes += uchar(value);
                const bool ends = uchar(pieceLacing.back()) < 255;
                out += page(from > 0 ? 0x01 : 0x00, ends ? 0 : -1, serial, sequence++, pieceLacing,
                            header.mid(at, bytes));
                at += bytes;
            }
        }
        for (qsizetype i = sound; i < pages.size(); ++i) {
            QByteArray again = pages[i];
            auto *p = reinterpret_cast<uchar *>(again.data());
            for (int b = 0; b < 4; ++b)
                p[18 + b] = uchar(sequence >> (8 * b));
            ++sequence;
            setChecksum(again);
            out += again;
        }
        return out;
    }

    // The pages of an Ogg file, each whole.
    static QList<QByteArray> pagesOf(const QByteArray &file)
    {
        QList<QByteArray> pages;
        const auto *data = reinterpret_cast<const uchar *>(file.constData());
        qsizetype at = 0;
        while (at + 27 <= file.size() && std::memcmp(data + at, "OggS", 4) == 0) {
            const int segments = data[at + 26];
            qsizetype length = 27 + segments;
            for (int i = 0; at + 27 + i < file.size() && i < segments; ++i)
                length += data[at + 27 + i];
            if (at + length > file.size())
                break;
            pages.append(file.mid(at, length));
            at += length;
        }
        return pages;
    }
    static qint64 granuleOf(const QByteArray &page)
    {
        qint64 granule = 0;
        std::memcpy(&granule, page.constData() + 6, 8);
        return granule;
    }
    // A page of these fields, with its checksum: CRC-32 of the polynomial
    // 0x04c11db7, unreflected, over the page with the field as zeros.
    static QByteArray page(uchar flags, qint64 granule, quint32 serial, quint32 sequence,
                           const QByteArray &lacing, const QByteArray &body)
    {
        QByteArray out("OggS\0", 5);
        out += char(flags);
        out.append(reinterpret_cast<const char *>(&granule), 8);
        out += le32Bytes(serial) + le32Bytes(sequence) + QByteArray(4, '\0');
        out += char(lacing.size()) + lacing + body;
        setChecksum(out);
        return out;
    }
    static void setChecksum(QByteArray &page)
    {
        std::memset(page.data() + 22, 0, 4);
        quint32 crc = 0;
        for (const char byte : std::as_const(page)) {
            crc ^= quint32(uchar(byte)) << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        for (int b = 0; b < 4; ++b)
            page[22 + b] = char(uchar(crc >> (8 * b)));
    }

    explicit OggChainServer(QByteArray body, QByteArray contentType = "application/ogg",
                            double burstSeconds = kDefaultBurstSeconds)
        : m_body(std::move(body))
        , m_contentType(std::move(contentType))
        , m_burstSeconds(burstSeconds)
    {
        schedulePages();
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        connect(&m_pace, &QTimer::timeout, this, [this] { sendDue(); });
        m_pace.setTimerType(Qt::PreciseTimer);
        m_pace.start(20);
    }

    bool listen() { return !m_pages.isEmpty() && m_server.listen(QHostAddress::LocalHost); }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/chain.ogg").arg(m_server.serverPort());
    }
    // Connections asked for so far.
    int connections() const { return m_connections; }
    // Seconds of sound in the whole body.
    double duration() const { return m_pages.isEmpty() ? 0.0 : m_pages.last().due; }
    // Every page has gone out to every listener.
    bool finished() const { return m_finished; }
    // Bytes of the body written to listeners so far.
    qint64 bytesSent() const { return m_bytesSent; }
    // Where in the sound each track begins, in seconds.
    const QList<double> &trackStarts() const { return m_trackStarts; }

private:
    struct Page
    {
        qsizetype offset;
        qsizetype length;
        double due;
    };
    struct Listener
    {
        QPointer<QTcpSocket> socket;
        bool started = false;
        QElapsedTimer clock;
        qsizetype next = 0;
    };

    static quint32 le32(const uchar *p)
    {
        return p[0] | p[1] << 8 | p[2] << 16 | quint32(p[3]) << 24;
    }
    static QByteArray le32Bytes(quint32 value)
    {
        QByteArray bytes(4, Qt::Uninitialized);
        for (int b = 0; b < 4; ++b)
            bytes[b] = char(uchar(value >> (8 * b)));
        return bytes;
    }

    // When each page's sound is due: its granule position over the rate of
    // its track, counted on from where the track before ended.
    void schedulePages()
    {
        const auto *data = reinterpret_cast<const uchar *>(m_body.constData());
        double trackStart = 0, trackEnd = 0, rate = 48000;
        qsizetype at = 0;
        while (at + 27 <= m_body.size() && std::memcmp(data + at, "OggS", 4) == 0) {
            const int segments = data[at + 26];
            qsizetype length = 27 + segments;
            for (int i = 0; i < segments; ++i)
                length += data[at + 27 + i];
            if (at + length > m_body.size())
                break;
            const uchar *packet = data + at + 27 + segments;
            if (data[at + 5] & 0x02) {
                trackStart = trackEnd;
                m_trackStarts.append(trackStart);
                // Vorbis names its rate; Opus counts at 48 kHz whatever it is.
                rate = std::memcmp(packet, "\x01vorbis", 7) == 0 ? le32(packet + 12) : 48000;
            }
            qint64 granule = 0;
            std::memcpy(&granule, data + at + 6, 8);
            if (granule > 0)
                trackEnd = trackStart + double(granule) / rate;
            m_pages.append({at, length, granule > 0 ? trackEnd : trackStart});
            at += length;
        }
    }

    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            ++m_connections;
            Listener listener;
            listener.socket = socket;
            m_listeners.append(listener);
            connect(socket, &QTcpSocket::readyRead, this, [this] { sendDue(); });
        }
    }

    void sendDue()
    {
        for (Listener &listener : m_listeners) {
            if (!listener.socket || listener.socket->state() != QAbstractSocket::ConnectedState)
                continue;
            if (!listener.started) {
                if (!listener.socket->peek(8192).contains("\r\n\r\n"))
                    continue;
                listener.socket->readAll();
                listener.socket->write("HTTP/1.0 200 OK\r\nContent-Type: " + m_contentType +
                                       "\r\n\r\n");
                listener.started = true;
                listener.clock.start();
            }
            const double now = listener.clock.elapsed() / 1000.0 + m_burstSeconds;
            QByteArray out;
            while (listener.next < m_pages.size() && m_pages[listener.next].due <= now) {
                const Page &page = m_pages[listener.next++];
                out.append(m_body.constData() + page.offset, page.length);
            }
            if (!out.isEmpty()) {
                listener.socket->write(out);
                m_bytesSent += out.size();
            }
            if (listener.next == m_pages.size() && listener.socket->bytesToWrite() == 0) {
                listener.socket->disconnectFromHost();
                m_finished = true;
            }
        }
        m_listeners.removeIf([](const Listener &listener) { return !listener.socket; });
    }

    QByteArray m_body;
    QByteArray m_contentType;
    double m_burstSeconds;
    QList<Page> m_pages;
    QList<double> m_trackStarts;
    QTcpServer m_server;
    QTimer m_pace;
    QList<Listener> m_listeners;
    int m_connections = 0;
    qint64 m_bytesSent = 0;
    bool m_finished = false;
};
