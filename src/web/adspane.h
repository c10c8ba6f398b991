#pragma once

#include "web/webpane.h"

#include <QUrl>

class AdsPage;
class AdsProbe;
class QNetworkAccessManager;
class QTimer;
class QWebEngineProfile;

// The banner strip: the view "WBAds" under its error panel "pnlErrorAds".
// The banner is shown once a HEAD request for its page answers 200, reloaded
// every minute ("TimerAds") while the page answers, and never navigated
// away from.  The HEAD requests go through the pane's own network client
// ("IdHTTP"), which keeps cookies and follows no redirects.  The pane
// watches the listener's clicks and keys on the banner, so that its page
// hands only the links the listener followed to the default browser.
class AdsPane : public WebPane
{
    Q_OBJECT
public:
    explicit AdsPane(QWidget *parent = nullptr);
    ~AdsPane() override;

    // Switches the pane on and shows the banner as soon as its page answers.
    // The profile must outlive the pane.
    void start(QWebEngineProfile *profile, const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class ProbeFor { Load, Refresh };

    void loadAds();
    void refreshAds();
    void startProbe(ProbeFor purpose);
    void onProbeFinished(bool answered);
    void onLoadFinished(bool ok);

    QUrl m_url;
    QNetworkAccessManager *m_network = nullptr;
    AdsProbe *m_probe = nullptr;
    QTimer *m_refreshTimer = nullptr;
    AdsPage *m_page = nullptr;
    ProbeFor m_probeFor = ProbeFor::Load;
    // The navigation of loadAds() has not completed yet; its completion
    // reloads the page once.
    bool m_navigationPending = false;
};
