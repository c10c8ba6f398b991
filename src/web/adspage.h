#pragma once

#include <QWebEnginePage>

// The banner's page.  Once the ads page has been navigated, the banner never
// leaves it: every further navigation of the page is cancelled, and a web
// address is handed to the desktop's default browser instead.  Its frames
// load what the document gives them (an ad server's banner usually comes in
// one), but a link followed inside a frame is cancelled too.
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

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    bool isFramesOwnLoad(NavigationType type) const;
    void onNewWindowRequested(QWebEngineNewWindowRequest &request);
    void openInDefaultBrowser(const QUrl &url);

    bool m_adsLoaded = false;
    bool m_ownNavigation = false;
    bool m_ownReload = false;
    // The page's own navigation or reload is under way: the frames of the
    // document load with it.
    bool m_documentLoading = false;
};
