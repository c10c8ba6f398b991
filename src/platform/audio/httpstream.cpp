/*
 * Fetches an http or https URL and hands out its body as plain bytes. open() follows redirects;
 * for each address request() connects, directly or through an http proxy, adds TLS for https,
 * sends a GET and reads the header. Parsing fills m_buffer in large pieces, so read() first uses
 * up what is left there, then reads from the connection, and removes chunk framing on the way. A
 * failed open() leaves its reason in m_failure; close() ends the TLS session and the connection
 * and may be called repeatedly.
 */
#include "platform/audio/httpstream.h"

#include "platform/audio/tlssession.h"
#include "platform/proxy/proxysettings.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

constexpr int kSocketTimeoutSeconds = 10;
constexpr const char *kUserAgent = "SorvanePlayer/4.1";
// No real header comes near this; a peer that sends more is no server.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// Bounds the short lines between the chunks of a body, which readLine() collects; headers have the
// larger limit above.
constexpr qsizetype kMaxLineBytes = 1024;
constexpr int kReadSize = 16 * 1024;

QByteArray hostPart(const QUrl &url)
{
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // Only an IPv6 address has colons in the host. It gets its brackets back, since a port is
    // appended after another colon.
    return host.contains(':') ? '[' + host + ']' : host;
}

int defaultPort(const QUrl &url)
{
    return url.scheme() == u"https" ? 443 : 80;
}

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// A typo in the address reads differently from an address of another kind.
QString addressProblem(const QUrl &url)
{
    // Called only for what isWebAddress() refused, so a web scheme further down can only mean that
    // the host is missing.
    if (!url.isValid() || url.scheme().isEmpty())
        return QStringLiteral("not a URL");
    if (url.scheme() == u"http" || url.scheme() == u"https")
        return QStringLiteral("no host in the URL");
    return QStringLiteral("not an http or https URL");
}

// libavformat reports a failed name lookup as EIO, which other failures
// give too: only then is the name looked up once more.
QString unreachedHost(const QUrl &endpoint, bool proxy, QString &detail)
{
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray host = endpoint.host(QUrl::FullyEncoded).toLatin1();
    const int looked = getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    // The name resolves, so the lookup was not what failed; detail keeps the address and error
    // text the caller put there.
    if (looked == 0)
        return proxy ? QStringLiteral("the connection to the proxy failed")
                     : QStringLiteral("the connection failed");
    detail = QString::fromLatin1(host) + QStringLiteral(": ") +
             QString::fromLocal8Bit(gai_strerror(looked));
    // These two mean that there is no such name or no address for it. Other results, such as a
    // name server that does not answer, say nothing about whether the name exists.
    if (looked == EAI_NONAME || looked == EAI_NODATA)
        return proxy ? QStringLiteral("proxy host not found") : QStringLiteral("host not found");
    return proxy ? QStringLiteral("the proxy's host name could not be looked up")
                 : QStringLiteral("the host name could not be looked up");
}

// The proxy as the log may show it: never its password.
QString proxyText(const QUrl &proxy)
{
    return proxy.isValid() ? proxy.toDisplayString(QUrl::RemovePassword)
                           : QStringLiteral("an address that is no URL");
}

// Where a header's lines end: the first empty line, after a CRLF or a bare
// LF, whichever comes first.  from is where the search may start again.
qsizetype headerEnd(const QByteArray &buffer, qsizetype from, qsizetype &bodyStart)
{
    // The returned position is the line feed that ends the last header line. In "A\r\n\r\nB" the
    // line feed at 2 is followed by \r\n, so the result is 2 and bodyStart is 5, where B stands.
    // When the empty line is cut off by the end of the buffer, -1 asks for more data.
    for (qsizetype newline = buffer.indexOf('\n', from); newline >= 0;
         newline = buffer.indexOf('\n', newline + 1)) {
        if (newline + 1 < buffer.size() && buffer[newline + 1] == '\n') {
            bodyStart = newline + 2;
            return newline;
        }
        if (newline + 2 < buffer.size() && buffer[newline + 1] == '\r' &&
            buffer[newline + 2] == '\n') {
            bodyStart = newline + 3;
            return newline;
        }
    }
    return -1;
}

