/*
 * Builds the fixed-size main window and ties its life to the helpers for pages, transport, web
 * panes and key and mouse filtering. The constructor makes the widgets, then the actions, then the
 * helpers, which work on the form's own widgets, and last calls FormCreate for theme, first page,
 * settings and audio. The first show has the web panes gated, and closing is passed to the
 * transport. FormDestroy, run from the destructor, releases font and audio and saves position and
 * volume through FSettings. WMActivateInstance brings the window forward, and WMCopyData splits a
 * block into arguments.
 */
#include "ui/tfrmsorvane.h"

#include "platform/audiochannel.h"
#include "platform/instancechannel.h"
#include "ui/pages.h"
#include "ui/settings.h"
#include "ui/theme.h"
#include "ui/transportcontrols.h"
#include "web/ukeymouseproc.h"
#include "web/webpanes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QWebEngineView>

namespace {

// Sizes are in pixels, not points, so the text keeps its proportion to the fixed rectangles
// whatever the screen's dots per inch.
QFont pixelFont(const QFont &base, int pixelHeight, bool bold)
{
    QFont font = base;
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QFrame *makePanel(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(geometry);
    panel->setFrameStyle(QFrame::NoFrame);
    return panel;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    // Text is shown literally; with automatic detection, a title containing tags could be taken
    // for markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeImage(QWidget *parent, const char *name, const QRect &geometry, const QString &picture)
{
    QLabel *image = makeLabel(parent, name, geometry);
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An empty path leaves the label without a picture until one is set, as Pages::ShowPage does
    // for imgMain.
    if (!picture.isEmpty())
        image->setPixmap(QPixmap(picture));
    return image;
}

// The Play, Stop and Mute buttons: a square panel with a one-pixel raised
// bevel and its glyph centred at 4,4.
QFrame *makeTransportButton(QWidget *parent, const char *name, int left, const char *glyphName,
                            const QString &glyph, QLabel **glyphLabel)
{
    // Buttons placed 24 apart touch each other: Play at 8 ends at 32, where Stop begins.
    QFrame *button = makePanel(parent, name, QRect(left, 8, 24, 24));
    button->setFrameStyle(QFrame::Panel | QFrame::Raised);
    button->setLineWidth(1);
    *glyphLabel = makeImage(button, glyphName, QRect(4, 4, 16, 16), glyph);
    return button;
}

// The result is a plain label, not a button: its clicks and hover underline come from the event
// filter that Pages installs on it.
QLabel *makeNavigationLabel(QWidget *parent, const char *name, const QRect &geometry,
                            const QString &caption)
{
    QLabel *label = makeLabel(parent, name, geometry);
    label->setText(caption);
    label->setFont(pixelFont(label->font(), 16, true));
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

// An error panel over a web pane: lowered bevel, centred word-wrapped text.
QFrame *makeErrorPanel(QWidget *parent, const char *name, const QRect &geometry,
                       const char *labelName, QLabel **label)
{
    QFrame *panel = makePanel(parent, name, geometry);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The label below is inset by this one pixel on each side, since a child over the whole panel
    // would cover the bevel: a panel of 300 by 445 gets a label of 298 by 443.
    panel->setLineWidth(1);
    panel->setFont(pixelFont(panel->font(), 11, false));
    *label = makeLabel(panel, labelName, QRect(1, 1, geometry.width() - 2, geometry.height() - 2));
    (*label)->setAlignment(Qt::AlignCenter);
    (*label)->setWordWrap(true);
    (*label)->setFont(pixelFont(panel->font(), 11, false));
    return panel;
}

} // namespace

TfrmSorvane::TfrmSorvane(AudioChannelFactory &audio, const StationAddresses &station,
                         QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
    , m_station(station)
    , m_audio(audio)
{
    setObjectName(QStringLiteral("frmSorvane"));
    // The order from here to FormCreate matters: the Pages constructor connects to the actions and
    // filters the labels, and FormCreate calls into the helpers.
    BuildLayout();
    BuildActions();

    // Pages is also a child object of the form. The member is destroyed before the QWidget base
    // deletes its children, and a destroyed child leaves its parent's list, so it is deleted once.
    m_pages = std::make_unique<Pages>(*this);
    m_transport = std::make_unique<TransportControls>(*this, m_audio);
    m_webPanes = std::make_unique<WebPanes>(*this);
    m_keyMouseFilter = std::make_unique<KeyMouseFilter>(*this);

    FormCreate();
}

TfrmSorvane::~TfrmSorvane()
{
    // Runs while the members and the QWidget base still exist: saving needs the window position,
    // the transport's volume and FSettings.
    FormDestroy();
}

void TfrmSorvane::BuildLayout()
{
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(QGuiApplication::windowIcon());
    // Rectangles below are relative to their parent and add up to this size: 60 + 540 high, 300 +
    // 600 wide. In pnlMain the banner, page and transport bar take 125 + 375 + 40 = 540; in
    // pnlLeft the links and chat take 95 + 445 = 540. A change to one has to be carried into its
    // neighbours and into the page rectangles of Pages.
    setFixedSize(900, 600);
    // The window's default font; fontconfig finds a stand-in for the face.
    setFont(pixelFont(QFont(QStringLiteral("MS Sans Serif")), 11, false));

    pnlTop = makePanel(this, "pnlTop", QRect(0, 0, 900, 60));
    imgLeft = makeImage(pnlTop, "imgLeft", QRect(0, 0, 300, 60), QString());
    // Right-aligned against x = 499, as the label that sizes itself to its
    // text would stand.
    lblStatus = makeLabel(pnlTop, "lblStatus", QRect(312, 16, 187, 24));
    lblStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblStatus->setFont(pixelFont(font(), 21, true));
    lblStatus->setText(QStringLiteral("You are listening to:"));
    lblPlaying = makeLabel(pnlTop, "lblPlaying", QRect(504, 16, 384, 24));
    lblPlaying->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblPlaying->setFont(pixelFont(font(), 21, true));

    pnlLeft = makePanel(this, "pnlLeft", QRect(0, 60, 300, 540));
    pnlLeftTop = makePanel(pnlLeft, "pnlLeftTop", QRect(0, 0, 300, 95));
    imgHome = makeImage(pnlLeftTop, "imgHome", QRect(16, 18, 24, 24),
                        QStringLiteral(":/window/nav-home.png"));
    btnHome =
        makeNavigationLabel(pnlLeftTop, "btnHome", QRect(44, 18, 48, 20), QStringLiteral("Home"));
    imgAbout = makeImage(pnlLeftTop, "imgAbout", QRect(16, 58, 26, 24),
                         QStringLiteral(":/window/nav-about.png"));
    btnAbout =
        makeNavigationLabel(pnlLeftTop, "btnAbout", QRect(44, 58, 49, 20), QStringLiteral("About"));
    imgHelp = makeImage(pnlLeftTop, "imgHelp", QRect(136, 18, 24, 24),
                        QStringLiteral(":/window/nav-help.png"));
    btnHelp =
        makeNavigationLabel(pnlLeftTop, "btnHelp", QRect(160, 18, 38, 20), QStringLiteral("Help"));
    imgContactus = makeImage(pnlLeftTop, "imgContactus", QRect(136, 58, 24, 24),
                             QStringLiteral(":/window/nav-contactus.png"));
    btnContactUs = makeNavigationLabel(pnlLeftTop, "btnContactUs", QRect(160, 58, 91, 20),
                                       QStringLiteral("Contact Us"));

    WBChat = new QWebEngineView(pnlLeft);
    WBChat->setObjectName(QStringLiteral("WBChat"));
    WBChat->setGeometry(0, 95, 300, 445);
    pnlErrorChat = makeErrorPanel(pnlLeft, "pnlErrorChat", QRect(0, 95, 300, 445), "lblErrorChat",
                                  &lblErrorChat);

    pnlMain = makePanel(this, "pnlMain", QRect(300, 60, 600, 540));
    WBAds = new QWebEngineView(pnlMain);
    WBAds->setObjectName(QStringLiteral("WBAds"));
    WBAds->setGeometry(0, 0, 600, 125);
    pnlErrorAds =
        makeErrorPanel(pnlMain, "pnlErrorAds", QRect(0, 0, 600, 125), "lblErrorAds", &lblErrorAds);

    // Made before reText, because later siblings lie on top and the text has to stand over its
    // picture.
    imgMain = makeImage(pnlMain, "imgMain", QRect(0, 125, 600, 375), QString());
    reText = new QTextEdit(pnlMain);
    reText->setObjectName(QStringLiteral("reText"));
    // Just a starting place: Pages::ShowPage sets the rectangle anew for each page that has text.
    reText->setGeometry(24, 149, 576, 351);
    reText->setReadOnly(true);
    reText->setTabChangesFocus(true);
    reText->setFrameStyle(QFrame::NoFrame);
    reText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page picture shows through behind the text.
    reText->viewport()->setAutoFillBackground(false);
    QPalette textPalette = reText->palette();
    textPalette.setColor(QPalette::Base, Qt::transparent);
    reText->setPalette(textPalette);

    pnlMainBottom = makePanel(pnlMain, "pnlMainBottom", QRect(0, 500, 600, 40));
    btnPlay = makeTransportButton(pnlMainBottom, "btnPlay", 8, "imgPlay",
                                  QStringLiteral(":/window/glyph-play.png"), &imgPlay);
    btnStop = makeTransportButton(pnlMainBottom, "btnStop", 32, "imgStop",
                                  QStringLiteral(":/window/glyph-stop.png"), &imgStop);
    tbVolume = new QSlider(Qt::Horizontal, pnlMainBottom);
    tbVolume->setObjectName(QStringLiteral("tbVolume"));
    tbVolume->setGeometry(64, 4, 497, 30);
    // One slider step is a hundredth of full volume. Values set from outside the range are clamped
    // to it.
    tbVolume->setRange(0, 100);
    tbVolume->setValue(0);
    tbVolume->setSingleStep(1);
    tbVolume->setPageStep(2);
    tbVolume->setFocusPolicy(Qt::StrongFocus);
    tbVolume->setToolTip(QStringLiteral("Volume"));
    // Ticks at both ends only.
    tbVolume->setTickPosition(QSlider::TicksBothSides);
    tbVolume->setTickInterval(100);
    btnMute = makeTransportButton(pnlMainBottom, "btnMute", 568, "imgMute",
                                  QStringLiteral(":/window/glyph-mute.png"), &imgMute);

    // Error panels cover the panes from creation on, with empty texts.
    pnlErrorChat->raise();
    pnlErrorAds->raise();

    // Both timers are set up here but not started: TimerPlayer ticks ten times a second, TimerAds
    // once a minute.
    TimerPlayer = new QTimer(this);
    TimerPlayer->setObjectName(QStringLiteral("TimerPlayer"));
    TimerPlayer->setInterval(100);
    TimerAds = new QTimer(this);
    TimerAds->setObjectName(QStringLiteral("TimerAds"));
    TimerAds->setInterval(60000);

    PMChat = new QMenu(this);
    PMChat->setObjectName(QStringLiteral("PMChat"));

    IdHTTP = new QNetworkAccessManager(this);
    IdHTTP->setObjectName(QStringLiteral("IdHTTP"));
    // A redirect comes back as the reply itself instead of being followed, so whoever uses IdHTTP
    // sees the redirect status.
    IdHTTP->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void TfrmSorvane::BuildActions()
{
    // Creates an action and stores it in the member passed by reference. addAction is needed
    // because a shortcut works only for an action that a widget holds; the window context lets it
    // fire whichever child has the focus.
    auto action = [this](QAction *&target, const char *name, const QKeySequence &shortcut) {
        target = new QAction(this);
        target->setObjectName(QString::fromLatin1(name));
        target->setShortcut(shortcut);
        target->setShortcutContext(Qt::WindowShortcut);
        addAction(target);
    };
    action(acHome, "acHome", QKeySequence(Qt::ALT | Qt::Key_H));
    action(acAbout, "acAbout", QKeySequence(Qt::ALT | Qt::Key_A));
    action(acHelp, "acHelp", QKeySequence(Qt::ALT | Qt::Key_E));
    action(acContactUs, "acContactUs", QKeySequence(Qt::ALT | Qt::Key_C));
    action(acPlay, "acPlay", QKeySequence(Qt::ALT | Qt::Key_P));
    action(acStop, "acStop", QKeySequence(Qt::ALT | Qt::Key_S));
    action(acMute, "acMute", QKeySequence(Qt::ALT | Qt::Key_M));
    // The two volume actions exist from here on but get their keys at the end of FormCreate.
    action(acVolM, "acVolM", QKeySequence());
    action(acVolP, "acVolP", QKeySequence());
}

void TfrmSorvane::FormCreate()
{
    // A transfer in which nothing moves for 5 seconds is aborted.
    IdHTTP->setTransferTimeout(5000);
    FFontHandle = Theme::LoadEmbeddedFont();
    Theme::ApplyTheme(*this);
    ShowPage(Pages::Home);

    // The store has to be loaded before LoadSettings reads from it; SaveSettings later writes
    // through the same object.
    FSettings = RegistryStore(RegistryStore::userStorePath());
    FSettings.load();
    LoadSettings();

    m_keyMouseFilter->Install();
    // Follows LoadSettings, so the transport already holds the remembered volume when audio is set
    // up.
    m_transport->InitAudio();
    m_transport->SetPlayerControls(false);

    // The keypad keys carry the keypad modifier in Qt.
    acVolM->setShortcut(QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Minus));
    acVolP->setShortcut(QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Plus));
}

void TfrmSorvane::FormShow()
{
    m_webPanes->GatePanes();
}

void TfrmSorvane::FormClose()
{
    m_transport->FormClose();
}

void TfrmSorvane::FormDestroy()
{
    // A second call does nothing, so the font is not released twice and the settings are not saved
    // again.
    if (m_destroyed)
        return;
    m_destroyed = true;
    Theme::ReleaseEmbeddedFont(FFontHandle);
    FFontHandle = -1;
    // Nothing in releasing may keep the program from exiting.
    try {
        m_transport->FreeAudio();
        m_keyMouseFilter->Remove();
        SaveSettings();
    } catch (...) {
    }
}

void TfrmSorvane::LoadSettings()
{
    FPosX = Settings::ReadPosition(FSettings, Settings::kPositionX);
    FPosY = Settings::ReadPosition(FSettings, Settings::kPositionY);
    // A -1 in either coordinate stands for no remembered position, and the window is centred in
    // the area free of task bars. With 1920 by 1040 available from 0,0 the centre is 959,519, and
    // taking off half of 900 by 600 puts the corner at 509,219.
    if (FPosX != -1 && FPosY != -1) {
        move(FPosX, FPosY);
    } else if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(width() / 2, height() / 2));
    }
    // A first value, for a window that is minimised before any move event arrives.
    m_normalPosition = pos();
    // Set before the slider, whose position is computed from it. The slider stands at 0 so far, so
    // a volume that rounds to 0, such as 0.004, causes no change and stays as loaded.
    m_transport->setVolume(Settings::ReadVolume(FSettings));
    // A changed position runs the slider's change handler, which takes the
    // position back as the volume.
    tbVolume->setValue(Settings::VolumeToPosition(m_transport->volume()));
}

void TfrmSorvane::SaveSettings()
{
    // While minimised, pos() need not be the place the window returns to, so the last one noted by
    // moveEvent is saved instead.
    const QPoint position = (windowState() & Qt::WindowMinimized) ? m_normalPosition : pos();
    FPosX = position.x();
    FPosY = position.y();
    Settings::WritePosition(FSettings, Settings::kPositionX, FPosX);
    Settings::WritePosition(FSettings, Settings::kPositionY, FPosY);
    Settings::WriteVolume(FSettings, m_transport->volume());
    FSettings.save();
}

void TfrmSorvane::ShowPage(int page)
{
    m_pages->ShowPage(page);
}

qint32 TfrmSorvane::WMActivateInstance()
{
    // Clears just the minimised bit, so other window states survive. Showing has to precede raise
    // and activateWindow, since a hidden window cannot come to the front.
    if (windowState() & Qt::WindowMinimized)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (!isVisible())
        show();
    raise();
    activateWindow();
    return 0;
}

qint32 TfrmSorvane::WMCopyData(quint32 dwData, const QByteArray &block)
{
    // A block with another marker is refused before any parsing. The message box is modal, so the
    // 0 is returned only once the user has closed it.
    if (dwData != InstanceProtocol::kCopyDataArgsMagic) {
        QMessageBox::critical(this, QString::fromLatin1(kCaption),
                              QStringLiteral("Invalid data structure passed in WM_COPYDATA."));
        return 0;
    }
    // The block is a run of zero-terminated strings. For "a", 0, "bc", 0 the first end is 1 and
    // gives "a", position becomes 2, the next end is 4 and gives "bc", and position 5 equals the
    // size and stops the loop. An empty string also ends the list, and the result is 1 even when
    // the loop stops early or the block is empty.
    qsizetype position = 0;
    while (position < block.size()) {
        const qsizetype end = block.indexOf('\0', position);
        // A string not terminated within the block is not passed on.
        if (end < 0 || end == position)
            break;
        OnArgumentReceived(QString::fromLocal8Bit(block.mid(position, end - position)));
        position = end + 1;
    }
    return 1;
}

void TfrmSorvane::OnArgumentReceived(const QString &text)
{
    // Arguments are acknowledged; the program takes no action on them.
    Q_UNUSED(text);
}

void TfrmSorvane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the window again after it was hidden must not repeat the first-show work, so
    // FormShow runs once per window.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TfrmSorvane::closeEvent(QCloseEvent *event)
{
    // The transport is told before the event is accepted, and nothing here can refuse the closing.
    FormClose();
    event->accept();
}

void TfrmSorvane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}

