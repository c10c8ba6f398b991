#pragma once

#include "platform/audio/channelfailure.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avio.h>
}

class TlsSession;

// One HTTP or HTTPS response body, read over libavformat's tcp protocol
// (with TlsSession for https): asks for in-band metadata (Icy-MetaData),
// follows redirects (never from https to http) and reads chunked bodies.
// The proxy comes from the environment (ProxySettings): plain http asks it
// with the whole URL, https tunnels through it with CONNECT.  The metadata
// framing stays in the body; the caller takes it out (metadataInterval()).
// Blocking; every wait ends when the interrupt callback says so.
class HttpStream
{
public:
    static constexpr int kMaxRedirects = 8;
    using Clock = std::chrono::steady_clock;
    // Runs before the body is read from the connection again after a read
    // that took all there was, given when that read was; false ends the read
    // as the interrupt callback would.
    using Pace = std::function<bool(Clock::time_point lastRead)>;

    explicit HttpStream(AVIOInterruptCB interrupt);
    ~HttpStream();
    HttpStream(const HttpStream &) = delete;
    HttpStream &operator=(const HttpStream &) = delete;

    static bool isWebAddress(const QUrl &url);

    // Connects and reads the response header; true for a 2xx answer, after
    // any redirects.
    bool open(const QByteArray &url);
    // >0 bytes of the body, 0 at its end, <0 an AVERROR.
    int read(uint8_t *data, int size);
    void close();
    // From now on read() lets pace() wait before it reads a connection that
    // it found empty last time, so that what arrives meanwhile comes in one
    // read; empty: read() waits only for the connection.
    void setPace(Pace pace) { m_pace = std::move(pace); }

    // Where the body came from, after redirects.
    const QUrl &location() const { return m_location; }
    const QByteArray &contentType() const { return m_contentType; }
    // Bytes of sound between metadata blocks (icy-metaint); 0 when none.
    int metadataInterval() const { return m_metadataInterval; }
    // Why open() or the last read() failed; empty when nothing did.  A read
    // that the interrupt callback ended leaves it as it was: the caller knows
    // why it asked.
    const ChannelFailure &failure() const { return m_failure; }

private:
    enum class Answer { Body, Redirect, Failed };
    // Who is at the other end while a header is awaited.
    enum class Peer { Server, Proxy };

    Answer request(const QUrl &url);
    bool openConnection(const QUrl &url);
    bool connectTo(const QUrl &endpoint, Peer peer);
    bool openTunnel(const QUrl &url);
    bool sendRequest(const QUrl &url);
    bool send(const QByteArray &text);
    QByteArray proxyAuthorization() const;
    bool readHeader(QByteArray &header, Peer peer);
    Answer takeHeader(const QByteArray &header);
    int receive(uint8_t *data, int size);
    int readFromConnection(uint8_t *data, int size);
    int fill();
    bool readLine(QByteArray &line);
    bool nextChunk();
    void fail(const QString &reason, const QString &detail);
    int failReading(int error);

    AVIOInterruptCB m_interrupt;
    // The connection to the server, or to the proxy on the way to it.
    AVIOContext *m_io = nullptr;
    // TLS over m_io, for https.
    std::unique_ptr<TlsSession> m_tls;
    // The proxy of the current request, if any.
    std::optional<QUrl> m_proxy;
    // Bytes read from the connection and not yet handed out.
    QByteArray m_buffer;
    qsizetype m_bufferPos = 0;

    QUrl m_location;
    QUrl m_redirect;
    QByteArray m_contentType;
    int m_metadataInterval = 0;
    qint64 m_contentLeft = -1;
    bool m_chunked = false;
    qint64 m_chunkLeft = 0;
    bool m_chunkStarted = false;
    bool m_lastChunk = false;
    // The last error of the connection while reading, for the chunk framing.
    int m_readError = 0;
    Pace m_pace;
    // The last read of the body took all the connection had, at that time.
    bool m_drained = false;
    Clock::time_point m_lastRead;
    ChannelFailure m_failure;
};