// A length that is no number leaves the body's end to the connection's.
qint64 contentLength(const QByteArray &value)
{
    bool numeric = false;
    const qint64 length = value.toLongLong(&numeric);
    return numeric && length >= 0 ? length : -1;
}

// The status line as the listener is to read it: "HTTP 404 Not Found".
QString statusText(const QList<QByteArray> &status)
{
    QByteArray text = "HTTP " + status.value(1);
    const QByteArray phrase = status.mid(2).join(' ').left(64);
    if (!phrase.isEmpty())
        text += ' ' + phrase;
    // The phrase is the server's own text and is shown to the listener: control characters and
    // bytes outside ASCII become question marks.
    for (char &c : text) {
        if (uchar(c) < 0x20 || uchar(c) >= 0x7f)
            c = '?';
    }
    return QString::fromLatin1(text);
}

} // namespace

HttpStream::HttpStream(AVIOInterruptCB interrupt)
    : m_interrupt(interrupt)
{}

HttpStream::~HttpStream()
{
    close();
}

bool HttpStream::isWebAddress(const QUrl &url)
{
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") &&
           !url.host().isEmpty();
}

bool HttpStream::open(const QByteArray &url)
{
    m_failure = {};
    QUrl current = QUrl::fromEncoded(url, QUrl::StrictMode);
    // The first request does not count as a redirect, so up to kMaxRedirects + 1 requests are made
    // before giving up.
    for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
        // Checked again for every address, because a redirect may name another scheme or no host.
        if (!isWebAddress(current)) {
            fail(addressProblem(current),
                 redirects > 0 ? QStringLiteral("redirected to ") + current.toDisplayString()
                               : QString());
            return false;
        }
        switch (request(current)) {
        case Answer::Body:
            m_location = current;
            return true;
        case Answer::Failed:
            // Where it failed, when a redirect led elsewhere.
            if (redirects > 0)
                m_failure.detail += QStringLiteral(", at ") + current.toDisplayString();
            // Closing leaves m_failure alone, so the reason outlives the connection.
            close();
            return false;
        case Answer::Redirect: {
            close();
            // A redirect may be relative: from the path /x/a, the location "b" leads to /x/b on
            // the same host.
            const QUrl next = current.resolved(m_redirect);
            // What was asked for securely is not fetched in the open.
            if (current.scheme() == u"https" && next.scheme() == u"http") {
                fail(QStringLiteral("refused a redirect from https to http"),
                     QStringLiteral("%1 redirected to %2")
                         .arg(current.toDisplayString(), next.toDisplayString()));
                return false;
            }
            current = next;
            break;
        }
        }
    }
    fail(QStringLiteral("too many redirects"), current.toDisplayString());
    return false;
}

void HttpStream::close()
{
    // The session runs over the connection: it goes first.
    m_tls.reset();
    // Accepts a null pointer and sets m_io to null, so closing after a failed connection, or
    // twice, does no harm.
    avio_closep(&m_io);
    m_buffer.clear();
    m_bufferPos = 0;
    m_drained = false;
}

HttpStream::Answer HttpStream::request(const QUrl &url)
{
    // What the previous answer said must not leak into this one: a redirect's Content-Length would
    // otherwise cut off the body that follows it. A length of -1 means unknown; 0 would make
    // read() report the end at once.
    m_contentType.clear();
    m_metadataInterval = 0;
    m_contentLeft = -1;
    m_chunked = m_chunkStarted = m_lastChunk = false;
    m_chunkLeft = 0;
    m_readError = 0;
    // Looked up for each address, since a redirect can change the scheme or host on which the
    // choice depends.
    m_proxy = ProxySettings::fromEnvironment().proxyFor(url);
    QByteArray header;
    // The order matters and each step needs the one before; the first to fail has set m_failure
    // and the rest are skipped.
    if (!openConnection(url) || !sendRequest(url) || !readHeader(header, Peer::Server))
        return Answer::Failed;
    return takeHeader(header);
}