void TfrmSorvane::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Moves reported while minimised are left out, so m_normalPosition keeps the last ordinary
    // place for SaveSettings.
    if (!(windowState() & Qt::WindowMinimized))
        m_normalPosition = pos();
}

bool TfrmSorvane::focusNextPrevChild(bool next)
{
    // The laid-out focus order: the chat pane, the volume slider, the banner,
    // the page text.  Kept here rather than in Qt's focus chain because a web
    // view replaces its inner focus widget whenever it changes site.
    const QList<QWidget *> stops{WBChat, tbVolume, WBAds, reText};
    // A stop also counts as current when the focus is on a widget inside it, as with a web view,
    // whose inner widget takes the keyboard.
    QWidget *focus = QApplication::focusWidget();
    qsizetype current = -1;
    for (qsizetype i = 0; i < stops.size(); ++i)
        if (focus && (focus == stops[i] || stops[i]->isAncestorOf(focus)))
            current = i;
    // Tries the stops one after another and passes over hidden or disabled ones. On Home the page
    // text is hidden, so Tab goes from the banner straight to the chat pane. Running to the full
    // count brings the search round to the current stop last.
    for (qsizetype step = 1; step <= stops.size(); ++step) {
        const qsizetype count = stops.size();
        // The second modulo is needed because C++ keeps the sign of a negative remainder. Back
        // from the chat pane, (0 - 1) % 4 is -1, and adding 4 gives 3, the page text; forward from
        // there, 3 + 1 = 4 wraps to 0. With the focus on no stop, current is -1 and Tab begins at
        // 0.
        const qsizetype index = ((current + (next ? step : -step)) % count + count) % count;
        QWidget *candidate = stops[index];
        if (candidate->isVisible() && candidate->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // Reached when no stop is both visible and enabled; Qt's own focus chain then decides.
    return QWidget::focusNextPrevChild(next);
}
