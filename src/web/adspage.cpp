#include "web/adspage.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

AdsPage::AdsPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    // The banner has no border and no scroll bars; wheel scrolling stays.
    settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    connect(this, &QWebEnginePage::newWindowRequested, this, &AdsPage::onNewWindowRequested);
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
        return true;
    }
    if (isMainFrame && m_ownReload && type == NavigationTypeReload) {
        m_ownReload = false;
        return true;
    }
    if (!m_adsLoaded)
        return true;
    // A frame loads its own content on every reload, and the engine reports
    // some of those loads as link clicks: a frame's navigation is cancelled
    // without throwing its address at the default browser.
    if (isMainFrame)
        openInDefaultBrowser(url);
    return false;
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
