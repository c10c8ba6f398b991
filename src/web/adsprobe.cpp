/*
 * Sends one HEAD request at a time and reports its outcome as a yes or no. start() keeps the reply
 * in m_reply, which doubles as the running flag, and arms the m_limit timer. Whether the server or
 * the timer's abort() ends the request, control returns through onFinished(), which frees the slot
 * and then signals.
 */
#include "web/adsprobe.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

Q_LOGGING_CATEGORY(lcWeb, "sorvane.web", QtInfoMsg)

} // namespace

AdsProbe::AdsProbe(QNetworkAccessManager &network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
    m_limit.setSingleShot(true);
    // Milliseconds: a probe still open after 15 seconds is aborted and ends as finished(false).
    m_limit.setInterval(kTimeLimit);
    // The client's transfer time-out only counts once data can flow; this
    // bounds a name look-up or connection that hangs.
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort();
    });
}

AdsProbe::~AdsProbe()
{
    if (m_reply) {
        // abort() emits the reply's finished() signal, which must not reach onFinished() on an
        // object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

bool AdsProbe::start(const QUrl &url)
{
    if (m_reply)
        return false;
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/html, */*");
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/html"));
    // A redirect comes back as itself, so a 302 fails the test for 200 in onFinished().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // A cached copy would not show whether the server answers now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    if (m_network.transferTimeout() > 0)
        request.setTransferTimeout(m_network.transferTimeout());
    m_reply = m_network.head(request);
    connect(m_reply, &QNetworkReply::finished, this, &AdsProbe::onFinished);
    m_limit.start();
    return true;
}

void AdsProbe::onFinished()
{
    m_limit.stop();
    QNetworkReply *reply = m_reply;
    // Cleared before the signal, so a slot on finished() can call start() again at once.
    m_reply = nullptr;
    if (!reply)
        return;
    // With no HTTP response the attribute is unset and reads as 0, and the log then gives the
    // error string.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool answered = reply->error() == QNetworkReply::NoError && status == 200;
    if (!answered) {
        // The banner stays as it is; why, is for whoever looks.
        qCDebug(lcWeb).noquote() << "ads page probe" << reply->url().toString() << "failed:"
                                 << (status ? QStringLiteral("HTTP status %1").arg(status)
                                            : reply->errorString());
    }
    reply->deleteLater();
    emit finished(answered);
}
