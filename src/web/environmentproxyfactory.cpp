#include "web/environmentproxyfactory.h"

#include "platform/proxy/proxysettings.h"

QList<QNetworkProxy> EnvironmentProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const std::optional<QUrl> proxy = ProxySettings::fromEnvironment().proxyFor(query.url());
    if (!proxy)
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    QNetworkProxy::ProxyType type = QNetworkProxy::DefaultProxy;
    if (proxy->scheme() == u"http")
        type = QNetworkProxy::HttpProxy;
    else if (proxy->scheme() == u"socks5" || proxy->scheme() == u"socks5h")
        type = QNetworkProxy::Socks5Proxy;
    // A proxy of a kind the client cannot use is no reason to go around
    // it: the request fails, as the stream's does.
    if (type == QNetworkProxy::DefaultProxy || !proxy->isValid() || proxy->host().isEmpty())
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QString(), 0)};
    return {QNetworkProxy(type, proxy->host(), quint16(proxy->port()),
                          proxy->userName(QUrl::FullyDecoded),
                          proxy->password(QUrl::FullyDecoded))};
}
