#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QWebEnginePage>

// The banner's page.  Once the ads page has been navigated, the banner never
// leaves it: every further navigation of the page and of its frames is
// cancelled.  A link the listener clicked, in the page or in any of its
// frames, goes to the desktop's default browser instead; what the page or
// an ad's script navigates to by itself is only cancelled.  The frames load
// what the document gives them (an ad server's banner usually comes in one).
class AdsPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit AdsPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // The ads page was navigated: from now on the page holds on to it.
    bool adsLoaded() const { return m_adsLoaded; }
    void setAdsLoaded(bool loaded) { m_adsLoaded = loaded; }

    // Loads the ads page.  The engine asks about this load only after load()
    // returned, so the page lets exactly this one request through.
    void navigate(const QUrl &url);
    // Reloads the page from the server; this reload is never cancelled.
    void reloadFromServer();

    // The listener clicked, or pressed a key that follows a link, on the
    // banner just now, as the window system delivered it (page scripts can
    // fake events inside the page, never these).  Only a link followed
    // shortly after it goes to the default browser.
    void noteListenerAction();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    bool isFramesOwnLoad(NavigationType type) const;
    bool takeListenerAction();
    void onNewWindowRequested(QWebEngineNewWindowRequest &request);
    void openInDefaultBrowser(const QUrl &url);
    void logCancelled(const char *why, const QUrl &url);

    bool m_adsLoaded = false;
    bool m_ownNavigation = false;
    bool m_ownReload = false;
    // The page's own navigation or reload is under way: the frames of the
    // document load with it.
    bool m_documentLoading = false;
    // Since the listener's last click or key on the banner, until a link
    // followed uses it.
    QElapsedTimer m_sinceListenerAction;
    // Addresses already logged as cancelled: a page that navigates over and
    // over, or again after every reload, is logged once.
    QSet<QString> m_loggedCancels;
};
