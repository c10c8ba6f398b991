#include "platform/proxy/proxysettings.h"

#include <QtTest>

namespace {

const char *const kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

} // namespace

// Which proxy the environment names for an address, read as curl reads it.
class ProxySettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void proxyFromTheEnvironment_data();
    void proxyFromTheEnvironment();
    void noProxyList_data();
    void noProxyList();
};

void ProxySettingsTest::init()
{
    for (const char *name : kVariables)
        qunsetenv(name);
}

void ProxySettingsTest::cleanupTestCase()
{
    init();
}

void ProxySettingsTest::proxyFromTheEnvironment_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("target");
    // Empty: reached directly.
    QTest::addColumn<QString>("proxy");

    const QString http = QStringLiteral("http://radio.example/sorvane");
    const QString https = QStringLiteral("https://radio.example/sorvane");
    QTest::newRow("nothing set") << QStringList{} << http << "";
    QTest::newRow("http_proxy for http") << QStringList{"http_proxy=http://proxy.example:3128"}
                                         << http << "http://proxy.example:3128";
    // CGI puts a request's Proxy header into HTTP_PROXY.
    QTest::newRow("HTTP_PROXY is not read")
        << QStringList{"HTTP_PROXY=http://proxy.example:3128"} << http << "";
    QTest::newRow("http_proxy is not for https")
        << QStringList{"http_proxy=http://proxy.example:3128"} << https << "";
    QTest::newRow("https_proxy for https") << QStringList{"https_proxy=http://secure.example:8443"}
                                           << https << "http://secure.example:8443";
    QTest::newRow("HTTPS_PROXY for https") << QStringList{"HTTPS_PROXY=http://secure.example:8443"}
                                           << https << "http://secure.example:8443";
    QTest::newRow("lower case wins")
        << QStringList{"https_proxy=http://lower.example:1", "HTTPS_PROXY=http://upper.example:2"}
        << https << "http://lower.example:1";
    QTest::newRow("all_proxy where the scheme's is not set")
        << QStringList{"all_proxy=http://every.example:3"} << https << "http://every.example:3";
    QTest::newRow("ALL_PROXY where the scheme's is not set")
        << QStringList{"ALL_PROXY=http://every.example:3"} << http << "http://every.example:3";
    QTest::newRow("the scheme's own wins over all_proxy")
        << QStringList{"all_proxy=http://every.example:3", "http_proxy=http://own.example:4"}
        << http << "http://own.example:4";
    QTest::newRow("empty counts as not set")
        << QStringList{"https_proxy=", "HTTPS_PROXY=http://upper.example:2"} << https
        << "http://upper.example:2";
    QTest::newRow("curl's default port")
        << QStringList{"http_proxy=http://proxy.example"} << http << "http://proxy.example:1080";
    QTest::newRow("no scheme is http")
        << QStringList{"http_proxy=proxy.example:3128"} << http << "http://proxy.example:3128";
    QTest::newRow("credentials kept")
        << QStringList{"http_proxy=http://listener:s%40cret@proxy.example:3128"} << http
        << "http://listener:s%40cret@proxy.example:3128";
    QTest::newRow("another kind of proxy as it is")
        << QStringList{"all_proxy=socks5://proxy.example:1080"} << http
        << "socks5://proxy.example:1080";
    QTest::newRow("no_proxy names the host")
        << QStringList{"http_proxy=http://proxy.example:3128", "no_proxy=radio.example"} << http
        << "";
    QTest::newRow("NO_PROXY names the host")
        << QStringList{"https_proxy=http://proxy.example:3128", "NO_PROXY=.example"} << https << "";
    QTest::newRow("no_proxy names another host")
        << QStringList{"http_proxy=http://proxy.example:3128", "no_proxy=other.example"} << http
        << "http://proxy.example:3128";
    QTest::newRow("no_proxy port is the default port")
        << QStringList{"https_proxy=http://proxy.example:3128", "no_proxy=radio.example:443"}
        << https << "";
    QTest::newRow("not for other addresses")
        << QStringList{"http_proxy=http://proxy.example:3128"} << "file:///etc/passwd"
        << "";
}

void ProxySettingsTest::proxyFromTheEnvironment()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, target);
    QFETCH(QString, proxy);
    for (const QString &variable : environment) {
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        qputenv(variable.left(equals).toLatin1().constData(), variable.mid(equals + 1).toUtf8());
    }
    const std::optional<QUrl> chosen = ProxySettings::fromEnvironment().proxyFor(QUrl(target));
    QCOMPARE(chosen ? chosen->toString(QUrl::FullyEncoded) : QString(), proxy);
}

void ProxySettingsTest::noProxyList_data()
{
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("bypassed");

    QTest::newRow("empty") << QByteArray() << "radio.example" << 80 << false;
    QTest::newRow("star") << QByteArray("*") << "radio.example" << 80 << true;
    QTest::newRow("same name") << QByteArray("radio.example") << "radio.example" << 80 << true;
    QTest::newRow("any case") << QByteArray("Radio.Example") << "radio.EXAMPLE" << 80 << true;
    QTest::newRow("host under a domain") << QByteArray("example") << "radio.example" << 80 << true;
    QTest::newRow("leading dot") << QByteArray(".example") << "radio.example" << 80 << true;
    QTest::newRow("leading dot, the domain itself")
        << QByteArray(".example") << "example" << 80 << true;
    QTest::newRow("a name's tail is no domain")
        << QByteArray("dio.example") << "radio.example" << 80 << false;
    QTest::newRow("trailing dots")
        << QByteArray("radio.example.") << "radio.example." << 80 << true;
    QTest::newRow("list with blanks")
        << QByteArray(" other.example , radio.example") << "radio.example" << 80 << true;
    QTest::newRow("list with blanks only")
        << QByteArray("other.example radio.example") << "radio.example" << 80 << true;
    QTest::newRow("port matches") << QByteArray("radio.example:8000") << "radio.example" << 8000
                                  << true;
    QTest::newRow("port differs") << QByteArray("radio.example:8000") << "radio.example" << 80
                                  << false;
    QTest::newRow("address") << QByteArray("127.0.0.1") << "127.0.0.1" << 80 << true;
    QTest::newRow("other address") << QByteArray("127.0.0.2") << "127.0.0.1" << 80 << false;
    QTest::newRow("address's port") << QByteArray("127.0.0.1:8000") << "127.0.0.1" << 8000 << true;
    QTest::newRow("network") << QByteArray("10.0.0.0/8") << "10.1.2.3" << 80 << true;
    QTest::newRow("outside the network") << QByteArray("10.0.0.0/8") << "11.1.2.3" << 80 << false;
    QTest::newRow("an address is no name's tail")
        << QByteArray("0.1") << "127.0.0.1" << 80 << false;
    QTest::newRow("IPv6 address") << QByteArray("::1") << "::1" << 80 << true;
    QTest::newRow("IPv6 address with port") << QByteArray("[::1]:8000") << "::1" << 8000 << true;
    QTest::newRow("IPv6 address, other port") << QByteArray("[::1]:8000") << "::1" << 80 << false;
    QTest::newRow("IPv6 network") << QByteArray("fd00::/8") << "fd12::5" << 80 << true;
    QTest::newRow("bad port names nothing")
        << QByteArray("radio.example:http") << "radio.example" << 80 << false;
}

void ProxySettingsTest::noProxyList()
{
    QFETCH(QByteArray, noProxy);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, bypassed);
    QCOMPARE(ProxySettings::bypasses(noProxy, host, port), bypassed);
}

QTEST_GUILESS_MAIN(ProxySettingsTest)
#include "proxysettings_test.moc"
