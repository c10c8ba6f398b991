#pragma once

#include "platform/audio/channelfailure.h"

#include <QString>

#include <cstdint>
#include <sys/types.h>

extern "C" {
#include <libavformat/avio.h>
}

struct gnutls_session_int;
struct gnutls_certificate_credentials_st;

// The client's side of TLS over a connection that libavformat opened (tcp),
// with GnuTLS.  The server's certificate chain is checked against the
// system's trust store, or the PEM bundle that SSL_CERT_FILE names as for
// curl and OpenSSL, and against the host name; the name goes out as SNI.
// Every wait is the connection's own, so its time-out and interrupt
// callback bound the handshake and every read.
class TlsSession
{
public:
    explicit TlsSession(AVIOContext *connection);
    ~TlsSession();
    TlsSession(const TlsSession &) = delete;
    TlsSession &operator=(const TlsSession &) = delete;

    // host as a URL has it (an IPv6 address without brackets); false, with
    // failure() saying why, when no trusted session came about.
    bool handshake(const QString &host);
    // >0 bytes, AVERROR_EOF at the end, <0 an AVERROR.
    int read(uint8_t *data, int size);
    // 0 when all went out, else an AVERROR.
    int write(const char *data, int size);
    // Decrypted bytes that a read returns without waiting.
    bool hasPending() const;
    const ChannelFailure &failure() const { return m_failure; }

private:
    static ssize_t push(void *session, const void *data, size_t size);
    static ssize_t pull(void *session, void *data, size_t size);
    void failHandshake(int error);
    void failVerification(const QString &host);
    int sessionError() const;

    AVIOContext *m_connection;
    gnutls_session_int *m_session = nullptr;
    gnutls_certificate_credentials_st *m_credentials = nullptr;
    // Why the trust store gave no certificate, when it gave none.
    QString m_trustProblem;
    // The connection's own error that made the last TLS call fail.
    int m_connectionError = 0;
    ChannelFailure m_failure;
};
