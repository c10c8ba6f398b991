#pragma once

#include "platform/instanceserver.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QLocalSocket;

// One accepted peer of the instance server: collects its frame without
// blocking, asks the handler, replies and closes.  Deletes itself.
class InstanceConnection : public QObject
{
public:
    InstanceConnection(QLocalSocket *socket, const InstanceServer::Handler &handler, int timeoutMs,
                       QObject *parent);
    // Reads what the peer has sent so far; the handler may run from here.
    void start();

private:
    qsizetype needed() const;
    quint32 field(int index) const;
    quint32 message() const { return field(0); }
    void readFrame();
    void dispatch();
    void reply(qint32 value);
    void drop();

    QLocalSocket *m_socket;
    InstanceServer::Handler m_handler;
    QTimer m_timer;
    QByteArray m_frame;
    bool m_inHandler = false;
    bool m_done = false;
};
