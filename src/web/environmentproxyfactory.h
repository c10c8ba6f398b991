#pragma once

#include <QNetworkProxyFactory>

// The environment's proxies for Qt's network client, chosen as the stream
// chooses them (ProxySettings: http_proxy, https_proxy, all_proxy,
// no_proxy as curl reads them), so that the ads probe goes the way the
// stream goes.  Qt's own system configuration reads them otherwise (it
// takes http_proxy for https too, upper-case HTTP_PROXY, and no all_proxy).
class EnvironmentProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
};
