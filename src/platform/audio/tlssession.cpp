/*
 * Runs a TLS client over a libavformat connection that is already open. GnuTLS does the protocol
 * and reaches the connection through push() and pull(), which note the connection's own error in
 * m_connectionError, so that a failure can be told as what really happened underneath. handshake()
 * comes first and also verifies the certificate; when it fails, m_failure holds a reason for the
 * listener and a detail. After it, read() and write() move the application's bytes and answer with
 * libav error codes.
 */
#include "platform/audio/tlssession.h"

#include <QDateTime>
#include <QHostAddress>
#include <QStringList>

extern "C" {
#include <libavutil/error.h>
}

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <arpa/inet.h>

#include <cerrno>

namespace {

// A peer that keeps the handshake or a read busy without progress (warning
// alerts, renegotiation requests) is given up on after this many rounds.
constexpr int kMaxRetries = 64;
// These two bound what a certificate can add to a message: a number of names, and the bytes of
// each text taken from it.
constexpr int kMaxNamesShown = 8;
constexpr qsizetype kMaxTextShown = 256;

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// What a certificate says is the server's to choose: only printable ASCII
// of it, and not much, reaches the log.
QString printable(const char *data, size_t size)
{
    QByteArray text(data, qsizetype(std::min<size_t>(size, kMaxTextShown)));
    for (char &c : text) {
        if (uchar(c) < 0x20 || uchar(c) >= 0x7f)
            c = '?';
    }
    return QString::fromLatin1(text);
}

// Takes over memory that GnuTLS allocated: copies the text, frees the data and empties the datum,
// so no dangling pointer is left with the caller.
QString takeDatum(gnutls_datum_t &datum)
{
    const QString text = printable(reinterpret_cast<const char *>(datum.data), datum.size);
    gnutls_free(datum.data);
    datum = {};
    return text;
}

// Gives an empty string when the name cannot be read.
QString distinguishedName(gnutls_x509_crt_t certificate, bool issuer)
{
    gnutls_datum_t name = {};
    const int got = issuer ? gnutls_x509_crt_get_issuer_dn3(certificate, &name, 0)
                           : gnutls_x509_crt_get_dn3(certificate, &name, 0);
    return got < 0 ? QString() : takeDatum(name);
}

// The host names and addresses a certificate is for.
QString certificateNames(gnutls_x509_crt_t certificate)
{
    QStringList names;
    // The index also moves past entries that add nothing, such as e-mail names or names too long
    // for the buffer. The loop ends at the last entry or once eight names are gathered.
    for (unsigned index = 0; names.size() < kMaxNamesShown; ++index) {
        char name[256] = {};
        size_t size = sizeof name;
        const int type =
            gnutls_x509_crt_get_subject_alt_name(certificate, index, name, &size, nullptr);
        if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE)
            break;
        if (type == GNUTLS_SAN_DNSNAME) {
            // An address comes as raw bytes, four for IPv4 and sixteen for IPv6; other sizes are
            // passed over.
            names << printable(name, size);
        } else if (type == GNUTLS_SAN_IPADDRESS && (size == 4 || size == 16)) {
            char text[INET6_ADDRSTRLEN] = {};
            if (inet_ntop(size == 4 ? AF_INET : AF_INET6, name, text, sizeof text))
                names << QString::fromLatin1(text);
        }
    }
    // The subject's common name stands in only when the alternative names gave nothing.
    if (names.isEmpty()) {
        char name[256] = {};
        size_t size = sizeof name;
        if (gnutls_x509_crt_get_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, 0, name,
                                          &size) == 0)
            names << printable(name, size);
    }
    return names.isEmpty() ? QStringLiteral("no host") : names.join(QStringLiteral(", "));
}

QString timeText(time_t time)
{
    return QDateTime::fromSecsSinceEpoch(time, Qt::UTC).toString(Qt::ISODate);
}

} // namespace

