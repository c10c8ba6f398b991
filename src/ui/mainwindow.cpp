#include "ui/mainwindow.h"

#include "platform/instancechannel.h"
#include "player/streamplayer.h"
#include "player/transport.h"
#include "ui/controls.h"
#include "ui/focusframe.h"
#include "ui/navigationpanel.h"
#include "ui/pageview.h"
#include "ui/settings.h"
#include "ui/theme.h"
#include "ui/topbar.h"
#include "ui/transportbar.h"
#include "ui/windowplacement.h"
#include "web/adspane.h"
#include "web/chatpane.h"
#include "web/inputfilter.h"
#include "web/panegate.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QScreen>
#include <QWebEngineView>

namespace {

Q_LOGGING_CATEGORY(lcSettings, "sorvane.settings", QtInfoMsg)

// Reads the user's settings, and says once when the file there is refused,
// so that this run's settings are not saved, or is kept aside at the save.
void loadSettingsStore(RegistryStore &store)
{
    if (!store.load()) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("%1; the file is left as it is, and the settings of this run "
                              "are not saved")
                   .arg(store.error());
    } else if (store.isUnparsable()) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("%1 holds no settings that can be read (%2); it is kept as %3 "
                              "when the settings are saved")
                   .arg(store.path(), store.error(), store.badCopyPath());
    }
}

