#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

// A station of its own for metadata framing: serves an MP3 in a loop at its
// bit rate, and to a listener that asks for in-band metadata puts a block
// after every metaint bytes of sound, as Icecast does: the title when it has
// changed, else an empty block (or, with repeatTitle, the title every time).
class IcyServer : public QObject
{
public:
    // At the default 16000 bytes per second this is about 4.1 seconds of sound ahead of the clock.
    static constexpr qint64 kBurstBytes = 64 * 1024;

    // Sound for it: a 440 Hz tone of the given length as 128 kbit/s MP3
    // (silence with a volume of 0).
    static QByteArray makeTone(int seconds, double volume = 1.0)
    {
        QProcess ffmpeg;
        // No Xing header and no ID3 tag are written, so the output can be repeated from its first
        // byte without such data turning up in mid-stream.
        ffmpeg.start(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"),
             QStringLiteral("-loglevel"),
             QStringLiteral("error"),
             QStringLiteral("-f"),
             QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:duration=%1:sample_rate=44100").arg(seconds),
             QStringLiteral("-af"),
             QStringLiteral("volume=%1").arg(volume),
             QStringLiteral("-ac"),
             QStringLiteral("2"),
             QStringLiteral("-c:a"),
             QStringLiteral("libmp3lame"),
             QStringLiteral("-b:a"),
             QStringLiteral("128k"),
             QStringLiteral("-write_xing"),
             QStringLiteral("0"),
             QStringLiteral("-id3v2_version"),
             QStringLiteral("0"),
             QStringLiteral("-f"),
             QStringLiteral("mp3"),
             QStringLiteral("-")});
        // Blocks for up to a minute. A failure gives empty sound, which listen() then refuses.
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return {};
        return ffmpeg.readAllStandardOutput();
    }

    // metaint must be at least 1: with 0 the pieces in send() would be empty and its loop would
    // not end.
    IcyServer(QByteArray sound, int metaint, int bytesPerSecond = 16000)
        : m_sound(std::move(sound))
        , m_metaint(metaint)
        , m_rate(bytesPerSecond)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        connect(&m_pace, &QTimer::timeout, this, [this] { sendDue(); });
        m_pace.setTimerType(Qt::PreciseTimer);
        // At 16000 bytes per second each tick of 20 ms makes 320 more bytes due.
        m_pace.start(20);
    }

    bool listen() { return !m_sound.isEmpty() && m_server.listen(QHostAddress::LocalHost); }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/icy.mp3").arg(m_server.serverPort());
    }
    // Goes out in the next block of every listener.
    void setTitle(const QByteArray &title) { m_block = "StreamTitle='" + title + "';"; }
    // A new song: its title goes out in the next block of every listener and
    // its sound, from its start, right after that block.
    void startSong(const QByteArray &title, QByteArray sound)
    {
        setTitle(title);
        m_songSound = std::move(sound);
        ++m_song;
    }
    void setRepeatTitle(bool repeat) { m_repeat = repeat; }
    qint64 bytesSent() const { return m_bytesSent; }
    // Every request is answered 503 and the connection closed, as by a
    // station whose source is away.
    void setRefusing(bool refusing) { m_refusing = refusing; }
    // When each request came, oldest first, in milliseconds of the
    // monotonic clock (QElapsedTimer::msecsSinceReference()).
    const QList<qint64> &requestTimes() const { return m_requestTimes; }
    // Listeners that are being sent sound now.
    qsizetype listening() const
    {
        return std::count_if(m_listeners.begin(), m_listeners.end(), [](const Listener &listener) {
            return listener.started && listener.socket &&
                   listener.socket->state() == QAbstractSocket::ConnectedState;
        });
    }

