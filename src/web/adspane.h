#pragma once

#include <QObject>
#include <QUrl>

class AdsPage;
class AdsProbe;
class QWebEngineProfile;
class TfrmSorvane;

// The banner strip: shown once its page answers, reloaded every minute while
// it answers, and never navigated away from.
class AdsPane : public QObject
{
    Q_OBJECT
public:
    AdsPane(TfrmSorvane &form, QWebEngineProfile *profile, QObject *parent = nullptr);
    ~AdsPane() override;

    void LoadAds();
    void TimerAdsTimer();
    void WBAdsDocumentComplete(bool ok);

    bool adsLoaded() const;
    AdsPage *page() const { return m_page; }
    AdsProbe &probe() const { return *m_probe; }

signals:
    // The banner's page (or its one reload) has completed.
    void documentCompleted();

private:
    enum class ProbeFor { Load, Refresh };
    void startProbe(ProbeFor purpose);
    void onProbeFinished(bool answered);

    TfrmSorvane &m_form;
    AdsPage *m_page = nullptr;
    AdsProbe *m_probe = nullptr;
    ProbeFor m_probeFor = ProbeFor::Load;
    // The navigation of LoadAds has not completed yet; its completion
    // reloads the page once.
    bool m_navigationPending = false;
};
