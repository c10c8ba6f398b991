/*
 * Speaks HTTP/1.1 by hand over an AVIOContext. open() repeats request() until the answer is a
 * body, a failure or one redirect too many; read() then hands out the body. Both share m_buffer:
 * the search for the header's end often pulls in the start of the body, which has to go out before
 * the connection is read again. The size lines of chunked bodies pass through the same buffer. A
 * failure leaves a short reason and a technical detail in m_failure.
 */
#include "platform/httpstream.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

// Passed to libavformat in microseconds, 10 s as 10000000. It bounds one wait on the socket; the
// interrupt callback may end that wait sooner.
constexpr int kSocketTimeoutSeconds = 10;
constexpr const char *kUserAgent = "SorvanePlayer/4.1";
// No real header comes near this; a peer that sends more is no server.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kMaxLineBytes = 1024;
constexpr int kReadSize = 16 * 1024;

QByteArray hostPart(const QUrl &url)
{
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without its brackets, but the address and the Host header need them
    // to tell its colons from the port's: "::1" becomes "[::1]".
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
    if (!url.isValid() || url.scheme().isEmpty())
        return QStringLiteral("not a URL");
    // The URL is valid but isWebAddress() refused it, so with the scheme right it is the host that
    // is missing.
    if (url.scheme() == u"http" || url.scheme() == u"https")
        return QStringLiteral("no host in the URL");
    return QStringLiteral("not an http or https URL");
}

// libavformat reports a failed name lookup as EIO, which a failed TLS
// handshake gives too: only then is the name looked up once more.
QString unreachedHost(const QUrl &url, QString &detail)
{
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    const int looked = getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    // The name resolves, so the failure came after the lookup; detail keeps libavformat's own
    // text.
    if (looked == 0)
        return url.scheme() == u"https" ? QStringLiteral("the secure connection failed")
                                        : QStringLiteral("the connection failed");
    detail = QString::fromLatin1(host) + QStringLiteral(": ") +
             QString::fromLocal8Bit(gai_strerror(looked));
    if (looked == EAI_NONAME || looked == EAI_NODATA)
        return QStringLiteral("host not found");
    return QStringLiteral("the host name could not be looked up");
}

// The status line as the listener is to read it: "HTTP 404 Not Found".
QString statusText(const QList<QByteArray> &status)
{
    // "HTTP/1.1 404 Not Found" splits into four parts: part 1 is the code, and parts 2 and on are
    // joined again to the phrase, cut at 64 bytes. A missing part reads as empty.
    QByteArray text = "HTTP " + status.value(1);
    const QByteArray phrase = status.mid(2).join(' ').left(64);
    if (!phrase.isEmpty())
        text += ' ' + phrase;
    // The server chooses these bytes; whatever is not printable ASCII is shown as '?'.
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
    // QUrl lowercases the scheme when it parses, so "HTTP" matches too.
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") &&
           !url.host().isEmpty();
}

bool HttpStream::open(const QByteArray &url)
{
    m_failure = {};
    QUrl current = QUrl::fromEncoded(url, QUrl::StrictMode);
    // The first request and up to kMaxRedirects more, nine in all. If the ninth answer is a
    // redirect as well, its target is not asked but named in the failure.
    for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
        // Checked on each round, because a redirect can name any scheme. toDisplayString() leaves
        // out a password that the URL carries.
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
            close();
            return false;
        case Answer::Redirect:
            // Drops what is left of the old answer; readHeader() would otherwise take those bytes
            // for the start of the next one.
            close();
            // A relative Location such as "/live" keeps the scheme and host of the address that
            // sent it.
            current = current.resolved(m_redirect);
            break;
        }
    }
    fail(QStringLiteral("too many redirects"), current.toDisplayString());
    return false;
}

void HttpStream::close()
{
    // Also sets m_io to null, so closing twice does no harm and a later read() returns 0.
    avio_closep(&m_io);
    m_buffer.clear();
    m_bufferPos = 0;
    m_drained = false;
}

HttpStream::Answer HttpStream::request(const QUrl &url)
{
    // A redirect's answer must leave nothing behind: its Content-Length, for one, would cut the
    // next body short.
    m_contentType.clear();
    m_metadataInterval = 0;
    m_contentLeft = -1;
    m_chunked = m_chunkStarted = m_lastChunk = false;
    m_chunkLeft = 0;
    m_readError = 0;
    QByteArray header;
    // Each step needs the one before it, and whichever fails first has already filled in
    // m_failure.
    if (!connectTo(url) || !sendRequest(url) || !readHeader(header))
        return Answer::Failed;
    return takeHeader(header);
}