bool HttpStream::openConnection(const QUrl &url)
{
    const bool secure = url.scheme() == u"https";
    if (m_proxy) {
        if (!m_proxy->isValid() || m_proxy->scheme() != u"http" || m_proxy->host().isEmpty()) {
            fail(QStringLiteral("unsupported proxy"),
                 QStringLiteral("%1: only http proxies are supported").arg(proxyText(*m_proxy)));
            return false;
        }
        // For https the tunnel must stand before TLS starts. For plain http there is no tunnel,
        // and sendRequest() words the request for the proxy instead.
        if (!connectTo(*m_proxy, Peer::Proxy) || (secure && !openTunnel(url)))
            return false;
    } else if (!connectTo(url, Peer::Server)) {
        return false;
    }
    if (!secure)
        return true;
    // From here on send() and receive() go through the session. Until now m_tls was null, so that
    // a CONNECT to the proxy went out unencrypted.
    m_tls = std::make_unique<TlsSession>(m_io);
    if (m_tls->handshake(url.host(QUrl::FullyEncoded)))
        return true;
    m_failure = m_tls->failure();
    return false;
}

bool HttpStream::connectTo(const QUrl &endpoint, Peer peer)
{
    const bool proxy = peer == Peer::Proxy;
    // Without a port in the URL the scheme decides: 443 for https, otherwise 80, which also holds
    // for a proxy.
    const QByteArray address = "tcp://" + hostPart(endpoint) + ':' +
                               QByteArray::number(endpoint.port(defaultPort(endpoint)));
    AVDictionary *options = nullptr;
    // The tcp protocol counts its timeout in microseconds: 10 s are passed as 10000000.
    av_dict_set_int(&options, "timeout", int64_t(kSocketTimeoutSeconds) * 1000000, 0);
    av_dict_set(&options, "protocol_whitelist", "tcp", 0);
    const int opened =
        avio_open2(&m_io, address.constData(), AVIO_FLAG_READ_WRITE, &m_interrupt, &options);
    // avio_open2() leaves the options it did not use in the dictionary, which stays the caller's
    // to free on success and failure alike.
    av_dict_free(&options);
    if (opened >= 0 && m_io)
        return true;
    QString detail = QString::fromLatin1(address) + QStringLiteral(": ") + errorText(opened);
    QString reason;
    switch (opened) {
    case AVERROR(ECONNREFUSED):
        reason = proxy ? QStringLiteral("the proxy refused the connection")
                       : QStringLiteral("connection refused");
        break;
    case AVERROR(EIO):
        reason = unreachedHost(endpoint, proxy, detail);
        break;
    // libavformat gives this error when the interrupt callback ended the wait.
    case AVERROR_EXIT:
        detail = QString::fromLatin1(address) + QStringLiteral(": not within the attempt's time");
        reason = proxy ? QStringLiteral("connection to the proxy timed out")
                       : QStringLiteral("connection timed out");
        break;
    case AVERROR(ETIMEDOUT):
        reason = proxy ? QStringLiteral("connection to the proxy timed out")
                       : QStringLiteral("connection timed out");
        break;
    case AVERROR(ENETUNREACH):
        reason = QStringLiteral("network unreachable");
        break;
    case AVERROR(EHOSTUNREACH):
        reason =
            proxy ? QStringLiteral("proxy host unreachable") : QStringLiteral("host unreachable");
        break;
    default:
        reason = proxy ? QStringLiteral("the connection to the proxy failed")
                       : QStringLiteral("the connection failed");
        break;
    }
    // The endpoint is the proxy itself here, and proxyText() keeps its password out of the detail.
    if (proxy)
        detail = QStringLiteral("proxy %1, %2").arg(proxyText(endpoint), detail);
    fail(reason, detail);
    return false;
}