// The connection is borrowed: the destructor does not close it, so it has to outlive the calls
// that use this session.
TlsSession::TlsSession(AVIOContext *connection)
    : m_connection(connection)
{}

TlsSession::~TlsSession()
{
    // No goodbye to the server: it could keep a closing listener waiting,
    // and nothing more is read after it.
    if (m_session)
        gnutls_deinit(m_session);
    // After the session, because the session refers to the credentials without owning them.
    if (m_credentials)
        gnutls_certificate_free_credentials(m_credentials);
}

bool TlsSession::handshake(const QString &host)
{
    m_failure = {};
    // Call this once per object: both handles are allocated here and released only in the
    // destructor, which also cleans up when just the first allocation worked.
    if (gnutls_certificate_allocate_credentials(&m_credentials) < 0 ||
        gnutls_init(&m_session, GNUTLS_CLIENT) < 0) {
        m_failure = {QStringLiteral("out of memory"), QStringLiteral("no TLS session")};
        return false;
    }
    // A bundle named in the environment replaces the system's store and is not added to it.
    const QByteArray bundle = qgetenv("SSL_CERT_FILE");
    const int trusted =
        bundle.isEmpty() ? gnutls_certificate_set_x509_system_trust(m_credentials)
                         : gnutls_certificate_set_x509_trust_file(m_credentials, bundle.constData(),
                                                                  GNUTLS_X509_FMT_PEM);
    // Both loaders return the number of certificates taken, or a negative error. An empty or
    // unreadable store does not stop the handshake here; the text is kept so that
    // failVerification() can add it when the chain is not trusted.
    if (trusted <= 0) {
        const QString store =
            bundle.isEmpty()
                ? QStringLiteral("the system's trust store")
                : QStringLiteral("SSL_CERT_FILE %1").arg(QString::fromLocal8Bit(bundle));
        m_trustProblem = trusted < 0 ? store + QStringLiteral(": ") +
                                           QString::fromLatin1(gnutls_strerror(trusted))
                                     : store + QStringLiteral(" holds no certificate");
    }
    const QByteArray name = host.toLatin1();
    gnutls_set_default_priority(m_session);
    gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    // SNI names a host, never an address.
    if (QHostAddress(host).isNull())
        gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, name.constData(), size_t(name.size()));
    // Makes GnuTLS check the chain, the dates and the host name within the handshake, so a bad
    // certificate ends it before any application data is sent.
    gnutls_session_set_verify_cert(m_session, name.constData(), 0);
    // GnuTLS hands this pointer back to push() and pull(), so the object must not move while the
    // session lives.
    gnutls_transport_set_ptr(m_session, this);
    gnutls_transport_set_push_function(m_session, push);
    gnutls_transport_set_pull_function(m_session, pull);

    // Starts as a non-fatal error so that the loop is entered; a fatal one, success or 64 rounds
    // end it.
    int result = GNUTLS_E_AGAIN;
    for (int round = 0; round < kMaxRetries && result < 0 && !gnutls_error_is_fatal(result);
         ++round) {
        // Cleared each round so that an error noted earlier is not blamed for a later failure.
        m_connectionError = 0;
        result = gnutls_handshake(m_session);
    }
    if (result == 0)
        return true;
    if (result == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR)
        failVerification(host);
    else
        failHandshake(result);
    return false;
}

void TlsSession::failHandshake(int error)
{
    // The connection's error is looked at first, since GnuTLS itself would only report that a push
    // or pull failed. AVERROR_EXIT is what libav returns when its interrupt callback stops a wait.
    const int connection = m_connectionError;
    if (connection == AVERROR_EXIT)
        m_failure = {QStringLiteral("the server did not answer"),
                     QStringLiteral("no secure connection within the attempt's time")};
    else if (connection == AVERROR(ETIMEDOUT))
        m_failure = {QStringLiteral("the server did not answer"),
                     QStringLiteral("no secure connection: ") + errorText(connection)};
    else if (connection == AVERROR(ECONNRESET) || connection == AVERROR(EPIPE))
        m_failure = {QStringLiteral("connection reset"), errorText(connection)};
    else if (connection < 0)
        m_failure = {QStringLiteral("the secure connection failed"), errorText(connection)};
    else if (error == GNUTLS_E_FATAL_ALERT_RECEIVED)
        m_failure = {QStringLiteral("the secure connection failed"),
                     QStringLiteral("the server said: ") +
                         QString::fromLatin1(gnutls_alert_get_name(gnutls_alert_get(m_session)))};
    else
        m_failure = {QStringLiteral("the secure connection failed"),
                     QString::fromLatin1(gnutls_strerror(error))};
}