// To a screen reader the window is a frame, named by its caption, as a
// main window is; a plain widget would be a filler.
QAccessibleInterface *accessibleWindow(const QString &className, QObject *object)
{
    if (className == QLatin1String(MainWindow::staticMetaObject.className()) &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

MainWindow::MainWindow(StreamPlayer &player, Transport &transport, WebProfileSource webProfile,
                       const StationAddresses &station, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_player(player)
    , m_transport(transport)
    , m_webProfile(std::move(webProfile))
    , m_station(station)
    , m_settings(RegistryStore::userStorePath())
{
    QAccessible::installFactory(accessibleWindow);
    Theme::loadEmbeddedFont();
    setObjectName(QStringLiteral("frmSorvane"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(QGuiApplication::windowIcon());
    setFixedSize(900, 600);
    // The window's default font; fontconfig finds a stand-in for the face.
    setFont(Theme::pixelFont(QFont(QStringLiteral("MS Sans Serif")), 11, false));

    buildParts();
    connectParts();
    showPage(Page::Home);
    loadSettingsStore(m_settings);
    loadSettings();
    m_inputFilter->install();
}

MainWindow::~MainWindow()
{
    // Nothing in releasing may keep the program from exiting.
    try {
        m_inputFilter->remove();
        saveSettings();
    } catch (...) {
    }
}

void MainWindow::buildParts()
{
    m_topBar = new TopBar(this);
    m_topBar->setGeometry(0, 0, 900, 60);

    QFrame *left = Controls::panel(this, "pnlLeft", QRect(0, 60, 300, 540));
    m_navigation = new NavigationPanel(left);
    m_navigation->setGeometry(0, 0, 300, 95);
    m_chat = new ChatPane(left);
    m_chat->setGeometry(0, 95, 300, 445);

    QFrame *main = Controls::panel(this, "pnlMain", QRect(300, 60, 600, 540));
    m_ads = new AdsPane(main);
    m_ads->setGeometry(0, 0, 600, 125);
    m_pageView = new PageView(main);
    m_pageView->setGeometry(0, 125, 600, 375);
    m_transportBar = new TransportBar(main);
    m_transportBar->setGeometry(0, 500, 600, 40);

    m_inputFilter = new InputFilter(m_chat, m_ads, this);
    // Made last, so that it lies over every part; the window owns it.  It
    // follows the web panes rather than their views, which fill them and
    // are made only when a pane starts.
    new FocusFrame(this, QList<QWidget *>{m_chat} + m_navigation->tabStops() +
                             m_transportBar->tabStops() +
                             QList<QWidget *>{m_ads, m_pageView->tabStop()});
    // The window opens with the keyboard on the volume, wherever Tab would
    // start.
    m_transportBar->tabStops().constFirst()->setFocus(Qt::OtherFocusReason);
}

QList<QWidget *> MainWindow::tabStops() const
{
    // A pane that does not run has no view.
    QList<QWidget *> stops = QList<QWidget *>{m_chat->view()} + m_navigation->tabStops() +
                             m_transportBar->tabStops() +
                             QList<QWidget *>{m_ads->view(), m_pageView->tabStop()};
    stops.removeAll(nullptr);
    return stops;
}

void MainWindow::connectParts()
{
    using Phase = StreamPlayer::Phase;
    connect(m_navigation, &NavigationPanel::pageRequested, this, &MainWindow::showPage);
    connect(m_topBar, &TopBar::titleNotificationsSwitched, this,
            &MainWindow::titleNotificationsSwitched);

    // Every press, click and key goes to the transport, which decides.
    connect(m_transportBar, &TransportBar::playRequested, &m_transport, &Transport::play);
    connect(m_transportBar, &TransportBar::stopRequested, &m_transport, &Transport::stop);
    connect(m_transportBar, &TransportBar::playPauseRequested, &m_transport, &Transport::playPause);
    connect(m_transportBar, &TransportBar::muteRequested, &m_transport, &Transport::toggleMute);
    connect(m_transportBar, &TransportBar::volumeDownRequested, &m_transport,
            &Transport::volumeDown);
    connect(m_transportBar, &TransportBar::volumeUpRequested, &m_transport, &Transport::volumeUp);
    connect(m_transportBar, &TransportBar::volumeChanged, &m_transport,
            &Transport::setVolumePosition);

    connect(&m_transport, &Transport::controlsChanged, m_transportBar, &TransportBar::setControls);
    connect(&m_transport, &Transport::phaseChanged, m_transportBar, &TransportBar::setPhase);
    connect(&m_transport, &Transport::mutedChanged, m_transportBar, &TransportBar::setMuted);
    connect(&m_transport, &Transport::volumePositionChanged, m_transportBar,
            &TransportBar::setVolumePosition);
    // The bar starts as the transport stands; the volume is shown it once
    // the settings are loaded.
    m_transportBar->setControls(m_transport.controls());
    m_transportBar->setMuted(m_transport.isMuted());
    connect(&m_player, &StreamPlayer::statusTextChanged, m_topBar, &TopBar::setStatusText);
    connect(&m_player, &StreamPlayer::titleChanged, m_topBar, &TopBar::setTitle);
    // Why the last attempt failed, for as long as the window says it retries.
    auto failureHint = [this] {
        m_topBar->setStatusToolTip(m_player.phase() == Phase::Retrying ? m_player.failureReason()
                                                                       : QString());
    };
    connect(&m_player, &StreamPlayer::phaseChanged, this, failureHint);
    connect(&m_player, &StreamPlayer::failureReasonChanged, this, failureHint);
    // The title turns while it plays aloud.
    auto titleMoves = [this] {
        m_topBar->setTitleMoving(m_player.phase() == Phase::Playing && !m_player.isMuted());
    };
    connect(&m_player, &StreamPlayer::phaseChanged, this, titleMoves);
    connect(&m_player, &StreamPlayer::mutedChanged, this, titleMoves);
}

void MainWindow::showPage(Page page)
{
    m_navigation->setCurrentPage(page);
    m_pageView->showPage(page);
}

void MainWindow::loadSettings()
{
    if (WindowPlacement::isPlaceable())
        loadPosition();
    // A stored volume out of range is held as the slider shows it: one below
    // silence leaves the slider where it is, so no change of the slider
    // would bring it back into range before it is written again.  The
    // slider's change comes back as the volume.
    m_transport.loadVolume(Settings::boundedVolume(Settings::readVolume(m_settings)));
}

void MainWindow::loadPosition()
{
    const qint32 x = Settings::readPosition(m_settings, Settings::kPositionX);
    const qint32 y = Settings::readPosition(m_settings, Settings::kPositionY);
    QPoint position = pos();
    if (x != -1 && y != -1) {
        position = QPoint(x, y);
    } else if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        position = available.center() - QPoint(width() / 2, height() / 2);
    }
    // A place remembered from another set of screens, or a window larger
    // than the screen at its scale, may leave the window partly off screen:
    // it moves onto the nearest screen.  The stored values keep meaning the
    // window's left and top edges, those of its frame.  The frame is not
    // known before the window manager has framed the window: until then the
    // window alone is fitted, and the whole frame once it is there.
    move(WindowPlacement::place(QRect(position, frameGeometry().size()),
                                WindowPlacement::availableAreas()));
    m_normalPosition = pos();
    m_frameToFit = true;
}

void MainWindow::fitFrame()
{
    if (!m_frameToFit || !isVisible() || (windowState() & Qt::WindowMinimized))
        return;
    const QRect frame = frameGeometry();
    // Not framed yet, or never: a window manager that draws no frame, or none
    // at all.
    if (frame.size() == size())
        return;
    m_frameToFit = false;
    const QPoint placed = WindowPlacement::place(frame, WindowPlacement::availableAreas());
    if (placed != frame.topLeft())
        move(placed);
}

void MainWindow::saveSettings()
{
    // Where the window system keeps the window's place to itself, the place
    // remembered from another session stays as it was.
    if (WindowPlacement::isPlaceable()) {
        const QPoint position = (windowState() & Qt::WindowMinimized) ? m_normalPosition : pos();
        Settings::writePosition(m_settings, Settings::kPositionX, position.x());
        Settings::writePosition(m_settings, Settings::kPositionY, position.y());
    }
    Settings::writeVolume(m_settings, m_player.volume());
    m_settings.save();
}

bool MainWindow::storeSetting(const QString &name, const RegistryValue &value)
{
    return m_settings.setValue(QLatin1String(Settings::kKey), name, value) && m_settings.save();
}

void MainWindow::setTitleNotificationsOn(bool on)
{
    m_topBar->setTitleNotificationsOn(on);
}

void MainWindow::activate()
{
    if (windowState() & Qt::WindowMinimized)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

bool MainWindow::receiveArguments(quint32 tag, const QByteArray &block)
{
    if (tag != InstanceProtocol::kCopyDataArgsMagic) {
        // One box at a time: blocks that come while it is open are refused
        // without one, or every block would open a box inside the previous
        // box's loop until the stack runs out.
        if (m_refusingBlock)
            return false;
        const QScopedValueRollback<bool> refusing(m_refusingBlock, true);
        QMessageBox::critical(this, QString::fromLatin1(kCaption),
                              QStringLiteral("Invalid data structure passed in WM_COPYDATA."));
        return false;
    }
    for (const QByteArray &argument : InstanceProtocol::splitArgumentBlock(block))
        emit argumentReceived(QString::fromLocal8Bit(argument));
    return true;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitFrame();
    if (!m_shownOnce) {
        m_shownOnce = true;
        PaneGate::gate(*m_chat, *m_ads, m_settings, m_webProfile, m_station, this);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing ends the program: the sound stops at once, the texts stay.
    m_player.shutdown();
    event->accept();
    emit closed();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (!(windowState() & Qt::WindowMinimized))
        m_normalPosition = pos();
    // Framing moves the window (its frame keeps the place asked for): the
    // frame is known now.
    fitFrame();
}

bool MainWindow::focusNextPrevChild(bool next)
{
    // The laid-out focus order: the chat pane, the page entries, the volume
    // slider, Play, Stop and Mute, the banner, the page text.  Kept here
    // rather than in Qt's focus chain because a web view replaces its inner
    // focus widget whenever it changes site.
    const QList<QWidget *> stops = tabStops();
    QWidget *focus = QApplication::focusWidget();
    qsizetype current = -1;
    for (qsizetype i = 0; i < stops.size(); ++i)
        if (focus && (focus == stops[i] || stops[i]->isAncestorOf(focus)))
            current = i;
    const qsizetype count = stops.size();
    for (qsizetype step = 1; step <= count; ++step) {
        const qsizetype index = ((current + (next ? step : -step)) % count + count) % count;
        QWidget *candidate = stops[index];
        if (candidate->isVisible() && candidate->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}
