#include "web/adspage.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

namespace {

Q_LOGGING_CATEGORY(lcWeb, "sorvane.web", QtInfoMsg)

// How long after the listener's click or key a followed link still counts
// as theirs.  The engine asks about a clicked link some ten milliseconds
// after the button comes up (under twenty with every core busy twice over),
// so a loaded machine has plenty of room; it is well below the five seconds
// in which the engine itself still takes a script's window.open() for the
// user's, so that a timer of the page seldom falls into it.
constexpr qint64 kListenerActionWindowMs = 1500;
// A logged address is cut there: a page chooses how long its addresses are.
constexpr qsizetype kLoggedAddressLength = 256;
// After this many addresses a page's cancelled navigations are no longer
// logged, so that it cannot fill the journal.
constexpr qsizetype kLoggedCancelsLimit = 64;

} // namespace

AdsPage::AdsPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    // The banner has no border and no scroll bars; wheel scrolling stays.
    settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    // The window never shows the page's icon: fetching it would cost a
    // request, and its decoding, at every minute's reload.
    settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    connect(this, &QWebEnginePage::newWindowRequested, this, &AdsPage::onNewWindowRequested);
    connect(this, &QWebEnginePage::loadFinished, this, [this] { m_documentLoading = false; });
}

void AdsPage::navigate(const QUrl &url)
{
    m_ownNavigation = true;
    load(url);
}

void AdsPage::reloadFromServer()
{
    m_ownReload = true;
    triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void AdsPage::noteListenerAction()
{
    m_sinceListenerAction.start();
}

bool AdsPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (isMainFrame && m_ownNavigation && type == NavigationTypeTyped) {
        m_ownNavigation = false;
        m_documentLoading = true;
        return true;
    }
    if (isMainFrame && m_ownReload && type == NavigationTypeReload) {
        m_ownReload = false;
        m_documentLoading = true;
        return true;
    }
    if (!m_adsLoaded)
        return true;
    if (!isMainFrame && isFramesOwnLoad(type))
        return true;
    // The engine reports a script's navigation, and a script's click() on a
    // link, as a link click too: only one that follows the listener's own
    // click or key is theirs.
    if (type == NavigationTypeLinkClicked && takeListenerAction())
        openInDefaultBrowser(url);
    else
        logCancelled("cancelled a navigation the listener did not ask for", url);
    return false;
}

// The engine reports the first load of a frame's address, when the document
// creates the frame (also by script), as neither a link nor a typed address,
// and the server's redirects on the way as redirects.  Once a frame holds a
// document, a link followed in it, by a click or by the ad's script, comes
// as a link click; so do the frames' loads of a reload of the whole page,
// which are let through while the page's own load is under way.
bool AdsPage::isFramesOwnLoad(NavigationType type) const
{
    return type == NavigationTypeOther || type == NavigationTypeRedirect || m_documentLoading;
}

// One click or key opens at most one address.
bool AdsPage::takeListenerAction()
{
    const bool recent = m_sinceListenerAction.isValid() &&
                        m_sinceListenerAction.elapsed() <= kListenerActionWindowMs;
    m_sinceListenerAction.invalidate();
    return recent;
}

void AdsPage::onNewWindowRequested(QWebEngineNewWindowRequest &request)
{
    // An ad that opens its target in a new window goes to the default
    // browser too, when the listener clicked it; the request itself is
    // dropped.  The engine counts a script's window.open() for seconds
    // after any click as the user's, so the listener's own action decides
    // as well.
    if (!m_adsLoaded)
        return;
    if (request.isUserInitiated() && takeListenerAction())
        openInDefaultBrowser(request.requestedUrl());
    else
        logCancelled("cancelled a new window the listener did not ask for", request.requestedUrl());
}

void AdsPage::openInDefaultBrowser(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(url);
    else
        logCancelled("cancelled a link to an address that is not a web address", url);
}

void AdsPage::logCancelled(const char *why, const QUrl &url)
{
    // Encoded, so that an address cannot break the log's lines.
    QString address = url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
    if (address.size() > kLoggedAddressLength) {
        address.truncate(kLoggedAddressLength);
        address += QLatin1String("...");
    }
    if (m_loggedCancels.size() >= kLoggedCancelsLimit || m_loggedCancels.contains(address))
        return;
    m_loggedCancels.insert(address);
    qCInfo(lcWeb, "%s: %s", why, qUtf8Printable(address));
    if (m_loggedCancels.size() == kLoggedCancelsLimit)
        qCInfo(lcWeb, "the banner's further cancelled navigations are not logged");
}
