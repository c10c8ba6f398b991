#pragma once

#include "platform/registrystore.h"
#include "platform/stationaddresses.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <memory>

class AudioChannelFactory;
class InstanceServer;
class KeyMouseFilter;
class Pages;
class QWebEngineView;
class TransportControls;
class WebPanes;


// The program's only window and the owner of all its state.  The layout is
// fixed at 96 dpi; every duty (pages, transport, panes, settings) lives in
// its own class, created and wired here.
class TfrmSorvane : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *kCaption = "Sorvane Player v4.1";
    static constexpr const char *kWindowClass = "Sorvane.Player";

    TfrmSorvane(AudioChannelFactory &audio, const StationAddresses &station,
                QWidget *parent = nullptr);
    ~TfrmSorvane() override;

    // Single-instance receiving side: answers one hand-off message.
    qint32 WMActivateInstance();
    qint32 WMCopyData(quint32 dwData, const QByteArray &block);
    void OnArgumentReceived(const QString &text);

    void ShowPage(int page);
    const StationAddresses &station() const { return m_station; }

    // Controls, named as laid out.
    QFrame *pnlTop = nullptr;
    QLabel *imgLeft = nullptr;
    QLabel *lblStatus = nullptr;
    QLabel *lblPlaying = nullptr;
    QFrame *pnlLeft = nullptr;
    QFrame *pnlLeftTop = nullptr;
    QLabel *imgHome = nullptr;
    QLabel *btnHome = nullptr;
    QLabel *imgAbout = nullptr;
    QLabel *btnAbout = nullptr;
    QLabel *imgHelp = nullptr;
    QLabel *btnHelp = nullptr;
    QLabel *imgContactus = nullptr;
    QLabel *btnContactUs = nullptr;
    QWebEngineView *WBChat = nullptr;
    QFrame *pnlErrorChat = nullptr;
    QLabel *lblErrorChat = nullptr;
    QFrame *pnlMain = nullptr;
    QWebEngineView *WBAds = nullptr;
    QFrame *pnlErrorAds = nullptr;
    QLabel *lblErrorAds = nullptr;
    QFrame *pnlMainBottom = nullptr;
    QFrame *btnPlay = nullptr;
    QLabel *imgPlay = nullptr;
    QFrame *btnStop = nullptr;
    QLabel *imgStop = nullptr;
    QSlider *tbVolume = nullptr;
    QFrame *btnMute = nullptr;
    QLabel *imgMute = nullptr;
    QLabel *imgMain = nullptr;
    QTextEdit *reText = nullptr;

    // Non-visual components.
    QTimer *TimerPlayer = nullptr;
    QTimer *TimerAds = nullptr;
    QMenu *PMChat = nullptr;
    QNetworkAccessManager *IdHTTP = nullptr;
    QAction *acHome = nullptr;
    QAction *acAbout = nullptr;
    QAction *acHelp = nullptr;
    QAction *acContactUs = nullptr;
    QAction *acPlay = nullptr;
    QAction *acStop = nullptr;
    QAction *acMute = nullptr;
    QAction *acVolM = nullptr;
    QAction *acVolP = nullptr;

    // Fields owned by the window itself; the duties keep theirs.
    qint32 FPosX = -1;
    qint32 FPosY = -1;
    RegistryStore FSettings;
    int FFontHandle = -1;

    Pages *pages() const { return m_pages.get(); }
    TransportControls *transport() const { return m_transport.get(); }
    WebPanes *webPanes() const { return m_webPanes.get(); }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void BuildLayout();
    void BuildActions();
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();

    void LoadSettings();
    void SaveSettings();

    StationAddresses m_station;
    AudioChannelFactory &m_audio;
    std::unique_ptr<Pages> m_pages;
    std::unique_ptr<TransportControls> m_transport;
    std::unique_ptr<WebPanes> m_webPanes;
    std::unique_ptr<KeyMouseFilter> m_keyMouseFilter;
    bool m_shownOnce = false;
    bool m_destroyed = false;
    // The window's place in normal (not minimised) state, kept up to date
    // while it moves, so closing while minimised stores where it was.
    QPoint m_normalPosition;
};
