#include "web/adspane.h"

#include "web/adspage.h"
#include "web/adsprobe.h"
#include "web/environmentproxyfactory.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {

constexpr int kRefreshInterval = 60000;
// Each wait for data of the probe's answer.
constexpr int kReadTimeout = 5000;

// A click, a tap, or the key that follows the focused link (Enter, when it
// goes down) or presses the focused button (Space, when it comes up): what
// the page takes for the user's activation of a link.
bool isListenerAction(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        const Qt::MouseButton button = static_cast<const QMouseEvent *>(event)->button();
        return button == Qt::LeftButton || button == Qt::MiddleButton;
    }
    case QEvent::TouchEnd:
        return true;
    case QEvent::KeyPress: {
        const int key = static_cast<const QKeyEvent *>(event)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    case QEvent::KeyRelease:
        return static_cast<const QKeyEvent *>(event)->key() == Qt::Key_Space;
    default:
        return false;
    }
}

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
    if (qApp)
        qApp->removeEventFilter(this);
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
    // The page's content is drawn, and takes the input, by a child of the
    // view that the engine replaces as it likes: the whole application is
    // watched, and an action counts when it reaches the view or a child.
    qApp->installEventFilter(this);
    switchOn();
    loadAds();
}

bool AdsPane::eventFilter(QObject *watched, QEvent *event)
{
    // Only what the window system delivered: no page, and no event the
    // program sends itself, makes the listener's action.
    if (event->spontaneous() && isListenerAction(event) && watched->isWidgetType()) {
        const QWidget *target = static_cast<QWidget *>(watched);
        const QWidget *pageView = view();
        if (pageView && (target == pageView || pageView->isAncestorOf(target)))
            m_page->noteListenerAction();
    }
    return false;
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
