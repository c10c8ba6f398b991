#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;

// The HEAD request that tells whether the ads page answers.  It never blocks
// the window: the answer arrives through finished(), within a bounded time
// that covers name look-up and connection set-up too.
class AdsProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTimeLimit = 15000;

    explicit AdsProbe(QNetworkAccessManager &network, QObject *parent = nullptr);
    ~AdsProbe() override;

    // Starts a probe unless one is running; false when one is.
    bool start(const QUrl &url);
    bool isRunning() const { return m_reply != nullptr; }

signals:
    // True only when the probe itself got an answer with status 200.
    void finished(bool answered);

private:
    void onFinished();

    QNetworkAccessManager &m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_limit;
};
