#include "platform/instancechannel.h"

QString InstanceProtocol::socketPath(const QString &name)
{
    return name;
}
InstanceServer::InstanceServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}
InstanceServer::~InstanceServer() = default;
bool InstanceServer::listen(const QString &) { return true; }
QString InstanceServer::socketPath() const { return {}; }
bool InstanceClient::findRunningInstance(const QString &, int) { return false; }
std::optional<qint32> InstanceClient::send(quint32, quint32, quint32, const QByteArray &, int,
                                           const QString &)
{
    return std::nullopt;
}
