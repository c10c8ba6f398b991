#include "web/webpanes.h"

#include "ui/tfrmsorvane.h"
#include "web/adspane.h"
#include "web/chatmenu.h"
#include "web/chatpane.h"
#include "web/uuacieversion.h"

#include <QMessageBox>
#include <QNetworkCookieJar>
#include <QWebEngineProfile>
#include <QWebEngineView>

WebPanes::WebPanes(TfrmSorvane &form)
    : QObject(&form)
    , m_form(form)
{
    // Created after the views and owned by the window, so the views and
    // their pages are gone before the profile goes.
    m_profile = new QWebEngineProfile(QStringLiteral("SorvanePlayer"), &m_form);

    m_form.IdHTTP->setCookieJar(new QNetworkCookieJar(m_form.IdHTTP));
    m_form.IdHTTP->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    // The engine's own context menu never shows; the key and mouse filter
    // decides what a right click does.
    m_form.WBChat->setContextMenuPolicy(Qt::CustomContextMenu);
    m_form.WBAds->setContextMenuPolicy(Qt::CustomContextMenu);

    m_ads = std::make_unique<AdsPane>(m_form, m_profile);
    m_chat = std::make_unique<ChatPane>(m_form, m_profile);
    m_chatMenu = std::make_unique<ChatMenu>(m_form, *m_chat);
}

WebPanes::~WebPanes() = default;

void WebPanes::setPaneOn(QWebEngineView *view, bool on)
{
    view->setEnabled(on);
    view->setVisible(on);
}

void WebPanes::GatePanes()
{
    setPaneOn(m_form.WBChat, false);
    setPaneOn(m_form.WBAds, false);
    try {
        const RegistryStore machine = uUACIEVersion::openMachineStore();
        if (uUACIEVersion::IsIEVersionSupported(machine)) {
            uUACIEVersion::SetBrowserEmulation(m_form.FSettings);
            m_form.pnlErrorAds->hide();
            setPaneOn(m_form.WBAds, true);
            m_ads->LoadAds();
            if (uUACIEVersion::IsUACDisabled(machine)) {
                m_form.pnlErrorChat->hide();
                setPaneOn(m_form.WBChat, true);
                m_chat->LoadChat();
            } else {
                m_form.lblErrorChat->setText(QString::fromLatin1(kUacOn));
            }
        } else {
            m_form.lblErrorChat->setText(QString::fromLatin1(kEngineTooOldChat));
            m_form.lblErrorAds->setText(QString::fromLatin1(kEngineTooOldAds));
        }
    } catch (const uUACIEVersion::RegistryError &error) {
        QMessageBox::critical(&m_form, QString::fromLatin1(TfrmSorvane::kCaption),
                              error.message() + QLatin1Char('.'));
    }
}
