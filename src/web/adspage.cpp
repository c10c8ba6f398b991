#include "web/adspage.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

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
    // A link followed inside a frame is cancelled without throwing its
    // address at the default browser: only the banner's own links go there.
    if (isMainFrame)
        openInDefaultBrowser(url);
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

void AdsPage::onNewWindowRequested(QWebEngineNewWindowRequest &request)
{
    // An ad that opens its target in a new window goes to the default
    // browser too, when the listener clicked it; the request itself is
    // dropped.
    if (m_adsLoaded && request.isUserInitiated())
        openInDefaultBrowser(request.requestedUrl());
}

void AdsPage::openInDefaultBrowser(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(url);
}