// The proxy opens a tunnel to the server, through which TLS runs to the
// server itself: the proxy sees neither the request nor the sound.
bool HttpStream::openTunnel(const QUrl &url)
{
    // CONNECT needs a port even where the URL has none, so the default one is filled in.
    const QByteArray authority =
        hostPart(url) + ':' + QByteArray::number(url.port(defaultPort(url)));
    const QByteArray text = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                            "\r\nUser-Agent: " + kUserAgent + "\r\n" + proxyAuthorization() +
                            "\r\n";
    QByteArray header;
    if (!send(text) || !readHeader(header, Peer::Proxy))
        return false;
    // Only the status line counts. "HTTP/1.1 200 OK" splits into three parts, of which the second
    // is the code; the proxy's other header lines are ignored.
    const QByteArray statusLine = header.split('\n').first().trimmed();
    const QList<QByteArray> status = statusLine.simplified().split(' ');
    bool numeric = false;
    const int code = status.value(1).toInt(&numeric);
    if (!numeric || !statusLine.startsWith("HTTP/")) {
        fail(QStringLiteral("not an HTTP proxy"),
             QStringLiteral("proxy %1: %2")
                 .arg(proxyText(*m_proxy), QString::fromLatin1(statusLine.left(64))));
        return false;
    }
    if (code < 200 || code >= 300) {
        fail(QStringLiteral("the proxy answered ") + statusText(status),
             QStringLiteral("proxy %1, CONNECT %2")
                 .arg(proxyText(*m_proxy), QString::fromLatin1(authority)));
        return false;
    }
    // The server says nothing before the client's first TLS message: what
    // came after the proxy's answer is no part of the session.
    m_buffer.clear();
    m_bufferPos = 0;
    return true;
}

QByteArray HttpStream::proxyAuthorization() const
{
    // Empty when there is nothing to send, so callers can append the result unconditionally.
    if (!m_proxy || m_proxy->userName().isEmpty())
        return {};
    // Percent codes are undone before the Base64 step: a password written with %40 in the URL is
    // sent with an @.
    const QByteArray credentials = m_proxy->userName(QUrl::FullyDecoded).toUtf8() + ':' +
                                   m_proxy->password(QUrl::FullyDecoded).toUtf8();
    return "Proxy-Authorization: Basic " + credentials.toBase64() + "\r\n";
}