// The listener is told the first thing that is wrong, in the order it
// matters: a chain nobody vouches for says nothing of host or dates.
void TlsSession::failVerification(const QString &host)
{
    // A set of bits, of which several may be set at once. A self-signed certificate that has also
    // expired is reported as not trusted, because that branch comes first.
    const unsigned status = gnutls_session_get_verify_cert_status(m_session);
    gnutls_datum_t printed = {};
    QString statusText;
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &printed, 0) == 0)
        statusText = takeDatum(printed).trimmed();

    gnutls_x509_crt_t certificate = nullptr;
    unsigned count = 0;
    // The first entry is the server's own certificate. The list belongs to the session and must
    // not be freed here; only the parsed copy is.
    const gnutls_datum_t *chain = gnutls_certificate_get_peers(m_session, &count);
    if (chain && count > 0 && gnutls_x509_crt_init(&certificate) == 0 &&
        gnutls_x509_crt_import(certificate, &chain[0], GNUTLS_X509_FMT_DER) < 0) {
        // Null again after a failed import, so the branches below fall back on the status text or
        // "?".
        gnutls_x509_crt_deinit(certificate);
        certificate = nullptr;
    }

    // The flags that mean the chain itself cannot be relied on, whether through its signer or its
    // signatures.
    const unsigned untrusted = GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA |
                               GNUTLS_CERT_INSECURE_ALGORITHM | GNUTLS_CERT_SIGNATURE_FAILURE |
                               GNUTLS_CERT_SIGNER_CONSTRAINTS_FAILURE;
    QString reason;
    QString detail;
    if (status & GNUTLS_CERT_REVOKED) {
        reason = QStringLiteral("certificate revoked");
        detail = statusText;
    } else if (status & untrusted) {
        reason = QStringLiteral("certificate not trusted");
        detail = statusText;
        if (certificate) {
            const QString subject = distinguishedName(certificate, false);
            const QString issuer = distinguishedName(certificate, true);
            // Judged by the printed names alone: subject and issuer being equal is what is called
            // self-signed here.
            detail += subject == issuer
                          ? QStringLiteral(" Subject %1, self-signed.").arg(subject)
                          : QStringLiteral(" Subject %1, issued by %2.").arg(subject, issuer);
        }
        // Tells a trust store that failed to load apart from a server whose issuer is simply
        // unknown.
        if (!m_trustProblem.isEmpty())
            detail += QStringLiteral(" (%1)").arg(m_trustProblem);
    } else if (status & GNUTLS_CERT_UNEXPECTED_OWNER) {
        reason = QStringLiteral("certificate is for another host");
        detail = QStringLiteral("asked for %1, the certificate is for %2")
                     .arg(host, certificate ? certificateNames(certificate) : QStringLiteral("?"));
    } else if (status & GNUTLS_CERT_EXPIRED) {
        reason = QStringLiteral("certificate expired");
        detail = certificate ? QStringLiteral("%1, expired on %2")
                                   .arg(distinguishedName(certificate, false),
                                        timeText(gnutls_x509_crt_get_expiration_time(certificate)))
                             : statusText;
    } else if (status & GNUTLS_CERT_NOT_ACTIVATED) {
        reason = QStringLiteral("certificate not yet valid");
        detail = certificate ? QStringLiteral("%1, valid from %2")
                                   .arg(distinguishedName(certificate, false),
                                        timeText(gnutls_x509_crt_get_activation_time(certificate)))
                             : statusText;
    } else {
        reason = QStringLiteral("certificate not accepted");
        detail = statusText;
    }
    if (certificate)
        gnutls_x509_crt_deinit(certificate);
    m_failure = {reason, detail};
}

