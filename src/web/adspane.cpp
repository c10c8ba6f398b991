#include "web/adspane.h"

#include "ui/tfrmsorvane.h"
#include "web/adspage.h"
#include "web/adsprobe.h"

#include <QWebEngineScript>
#include <QWebEngineView>

AdsPane::AdsPane(TfrmSorvane &form, QWebEngineProfile *profile, QObject *parent)
    : QObject(parent)
    , m_form(form)
{
    // The view owns its page, so the page goes before the shared profile.
    m_page = new AdsPage(profile, m_form.WBAds);
    m_form.WBAds->setPage(m_page);
    m_probe = new AdsProbe(*m_form.IdHTTP, this);

    connect(m_probe, &AdsProbe::finished, this, &AdsPane::onProbeFinished);
    connect(m_page, &QWebEnginePage::loadFinished, this, &AdsPane::WBAdsDocumentComplete);
    connect(m_form.TimerAds, &QTimer::timeout, this, &AdsPane::TimerAdsTimer);
}

AdsPane::~AdsPane()
{
    m_page->disconnect(this);
    m_form.TimerAds->disconnect(this);
}

bool AdsPane::adsLoaded() const
{
    return m_page->adsLoaded();
}

void AdsPane::LoadAds()
{
    m_form.TimerAds->stop();
    m_page->setAdsLoaded(false);
    startProbe(ProbeFor::Load);
}

void AdsPane::TimerAdsTimer()
{
    if (m_page->adsLoaded())
        startProbe(ProbeFor::Refresh);
    else
        LoadAds();
}

void AdsPane::startProbe(ProbeFor purpose)
{
    m_probeFor = purpose;
    // A probe still under way answers for this one as well.
    if (!m_probe->isRunning())
        m_probe->start(QUrl(m_form.station().adsPageUrl));
}

void AdsPane::onProbeFinished(bool answered)
{
    if (m_probeFor == ProbeFor::Refresh) {
        // A page still loading skips this minute's reload.
        if (answered && !m_page->isLoading())
            m_page->Refresh2();
        return;
    }
    if (answered) {
        m_navigationPending = true;
        m_page->Navigate(QUrl(m_form.station().adsPageUrl));
        m_page->setAdsLoaded(true);
    }
    m_form.TimerAds->start();
}

void AdsPane::WBAdsDocumentComplete(bool ok)
{
    // The engine reports its own reloads and every cancelled navigation as
    // completed too: only the completion of LoadAds' navigation reloads.
    const bool reload = m_navigationPending;
    m_navigationPending = false;
    if (!ok)
        return;
    if (reload)
        m_page->Refresh2();
    m_page->runJavaScript(
        QStringLiteral("if (document.body) { document.body.style.borderStyle = 'none'; }"),
        QWebEngineScript::ApplicationWorld);
    emit documentCompleted();
}