bool HttpStream::sendRequest(const QUrl &url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    // A URL that ends after its host has an empty path, but a request line needs at least a slash.
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = hostPart(url);
    // The port is named only where the URL names one; otherwise the server takes the scheme's
    // default.
    if (url.port() >= 0)
        host += ':' + QByteArray::number(url.port());
    // A proxy is asked for the whole URL; through a tunnel the server is
    // asked as if directly.
    const bool proxied = m_proxy && url.scheme() == u"http";
    if (proxied)
        target = "http://" + host + target;
    // "Icy-MetaData: 1" asks for titles within the stream; a server that complies says in
    // icy-metaint how many bytes lie between them. "Connection: close" lets a body without a
    // length end with the connection.
    QByteArray text = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                      "\r\nUser-Agent: " + kUserAgent +
                      "\r\nAccept: */*\r\nIcy-MetaData: 1\r\nConnection: close\r\n";
    if (!url.userName().isEmpty()) {
        const QByteArray credentials = url.userName(QUrl::FullyDecoded).toUtf8() + ':' +
                                       url.password(QUrl::FullyDecoded).toUtf8();
        text += "Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    // Through a tunnel the proxy had its credentials with the CONNECT; adding them here would hand
    // them to the server.
    if (proxied)
        text += proxyAuthorization();
    text += "\r\n";
    return send(text);
}

bool HttpStream::send(const QByteArray &text)
{
    int error = 0;
    if (m_tls) {
        error = m_tls->write(text.constData(), int(text.size()));
    } else {
        avio_write(m_io, reinterpret_cast<const unsigned char *>(text.constData()),
                   int(text.size()));
        // avio_write() only fills a buffer. The flush sends a short request on its way, and a
        // failed write shows in the context's error field only after that.
        avio_flush(m_io);
        error = std::min(m_io->error, 0);
    }
    if (error >= 0)
        return true;
    fail(error == AVERROR(ECONNRESET) || error == AVERROR(EPIPE)
             ? QStringLiteral("connection reset")
             : QStringLiteral("the connection failed"),
         errorText(error));
    return false;
}

bool HttpStream::readHeader(QByteArray &header, Peer peer)
{
    const bool proxy = peer == Peer::Proxy;
    // Each read searches on from where the last one stopped, less the
    // start of an empty line that it may have cut.
    qsizetype searched = m_bufferPos;
    for (;;) {
        qsizetype bodyStart = 0;
        const qsizetype end = headerEnd(m_buffer, searched, bodyStart);
        if (end >= 0) {
            // Taken from m_bufferPos up to the last line's end, so lines may still carry a \r,
            // which the parsers trim. What was read beyond the empty line stays in m_buffer as the
            // start of the body.
            header = m_buffer.mid(m_bufferPos, end - m_bufferPos);
            m_bufferPos = bodyStart;
            return true;
        }
        if (m_buffer.size() - m_bufferPos > kMaxHeaderBytes) {
            fail(proxy ? QStringLiteral("not an HTTP proxy") : QStringLiteral("not an HTTP server"),
                 QStringLiteral("no end of the header"));
            return false;
        }
        // With 100 bytes that end in "\n\r", the search resumes at 98, so the line feed there is
        // looked at again once the next one arrives at 100.
        searched = std::max<qsizetype>(m_buffer.size() - 2, 0);
        const qsizetype before = m_bufferPos;
        const int got = fill();
        // fill() moves what is left to the start of the buffer.
        searched = std::max<qsizetype>(searched - before, 0);
        if (got > 0)
            continue;
        // A connection that ends before the empty line has given no answer, even if part of a
        // header came.
        if (got == 0 || got == AVERROR_EOF)
            fail(proxy ? QStringLiteral("the proxy closed the connection without an answer")
                       : QStringLiteral("the server closed the connection without an answer"),
                 QStringLiteral("%1 bytes of a header").arg(m_buffer.size()));
        else if (got == AVERROR(ETIMEDOUT) || got == AVERROR_EXIT)
            fail(proxy ? QStringLiteral("the proxy did not answer")
                       : QStringLiteral("the server did not answer"),
                 QStringLiteral("no header within the attempt's time"));
        else
            fail(got == AVERROR(ECONNRESET) ? QStringLiteral("connection reset")
                                            : QStringLiteral("the connection failed"),
                 errorText(got));
        return false;
    }
}

HttpStream::Answer HttpStream::takeHeader(const QByteArray &header)
{
    const QList<QByteArray> lines = header.split('\n');
    // "HTTP/1.1 200 OK", or "ICY 200 OK" from older servers.
    const QList<QByteArray> status = lines.first().simplified().split(' ');
    bool numeric = false;
    // The protocol name is not checked, unlike a proxy's in openTunnel(), because "ICY" has to
    // pass as well as "HTTP/1.1".
    const int code = status.value(1).toInt(&numeric);
    if (!numeric) {
        fail(QStringLiteral("not an HTTP server"), QString::fromLatin1(lines.first().left(64)));
        return Answer::Failed;
    }
    QByteArray location;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Skips lines that have no colon or no name before it.
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-type")
            m_contentType = value;
        else if (name == "location")
            location = value;
        else if (name == "icy-metaint")
            m_metadataInterval = std::max(value.toInt(), 0);
        else if (name == "content-length")
            m_contentLeft = contentLength(value);
        else if (name == "transfer-encoding")
            m_chunked = value.toLower().contains("chunked");
    }
    // With chunks the body's end is marked by the chunk of size 0, so a length sent along with
    // them is ignored.
    if (m_chunked)
        m_contentLeft = -1;
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    // A redirect code without a location is no redirect that can be followed: it ends below as a
    // failure with its status, such as "HTTP 302 Found".
    if (redirect && !location.isEmpty()) {
        m_redirect = QUrl::fromEncoded(location);
        if (m_redirect.isValid())
            return Answer::Redirect;
        fail(QStringLiteral("a redirect to no valid URL"), QString::fromLatin1(location.left(256)));
        return Answer::Failed;
    }
    if (code >= 200 && code < 300)
        return Answer::Body;
    // Only a proxy asks for its own credentials.
    if (code == 407 && m_proxy && !m_tls) {
        fail(QStringLiteral("the proxy answered ") + statusText(status),
             QStringLiteral("proxy %1: %2")
                 .arg(proxyText(*m_proxy), QString::fromLatin1(lines.first().trimmed().left(256))));
        return Answer::Failed;
    }
    fail(statusText(status), QString::fromLatin1(lines.first().trimmed().left(256)));
    return Answer::Failed;
}