// Returns the number of bytes read, AVERROR_EOF at the end or another negative libav error, and
// never 0.
int TlsSession::read(uint8_t *data, int size)
{
    for (int round = 0; round < kMaxRetries; ++round) {
        m_connectionError = 0;
        const ssize_t got = gnutls_record_recv(m_session, data, size_t(size));
        if (got > 0)
            return int(got);
        // A server that only closes its connection ends the body as well.
        if (got == 0 || got == GNUTLS_E_PREMATURE_TERMINATION)
            return AVERROR_EOF;
        // Other negative results, such as a warning alert, lead to another round.
        if (gnutls_error_is_fatal(int(got)))
            return sessionError();
    }
    // 64 rounds without a byte of data count as a protocol error, so a peer cannot hold the reader
    // here for ever.
    return AVERROR(EPROTO);
}

// Returns 0 once everything is sent, not a count, and a negative libav error otherwise.
int TlsSession::write(const char *data, int size)
{
    int sent = 0;
    for (int round = 0; sent < size && round < kMaxRetries; ++round) {
        m_connectionError = 0;
        // One call sends at most one record, so a large buffer takes several rounds: with records
        // of 16384 bytes, 40000 bytes go as 16384, 16384 and 7232. After a non-fatal error the
        // same bytes are offered again, as GnuTLS requires.
        const ssize_t put = gnutls_record_send(m_session, data + sent, size_t(size - sent));
        if (put > 0)
            sent += int(put);
        else if (gnutls_error_is_fatal(int(put)))
            return sessionError();
    }
    return sent == size ? 0 : AVERROR(EPROTO);
}

bool TlsSession::hasPending() const
{
    // Bytes already decrypted inside GnuTLS would not show in a wait on the connection, so they
    // are asked for separately. Before the session exists the answer is false.
    return m_session && gnutls_record_check_pending(m_session) > 0;
}

// The connection's own error where it failed, so that a time-out reads as
// one; anything else is the TLS layer's.
int TlsSession::sessionError() const
{
    return m_connectionError < 0 ? m_connectionError : AVERROR(EPROTO);
}

ssize_t TlsSession::push(void *session, const void *data, size_t size)
{
    auto *self = static_cast<TlsSession *>(session);
    // avio_write() returns nothing, so a failure shows only in the context's error field. The
    // flush is needed because the peer answers only what has really left the buffer.
    avio_write(self->m_connection, static_cast<const unsigned char *>(data), int(size));
    avio_flush(self->m_connection);
    if (self->m_connection->error < 0) {
        self->m_connectionError = self->m_connection->error;
        // EIO makes the failure fatal for GnuTLS; EAGAIN would send the callers' loops round
        // again.
        gnutls_transport_set_errno(self->m_session, EIO);
        return -1;
    }
    return ssize_t(size);
}

ssize_t TlsSession::pull(void *session, void *data, size_t size)
{
    auto *self = static_cast<TlsSession *>(session);
    // Returns what has arrived without waiting to fill the whole buffer, which could block on
    // bytes the server has no reason to send. The cap keeps the size within an int.
    const int got = avio_read_partial(self->m_connection, static_cast<unsigned char *>(data),
                                      int(std::min<size_t>(size, 1 << 20)));
    // The end of the connection is passed on as 0 and not noted as an error, so read() can treat a
    // bare close as the end of the body.
    if (got >= 0 || got == AVERROR_EOF)
        return std::max(got, 0);
    self->m_connectionError = got;
    gnutls_transport_set_errno(self->m_session, EIO);
    return -1;
}
