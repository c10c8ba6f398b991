#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// Which proxy a connection to a web address goes through, read from the
// environment the way curl reads it: http_proxy for http (lower case only:
// a CGI program finds a request's "Proxy:" header in HTTP_PROXY),
// https_proxy or HTTPS_PROXY for https, all_proxy or ALL_PROXY where the
// scheme's own is not set, and no_proxy or NO_PROXY for the hosts reached
// directly.  The lower-case name wins; an empty variable counts as not set.
class ProxySettings
{
public:
    // curl's port for a proxy address that names none.
    static constexpr int kDefaultPort = 1080;

    ProxySettings() = default;
    ProxySettings(QByteArray httpProxy, QByteArray httpsProxy, QByteArray allProxy,
                  QByteArray noProxy);
    static ProxySettings fromEnvironment();

    // The proxy for target, with its port; none when target is reached
    // directly.  An address without a scheme is an http proxy's, as for
    // curl; one of another scheme, or no valid URL, comes back as it is, for
    // the caller to refuse or use.
    std::optional<QUrl> proxyFor(const QUrl &target) const;

    // Whether a no_proxy list names host (as a URL has it) on port: "*" names
    // every host; an entry names its host and every host under it
    // ("example.com" and ".example.com" both name www.example.com, not
    // notexample.com); an IP address or network ("10.0.0.0/8") names the
    // addresses in it; "name:port" or "[v6]:port" names that port only.
    // Entries are separated by commas or blanks.
    static bool bypasses(const QByteArray &noProxy, const QString &host, int port);

private:
    QByteArray m_httpProxy;
    QByteArray m_httpsProxy;
    QByteArray m_allProxy;
    QByteArray m_noProxy;
};
