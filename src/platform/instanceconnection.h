#pragma once

#include "platform/instanceserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QLocalSocket;

// One accepted peer of the instance server: collects its frame without
// blocking, asks the handler, replies and closes.  Deletes itself.
class InstanceConnection : public QObject
{
public:
    using Clock = std::chrono::steady_clock;

    InstanceConnection(QLocalSocket *socket, const InstanceServer::Handler &handler,
                       int silentTimeoutMs, int frameTimeoutMs, QObject *parent);
    // Reads what the peer has sent so far; the handler may run from here.
    void start();

    // Still collecting its frame: neither in the handler nor answered.
    bool isWaiting() const { return !m_inHandler && !m_done; }
    // When the peer last sent anything (or was accepted), and how much of
    // its frame has come.
    Clock::time_point lastProgress() const { return m_lastProgress; }
    qsizetype received() const { return m_frame.size(); }
    // Closes the peer unanswered.
    void drop();

private:
    qsizetype needed() const;
    quint32 field(int index) const;
    quint32 message() const { return field(0); }
    bool hasUnreadBytes() const;
    void checkDeadline();
    void readFrame();
    void dispatch();
    void reply(qint32 value);

    QLocalSocket *m_socket;
    InstanceServer::Handler m_handler;
    QTimer m_timer;
    QElapsedTimer m_age;
    const int m_silentTimeoutMs;
    const int m_frameTimeoutMs;
    Clock::time_point m_lastProgress = Clock::now();
    QByteArray m_frame;
    bool m_inHandler = false;
    bool m_done = false;
};