bool HttpStream::connectTo(const QUrl &url)
{
    const QByteArray address = (url.scheme() == u"https" ? "tls://" : "tcp://") + hostPart(url) +
                               ':' + QByteArray::number(url.port(defaultPort(url)));
    AVDictionary *options = nullptr;
    av_dict_set_int(&options, "timeout", int64_t(kSocketTimeoutSeconds) * 1000000, 0);
    // tls opens a tcp connection underneath, so an https address needs both names.
    av_dict_set(&options, "protocol_whitelist", "tcp,tls", 0);
    const int opened =
        avio_open2(&m_io, address.constData(), AVIO_FLAG_READ_WRITE, &m_interrupt, &options);
    // avio_open2() leaves the entries it did not use in the dictionary, which is ours to free
    // whatever the outcome.
    av_dict_free(&options);
    if (opened >= 0 && m_io)
        return true;
    QString detail = QString::fromLatin1(address) + QStringLiteral(": ") + errorText(opened);
    QString reason;
    switch (opened) {
    case AVERROR(ECONNREFUSED):
        reason = QStringLiteral("connection refused");
        break;
    case AVERROR(EIO):
        reason = unreachedHost(url, detail);
        break;
    // The interrupt callback ended the wait, so the detail names the time limit in place of
    // libavformat's text.
    case AVERROR_EXIT:
        detail = QString::fromLatin1(address) + QStringLiteral(": not within the attempt's time");
        reason = QStringLiteral("connection timed out");
        break;
    case AVERROR(ETIMEDOUT):
        reason = QStringLiteral("connection timed out");
        break;
    case AVERROR(ENETUNREACH):
        reason = QStringLiteral("network unreachable");
        break;
    case AVERROR(EHOSTUNREACH):
        reason = QStringLiteral("host unreachable");
        break;
    default:
        reason = QStringLiteral("the connection failed");
        break;
    }
    fail(reason, detail);
    return false;
}

