#include "web/adspane.h"

#include "web/adspage.h"
#include "web/adsprobe.h"
#include "web/environmentproxyfactory.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {

constexpr int kRefreshInterval = 60000;
// Each wait for data of the probe's answer.
constexpr int kReadTimeout = 5000;

} // namespace

AdsPane::AdsPane(QWidget *parent)
    : WebPane(QStringLiteral("WBAds"), QStringLiteral("pnlErrorAds"), QStringLiteral("lblErrorAds"),
              parent)
    , m_network(new QNetworkAccessManager(this))
    , m_refreshTimer(new QTimer(this))
{
    setAccessibleName(QStringLiteral("Advertisement"));
    m_network->setObjectName(QStringLiteral("IdHTTP"));
    m_network->setCookieJar(new QNetworkCookieJar(m_network));
    // A redirecting ads address never counts as answering.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setTransferTimeout(kReadTimeout);
    // The probe reaches the page the way the stream reaches the station.
    m_network->setProxyFactory(new EnvironmentProxyFactory);
    m_probe = new AdsProbe(*m_network, this);
    connect(m_probe, &AdsProbe::finished, this, &AdsPane::onProbeFinished);

    m_refreshTimer->setObjectName(QStringLiteral("TimerAds"));
    m_refreshTimer->setInterval(kRefreshInterval);
    connect(m_refreshTimer, &QTimer::timeout, this, &AdsPane::refreshAds);
}

AdsPane::~AdsPane()
{
    // The view deletes the page after this pane's own part is gone.
    if (m_page)
        m_page->disconnect(this);
}

void AdsPane::start(QWebEngineProfile *profile, const QUrl &url)
{
    m_url = url;
    // The view owns its page, so the page goes before the shared profile.
    QWebEngineView *pageView = makeView();
    m_page = new AdsPage(profile, pageView);
    pageView->setPage(m_page);
    connect(m_page, &QWebEnginePage::loadFinished, this, &AdsPane::onLoadFinished);
    switchOn();
    loadAds();
}

void AdsPane::loadAds()
{
    m_refreshTimer->stop();
    m_page->setAdsLoaded(false);
    startProbe(ProbeFor::Load);
}

void AdsPane::refreshAds()
{
    if (m_page->adsLoaded())
        startProbe(ProbeFor::Refresh);
    else
        loadAds();
}

void AdsPane::startProbe(ProbeFor purpose)
{
    m_probeFor = purpose;
    // A probe still under way answers for this one as well.
    if (!m_probe->isRunning())
        m_probe->start(m_url);
}

void AdsPane::onProbeFinished(bool answered)
{
    if (m_probeFor == ProbeFor::Refresh) {
        // A page still loading skips this minute's reload.
        if (answered && !m_page->isLoading())
            m_page->reloadFromServer();
        return;
    }
    if (answered) {
        m_navigationPending = true;
        m_page->navigate(m_url);
        m_page->setAdsLoaded(true);
    }
    m_refreshTimer->start();
}

void AdsPane::onLoadFinished(bool ok)
{
    // The engine reports its own reloads and every cancelled navigation as
    // completed too: only the completion of loadAds' navigation reloads.
    const bool reload = m_navigationPending;
    m_navigationPending = false;
    if (!ok)
        return;
    if (reload)
        m_page->reloadFromServer();
    // No border around the banner; the page has no scroll bars either.
    m_page->runJavaScript(
        QStringLiteral("if (document.body) { document.body.style.borderStyle = 'none'; }"),
        QWebEngineScript::ApplicationWorld);
}