private:
    struct Listener
    {
        QPointer<QTcpSocket> socket;
        bool metadata = false;
        bool started = false;
        QElapsedTimer clock;
        qint64 soundSent = 0;
        qsizetype position = 0;
        // Sound bytes since the last block; carried from one send() to the next, as a send may end
        // anywhere in the interval.
        int sinceBlock = 0;
        QByteArray lastBlock;
        int song = 0;
    };

    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            Listener listener;
            listener.socket = socket;
            // Joining with the current number starts the listener in the current song, with no
            // switch at its first block.
            listener.song = m_song;
            m_listeners.append(listener);
            connect(socket, &QTcpSocket::readyRead, this, [this] { sendDue(); });
        }
    }

    void start(Listener &listener)
    {
        const QByteArray request = listener.socket->peek(8192);
        if (!request.contains("\r\n\r\n"))
            return;
        listener.socket->readAll();
        QElapsedTimer now;
        now.start();
        m_requestTimes.append(now.msecsSinceReference());
        if (m_refusing) {
            listener.socket->write("HTTP/1.0 503 Service Unavailable\r\n\r\n");
            listener.socket->disconnectFromHost();
            return;
        }
        listener.metadata = request.toLower().contains("\r\nicy-metadata: 1");
        QByteArray header = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n";
        if (listener.metadata)
            header += "icy-metaint: " + QByteArray::number(m_metaint) + "\r\n";
        listener.socket->write(header + "\r\n");
        listener.started = true;
        listener.clock.start();
    }

    void sendDue()
    {
        for (Listener &listener : m_listeners) {
            if (!listener.socket || listener.socket->state() != QAbstractSocket::ConnectedState)
                continue;
            if (!listener.started)
                start(listener);
            if (!listener.started)
                continue;
            // A burst on connect, as Icecast's default, then real time.
            const qint64 due = kBurstBytes + listener.clock.elapsed() * m_rate / 1000;
            // Counts sound alone; blocks come on top and do not slow the sound down. One second
            // after the start, 65536 + 16000 = 81536 bytes are due in total.
            const qint64 bytes = due - listener.soundSent;
            if (bytes > 0)
                send(listener, bytes);
        }
        m_listeners.removeIf([](const Listener &listener) { return !listener.socket; });
    }

    void send(Listener &listener, qint64 bytes)
    {
        QByteArray out;
        out.reserve(listener.metadata ? bytes * 2 + 4096 : bytes);
        qint64 left = bytes;
        while (left > 0) {
            // Chosen anew in each round, since a block further down may have moved the listener to
            // another song.
            const QByteArray &sound = listener.song > 0 ? m_songSound : m_sound;
            // A piece ends at the first of three limits: the bytes due, the end of the sound, the
            // next block.
            qint64 piece = std::min<qint64>(left, sound.size() - listener.position);
            if (listener.metadata)
                piece = std::min<qint64>(piece, m_metaint - listener.sinceBlock);
            out.append(sound.constData() + listener.position, piece);
            listener.position = (listener.position + piece) % sound.size();
            left -= piece;
            if (!listener.metadata)
                continue;
            listener.sinceBlock += int(piece);
            if (listener.sinceBlock < m_metaint)
                continue;
            listener.sinceBlock = 0;
            appendBlock(listener, out);
            // Only after the block is written, so that the old sound ends before the new title and
            // the new sound starts after it.
            if (listener.song != m_song) {
                listener.song = m_song;
                listener.position = 0;
            }
        }
        listener.soundSent += bytes;
        // Includes the blocks, unlike soundSent, but not the HTTP header.
        m_bytesSent += out.size();
        listener.socket->write(out);
    }

    void appendBlock(Listener &listener, QByteArray &out)
    {
        // A lone zero byte is a block of no units. lastBlock starts empty, so a new listener gets
        // the current title in its first block.
        if (m_block.isEmpty() || (!m_repeat && m_block == listener.lastBlock)) {
            out.append('\0');
            return;
        }
        listener.lastBlock = m_block;
        // A block text of 39 bytes takes 3 units: one length byte, the text and 9 zeros. The text
        // must stay within 255 units, 4080 bytes, to fit the length byte.
        const int units = int((m_block.size() + 15) / 16);
        out.append(char(units));
        out.append(m_block);
        out.append(QByteArray(units * 16 - m_block.size(), '\0'));
    }

    QByteArray m_sound;
    QByteArray m_songSound;
    int m_song = 0;
    int m_metaint;
    int m_rate;
    bool m_repeat = false;
    bool m_refusing = false;
    QList<qint64> m_requestTimes;
    QByteArray m_block;
    QTcpServer m_server;
    QTimer m_pace;
    QList<Listener> m_listeners;
    qint64 m_bytesSent = 0;
};