bool HttpStream::sendRequest(const QUrl &url)
{
    // The encoded forms contain no space or line break, either of which would break up the request
    // line.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = hostPart(url);
    // port() is -1 when the URL names none; the scheme's default is then left out of Host.
    if (url.port() >= 0)
        host += ':' + QByteArray::number(url.port());
    // "Connection: close" makes the server end the connection after the answer, which is how a
    // body without a length or chunks shows its end.
    QByteArray text = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                      "\r\nUser-Agent: " + kUserAgent +
                      "\r\nAccept: */*\r\nIcy-MetaData: 1\r\nConnection: close\r\n";
    if (!url.userName().isEmpty()) {
        // Basic credentials are the plain text, not its percent-encoded form: "p%40ss" in the URL
        // is sent as "p@ss" before base64.
        const QByteArray credentials = url.userName(QUrl::FullyDecoded).toUtf8() + ':' +
                                       url.password(QUrl::FullyDecoded).toUtf8();
        text += "Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    text += "\r\n";
    avio_write(m_io, reinterpret_cast<const unsigned char *>(text.constData()), int(text.size()));
    avio_flush(m_io);
    // avio_write() and avio_flush() return nothing; a failed send shows only in the context's
    // error field.
    if (m_io->error >= 0)
        return true;
    fail(m_io->error == AVERROR(ECONNRESET) || m_io->error == AVERROR(EPIPE)
             ? QStringLiteral("connection reset")
             : QStringLiteral("the connection failed"),
         errorText(m_io->error));
    return false;
}

bool HttpStream::readHeader(QByteArray &header)
{
    for (;;) {
        // The header ends at an empty line, with CRLF or, failing that, bare LF breaks. The gap of
        // 4 or 2 bytes is skipped, so that m_bufferPos stands on the first byte of the body.
        qsizetype end = m_buffer.indexOf("\r\n\r\n");
        qsizetype gap = 4;
        if (end < 0) {
            end = m_buffer.indexOf("\n\n");
            gap = 2;
        }
        if (end >= 0) {
            header = m_buffer.left(end);
            m_bufferPos = end + gap;
            return true;
        }
        // Tested before each fill(), so the buffer can reach 64 KiB plus one read of 16 KiB, but
        // no more.
        if (m_buffer.size() > kMaxHeaderBytes) {
            fail(QStringLiteral("not an HTTP server"), QStringLiteral("no end of the header"));
            return false;
        }
        const int got = fill();
        if (got > 0)
            continue;
        if (got == 0 || got == AVERROR_EOF)
            fail(QStringLiteral("the server closed the connection without an answer"),
                 QStringLiteral("%1 bytes of a header").arg(m_buffer.size()));
        else if (got == AVERROR(ETIMEDOUT) || got == AVERROR_EXIT)
            fail(QStringLiteral("the server did not answer"),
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
    // A '\r' stays at the end of each line here; simplified() and trimmed() remove it below.
    const QList<QByteArray> lines = header.split('\n');
    // "HTTP/1.1 200 OK", or "ICY 200 OK" from older servers.
    const QList<QByteArray> status = lines.first().simplified().split(' ');
    bool numeric = false;
    // A first line of a single word has no part 1; value() then gives an empty string, which is no
    // number either.
    const int code = status.value(1).toInt(&numeric);
    if (!numeric) {
        fail(QStringLiteral("not an HTTP server"), QString::fromLatin1(lines.first().left(64)));
        return Answer::Failed;
    }
    QByteArray location;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Without a name before a colon the line is passed over. When a field comes twice, the
        // later one counts.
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
            m_contentLeft = std::max(value.toLongLong(), qint64(-1));
        else if (name == "transfer-encoding")
            m_chunked = value.toLower().contains("chunked");
    }
    // Chunks carry their own sizes. With a Content-Length kept beside them, read() would apply
    // both limits and could stop early.
    if (m_chunked)
        m_contentLeft = -1;
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    // A redirect code without a Location falls through to the end and is reported by its status
    // line.
    if (redirect && !location.isEmpty()) {
        m_redirect = QUrl::fromEncoded(location);
        if (m_redirect.isValid())
            return Answer::Redirect;
        fail(QStringLiteral("a redirect to no valid URL"), QString::fromLatin1(location.left(256)));
        return Answer::Failed;
    }
    if (code >= 200 && code < 300)
        return Answer::Body;
    fail(statusText(status), QString::fromLatin1(lines.first().trimmed().left(256)));
    return Answer::Failed;
}

int HttpStream::read(uint8_t *data, int size)
{
    // m_contentLeft is -1 while the length is unknown and counts down to 0 otherwise, so 0 marks a
    // body read to its end.
    if (!m_io || m_contentLeft == 0 || size <= 0)
        return 0;
    if (m_chunked) {
        if (m_lastChunk)
            return 0;
        // nextChunk() fails both on a broken connection and on a bad size line. m_readError is set
        // only by the former; a connection closed in mid-frame leaves it at 0 and counts as
        // damage.
        if (m_chunkLeft == 0 && !nextChunk())
            return failReading(m_readError < 0 ? m_readError : AVERROR_INVALIDDATA);
        // nextChunk() may just have met the closing chunk of size 0.
        if (m_lastChunk)
            return 0;
        // Never past the chunk, or the next size line would be handed out as body: with 4096 asked
        // for and 418 left, at most 418 are read.
        size = int(std::min<qint64>(size, m_chunkLeft));
    }
    if (m_contentLeft > 0)
        size = int(std::min<qint64>(size, m_contentLeft));
    const int got = readFromConnection(data, size);
    if (got < 0)
        return failReading(got);
    if (got > 0) {
        if (m_chunked)
            m_chunkLeft -= got;
        if (m_contentLeft > 0)
            m_contentLeft -= got;
    }
    return got;
}

int HttpStream::readFromConnection(uint8_t *data, int size)
{
    // What came in along with the header or a size line goes out first, without touching the
    // connection; the caller may get less than it asked for.
    const qsizetype buffered = m_buffer.size() - m_bufferPos;
    if (buffered > 0) {
        const int piece = int(std::min<qsizetype>(buffered, size));
        std::copy_n(m_buffer.constData() + m_bufferPos, piece, data);
        m_bufferPos += piece;
        return piece;
    }
    // A pace that says no looks like an interrupt to the caller, and failReading() leaves
    // m_failure alone for it.
    if (m_drained && m_pace && !m_pace(m_lastRead))
        return AVERROR_EXIT;
    const int got = avio_read_partial(m_io, data, size);
    // Fewer bytes than asked for are taken to mean that nothing was left waiting. 1460 of 4096
    // sets the flag, and the next read goes through m_pace first; a full 4096 does not.
    m_drained = got >= 0 && got < size;
    if (m_drained)
        m_lastRead = Clock::now();
    return got == AVERROR_EOF ? 0 : got;
}

int HttpStream::fill()
{
    // Cutting off the bytes already handed out shifts the rest, so a position in m_buffer found
    // before this call no longer holds after it.
    if (m_bufferPos > 0) {
        m_buffer.remove(0, m_bufferPos);
        m_bufferPos = 0;
    }
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + kReadSize);
    const int got = avio_read_partial(
        m_io, reinterpret_cast<unsigned char *>(m_buffer.data()) + had, kReadSize);
    // Back to what really arrived; an error is negative and must not shrink the buffer below what
    // it had.
    m_buffer.resize(had + std::max(got, 0));
    // The end of the connection is not recorded as an error, which lets read() tell it from a
    // failure.
    if (got < 0 && got != AVERROR_EOF)
        m_readError = got;
    return got;
}

bool HttpStream::readLine(QByteArray &line)
{
    for (;;) {
        // Searched from m_bufferPos afresh on each round, because fill() moves the bytes.
        const qsizetype newline = m_buffer.indexOf('\n', m_bufferPos);
        if (newline >= 0) {
            line = m_buffer.mid(m_bufferPos, newline - m_bufferPos).trimmed();
            m_bufferPos = newline + 1;
            return true;
        }
        // A peer that sends no line break is given up once more than kMaxLineBytes are waiting.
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
    // Hexadecimal, up to any ';': "1a2;name=value" gives 418.
    m_chunkLeft =
        line.left(extension < 0 ? line.size() : extension).trimmed().toLongLong(&numeric, 16);
    if (!numeric || m_chunkLeft < 0)
        return false;
    // From the next call on, the line break that closes this chunk's data has to be read before
    // the next size.
    m_chunkStarted = true;
    // Size 0 ends the body; trailer fields that follow it are left unread.
    m_lastChunk = m_chunkLeft == 0;
    return true;
}
