/*
 * Decides whether a connection goes through a proxy and which one. fromEnvironment() copies the
 * variables once, so later changes to the environment do not reach an existing object. proxyFor()
 * then picks a value by scheme, lets bypasses() veto it and completes the address. bypasses()
 * compares IP addresses as addresses and all other hosts as dotted names.
 */
#include "platform/proxy/proxysettings.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <utility>

namespace {

// The first of the names that is set and not empty.
QByteArray firstSet(std::initializer_list<const char *> names)
{
    // The order of the names is their precedence; a value of blanks alone is passed over like an
    // unset one.
    for (const char *name : names) {
        const QByteArray value = qgetenv(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QString withoutTrailingDot(QString name)
{
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

// One entry of a no_proxy list as a host (or network) and a port, -1 for
// any port; false for an entry that names nothing.
bool splitEntry(const QString &entry, QString &host, int &port)
{
    // "[::1]:8080" gives host ::1 and port 8080, "example.com:80" splits at its colon, and a bare
    // "::1" stays whole with port -1.
    port = -1;
    host = entry;
    QString portText;
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = entry.mid(1, close - 1);
        const QString rest = entry.mid(close + 1);
        // Only a port may follow the bracket, so "[::1]x" is refused.
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        portText = rest.mid(1);
    } else if (entry.count(QLatin1Char(':')) == 1) {
        // More than one colon is an IPv6 address without a port.
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        host = entry.left(colon);
        portText = entry.mid(colon + 1);
    }
    // An empty port, as in "example.com:", leaves -1 and so means any port.
    if (!portText.isEmpty()) {
        bool numeric = false;
        port = portText.toInt(&numeric);
        if (!numeric || port <= 0 || port > 65535)
            return false;
    }
    return !host.isEmpty();
}

bool namesAddress(const QString &entry, const QHostAddress &address)
{
    if (entry.contains(QLatin1Char('/'))) {
        const QPair<QHostAddress, int> network = QHostAddress::parseSubnet(entry);
        // A network that cannot be parsed has a null address and matches nothing.
        return !network.first.isNull() && address.isInSubnet(network);
    }
    const QHostAddress named(entry);
    return !named.isNull() && named.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

} // namespace

ProxySettings::ProxySettings(QByteArray httpProxy, QByteArray httpsProxy, QByteArray allProxy,
                             QByteArray noProxy)
    : m_httpProxy(std::move(httpProxy))
    , m_httpsProxy(std::move(httpsProxy))
    , m_allProxy(std::move(allProxy))
    , m_noProxy(std::move(noProxy))
{}

ProxySettings ProxySettings::fromEnvironment()
{
    return ProxySettings(firstSet({"http_proxy"}), firstSet({"https_proxy", "HTTPS_PROXY"}),
                         firstSet({"all_proxy", "ALL_PROXY"}), firstSet({"no_proxy", "NO_PROXY"}));
}

std::optional<QUrl> ProxySettings::proxyFor(const QUrl &target) const
{
    QByteArray chosen;
    if (target.scheme() == u"http")
        chosen = m_httpProxy;
    else if (target.scheme() == u"https")
        chosen = m_httpsProxy;
    else
        return {};
    // The fallback applies to http and https only; other schemes have already returned without a
    // proxy.
    if (chosen.isEmpty())
        chosen = m_allProxy;
    const int port = target.port(target.scheme() == u"https" ? 443 : 80);
    if (chosen.isEmpty() || bypasses(m_noProxy, target.host(), port))
        return {};
    // Without a scheme, the host in "localhost:3128" would be parsed as the scheme.
    if (!chosen.contains("://"))
        chosen.prepend("http://");
    QUrl proxy = QUrl::fromEncoded(chosen, QUrl::TolerantMode);
    // A port below zero means that none was given. An invalid URL is left alone, so that it stays
    // recognisable as invalid.
    if (proxy.isValid() && proxy.port() < 0)
        proxy.setPort(kDefaultPort);
    return proxy;
}

bool ProxySettings::bypasses(const QByteArray &noProxy, const QString &host, int port)
{
    // Host and list are both lowered and freed of trailing dots, so plain string comparison is
    // enough below.
    const QString wanted = withoutTrailingDot(host.toLower());
    // Null unless the host is a literal IP address; no name is looked up.
    const QHostAddress address(wanted);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries =
        QString::fromLatin1(noProxy).toLower().split(separators, Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (entry == u"*")
            return true;
        QString named;
        int namedPort = -1;
        // A malformed entry, or one for another port, is skipped without ending the search.
        if (!splitEntry(entry, named, namedPort) || (namedPort >= 0 && namedPort != port))
            continue;
        // An address is named by an address only, never by a name's tail.
        if (!address.isNull()) {
            if (namesAddress(named, address))
                return true;
            continue;
        }
        while (named.startsWith(QLatin1Char('.')))
            named.remove(0, 1);
        named = withoutTrailingDot(named);
        // An entry of dots alone is empty by now and would equal an empty host.
        if (named.isEmpty())
            continue;
        if (wanted == named || wanted.endsWith(QLatin1Char('.') + named))
            return true;
    }
    return false;
}