// Returns the number of bytes, which may be less than size, 0 at the end of the body, or a
// negative error. An m_contentLeft of -1 passes the checks here and below and means that the body
// lasts as long as the connection.
int HttpStream::read(uint8_t *data, int size)
{
    if (!m_io || m_contentLeft == 0 || size <= 0)
        return 0;
    if (m_chunked) {
        if (m_lastChunk)
            return 0;
        // nextChunk() says only that it failed. A connection error that fill() kept in m_readError
        // is passed on; without one the size line was malformed or cut off, which counts as
        // invalid data.
        if (m_chunkLeft == 0 && !nextChunk())
            return failReading(m_readError < 0 ? m_readError : AVERROR_INVALIDDATA);
        // nextChunk() may just have read the chunk of size 0, which ends the body before any
        // further byte is read.
        if (m_lastChunk)
            return 0;
        // Never reads past the chunk, or the next size line would be handed out as sound: with 418
        // bytes left, a request for 4096 becomes one for 418.
        size = int(std::min<qint64>(size, m_chunkLeft));
    }
    if (m_contentLeft > 0)
        size = int(std::min<qint64>(size, m_contentLeft));
    const int got = readFromConnection(data, size);
    if (got < 0)
        return failReading(got);
    if (got > 0) {
        // Counts what came, not what was asked for: if 300 of 418 bytes arrive, 118 remain and the
        // next call continues in the same chunk.
        if (m_chunked)
            m_chunkLeft -= got;
        if (m_contentLeft > 0)
            m_contentLeft -= got;
    }
    return got;
}

int HttpStream::readFromConnection(uint8_t *data, int size)
{
    // The bytes read along with a header or a size line come first, before newer ones from the
    // connection; otherwise the stream would be out of order.
    const qsizetype buffered = m_buffer.size() - m_bufferPos;
    if (buffered > 0) {
        const int piece = int(std::min<qsizetype>(buffered, size));
        std::copy_n(m_buffer.constData() + m_bufferPos, piece, data);
        m_bufferPos += piece;
        return piece;
    }
    // m_pace is asked only after a read that came up short, and is given the time of that read.
    // When it returns false, reading ends as if interrupted, with an error for which failReading()
    // sets no reason.
    if (m_drained && m_pace && !m_pace(m_lastRead))
        return AVERROR_EXIT;
    const int got = receive(data, size);
    // Fewer bytes than asked for mean that nothing more was waiting: 1400 of 4096 drain the
    // connection, a full 4096 do not. Data that the TLS session still holds does not count as
    // drained.
    m_drained = got >= 0 && got < size && !(m_tls && m_tls->hasPending());
    if (m_drained)
        m_lastRead = Clock::now();
    // The end of the connection is passed on as 0, which read() returns as the end of the body.
    return got == AVERROR_EOF ? 0 : got;
}

int HttpStream::fill()
{
    // Drops what has been used, so the buffer does not grow with the stream. Positions a caller
    // kept across this call shift by the old m_bufferPos, which readHeader() allows for.
    if (m_bufferPos > 0) {
        m_buffer.remove(0, m_bufferPos);
        m_bufferPos = 0;
    }
    const qsizetype had = m_buffer.size();
    // Makes room for a full read, then cuts back to what came. After an error the size is as
    // before, so unread bytes are kept.
    m_buffer.resize(had + kReadSize);
    const int got = receive(reinterpret_cast<uint8_t *>(m_buffer.data()) + had, kReadSize);
    m_buffer.resize(had + std::max(got, 0));
    // Kept because readLine() and nextChunk() return only false; read() looks here for the cause.
    if (got < 0 && got != AVERROR_EOF)
        m_readError = got;
    return got;
}

int HttpStream::receive(uint8_t *data, int size)
{
    // The partial read returns as soon as some bytes are there. Waiting for the full size would
    // hold back a live stream that arrives slowly.
    return m_tls ? m_tls->read(data, size) : avio_read_partial(m_io, data, size);
}

bool HttpStream::readLine(QByteArray &line)
{
    for (;;) {
        // Starts again at m_bufferPos each time, because fill() moves the unread bytes. An empty
        // line comes back as true with an empty text, which is how nextChunk() recognises the
        // break after a chunk.
        const qsizetype newline = m_buffer.indexOf('\n', m_bufferPos);
        if (newline >= 0) {
            line = m_buffer.mid(m_bufferPos, newline - m_bufferPos).trimmed();
            m_bufferPos = newline + 1;
            return true;
        }
        // Gives up once more than 1024 unread bytes hold no line break, as well as when the
        // connection ends or fails.
        if (m_buffer.size() - m_bufferPos > kMaxLineBytes || fill() <= 0)
            return false;
    }
}

void HttpStream::fail(const QString &reason, const QString &detail)
{
    m_failure = {reason, detail};
}

// The body stopped coming: the one reading it reports what it was doing when
// the interrupt callback ended the wait.
int HttpStream::failReading(int error)
{
    if (error == AVERROR(ETIMEDOUT))
        fail(QStringLiteral("the stream stalled"),
             QStringLiteral("nothing arrived for %1 s").arg(kSocketTimeoutSeconds));
    else if (error == AVERROR(ECONNRESET) || error == AVERROR(EPIPE))
        fail(QStringLiteral("connection reset"), errorText(error));
    else if (error == AVERROR_INVALIDDATA)
        fail(QStringLiteral("the stream broke off"), QStringLiteral("a damaged chunk of the body"));
    else if (error != AVERROR_EXIT)
        fail(QStringLiteral("the connection was lost"), errorText(error));
    return error;
}

// "1a2;name=value": the size of the next piece of a chunked body.
bool HttpStream::nextChunk()
{
    QByteArray line;
    // A chunk's data ends with a line break of its own.
    if (m_chunkStarted && (!readLine(line) || !line.isEmpty()))
        return false;
    if (!readLine(line))
        return false;
    const qsizetype extension = line.indexOf(';');
    bool numeric = false;
    // The size is hexadecimal and ends at the semicolon, if there is one: "1a2;name=value" gives
    // 1a2, which is 418 bytes. An empty or unreadable size fails the check below.
    m_chunkLeft =
        line.left(extension < 0 ? line.size() : extension).trimmed().toLongLong(&numeric, 16);
    if (!numeric || m_chunkLeft < 0)
        return false;
    // From the second size line on, the line break that closes the previous chunk has to be read
    // first; the first size line follows the header directly.
    m_chunkStarted = true;
    // Size 0 marks the end. From then on read() returns 0 without touching the connection, so
    // lines after the last chunk are not read.
    m_lastChunk = m_chunkLeft == 0;
    return true;
}
