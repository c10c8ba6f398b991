#include "ui/transportbar.h"

#include "ui/theme.h"
#include "ui/transportbutton.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QSlider>

TransportBar::TransportBar(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("pnlMainBottom"));
    setFrameStyle(QFrame::NoFrame);
    Theme::setBackground(this, Theme::kPaleGrey);

    m_play =
        new TransportButton("btnPlay", "imgPlay", QStringLiteral(":/window/glyph-play.png"), this);
    m_play->setGeometry(8, 8, 24, 24);
    m_stop =
        new TransportButton("btnStop", "imgStop", QStringLiteral(":/window/glyph-stop.png"), this);
    m_stop->setGeometry(32, 8, 24, 24);
    buildVolumeSlider();
    m_mute =
        new TransportButton("btnMute", "imgMute", QStringLiteral(":/window/glyph-mute.png"), this);
    m_mute->setGeometry(568, 8, 24, 24);

    connect(m_play, &QAbstractButton::clicked, this, &TransportBar::playRequested);
    connect(m_stop, &QAbstractButton::clicked, this, &TransportBar::stopRequested);
    connect(m_mute, &QAbstractButton::clicked, this, &TransportBar::muteRequested);

    // A shortcut asks what its button asks, whether the button is enabled
    // or not: the transport decides.  The keyboard's media keys do what the
    // Alt shortcuts do; a live stream cannot pause, so Pause stops.
    connect(
        addShortcut("acPlay", {QKeySequence(Qt::ALT | Qt::Key_P), QKeySequence(Qt::Key_MediaPlay)}),
        &QAction::triggered, this, &TransportBar::playRequested);
    connect(
        addShortcut("acStop", {QKeySequence(Qt::ALT | Qt::Key_S), QKeySequence(Qt::Key_MediaStop),
                               QKeySequence(Qt::Key_MediaPause)}),
        &QAction::triggered, this, &TransportBar::stopRequested);
    connect(addShortcut("acMute",
                        {QKeySequence(Qt::ALT | Qt::Key_M), QKeySequence(Qt::Key_VolumeMute)}),
            &QAction::triggered, this, &TransportBar::muteRequested);
    // The keypad keys carry the keypad modifier in Qt.  Qt's shortcut
    // matching drops that modifier from a key that comes from the X server,
    // so these never match there: the bar takes the keys from the key
    // events themselves (eventFilter), before the focused control sees them.
    m_volumeDown =
        addShortcut("acVolM", {QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Minus),
                               QKeySequence(Qt::Key_VolumeDown)});
    connect(m_volumeDown, &QAction::triggered, this, &TransportBar::volumeDownRequested);
    m_volumeUp =
        addShortcut("acVolP", {QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Plus),
                               QKeySequence(Qt::Key_VolumeUp)});
    connect(m_volumeUp, &QAction::triggered, this, &TransportBar::volumeUpRequested);
    connect(addShortcut("acPlayPause", {QKeySequence(Qt::Key_MediaTogglePlayPause)}),
            &QAction::triggered, this, &TransportBar::playPauseRequested);

    // The buttons show only a glyph: a screen reader has their names, and
    // their shortcuts as descriptions.  Mute is a toggle, checked while muted.
    nameButton(m_play, QStringLiteral("Play"), "acPlay");
    nameButton(m_stop, QStringLiteral("Stop"), "acStop");
    nameButton(m_mute, QStringLiteral("Mute"), "acMute");
    m_mute->setCheckable(true);
    qApp->installEventFilter(this);
    setControls(Transport::Controls());
}

QAction *TransportBar::volumeKeyAction(const QKeyEvent *event) const
{
    // Alt alone with the key; Shift, Control or the logo key make another
    // combination.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                              Qt::MetaModifier | Qt::KeypadModifier);
    if (held != (Qt::AltModifier | Qt::KeypadModifier))
        return nullptr;
    if (event->key() == Qt::Key_Minus)
        return m_volumeDown;
    if (event->key() == Qt::Key_Plus)
        return m_volumeUp;
    return nullptr;
}

// Every key of the window passes here first, whichever control has the
// focus: the slider, the page text or a web page would otherwise take or
// drop the volume keys.
bool TransportBar::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    // Keys go to the active window; the object they are sent to is not
    // looked at, many of them are the web engine's own.
    Q_UNUSED(watched);
    if (QApplication::activeWindow() != window())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    QAction *action = volumeKeyAction(key);
    if (!action)
        return false;
    // Overridden, no shortcut of the window or the web engine runs for the
    // key; its press then comes here and steps the volume.
    key->accept();
    if (type == QEvent::KeyPress)
        action->trigger();
    return true;
}

void TransportBar::nameButton(TransportButton *button, const QString &name, const char *actionName)
{
    button->setAccessibleName(name);
    if (const QAction *action = findChild<QAction *>(QLatin1String(actionName)))
        button->setAccessibleDescription(action->shortcut().toString(QKeySequence::NativeText));
}

QList<QWidget *> TransportBar::tabStops() const
{
    return {m_volume, m_play, m_stop, m_mute};
}

void TransportBar::buildVolumeSlider()
{
    m_volume = new QSlider(Qt::Horizontal, this);
    m_volume->setObjectName(QStringLiteral("tbVolume"));
    m_volume->setGeometry(64, 4, 497, 30);
    m_volume->setRange(0, 100);
    m_volume->setValue(0);
    m_volume->setSingleStep(1);
    m_volume->setPageStep(2);
    m_volume->setFocusPolicy(Qt::StrongFocus);
    m_volume->setToolTip(QStringLiteral("Volume"));
    m_volume->setAccessibleName(QStringLiteral("Volume"));
    // Ticks at both ends only.
    m_volume->setTickPosition(QSlider::TicksBothSides);
    m_volume->setTickInterval(100);
    connect(m_volume, &QSlider::valueChanged, this, [this](int position) {
        m_volume->setToolTip(QStringLiteral("Volume: %1").arg(position));
        emit volumeChanged(position);
    });
}

QAction *TransportBar::addShortcut(const char *name, const QList<QKeySequence> &shortcuts)
{
    auto *action = new QAction(this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcuts(shortcuts);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    return action;
}

void TransportBar::setControls(const Transport::Controls &controls)
{
    passFocus(controls.stop);
    m_play->setEnabled(controls.play);
    m_stop->setEnabled(controls.stop);
    m_mute->setEnabled(controls.mute);
    m_volume->setEnabled(controls.volume);
}

void TransportBar::setPhase(StreamPlayer::Phase phase)
{
    if (phase == StreamPlayer::Phase::Connecting || phase == StreamPlayer::Phase::Stopped) {
        for (TransportButton *button : {m_play, m_stop, m_mute})
            button->resetLook();
    }
}

// A button that goes off while it has the keyboard focus, as one pressed
// from the keyboard does, hands the focus to the button that undoes it:
// Play to Stop, Stop or Mute to Play.  Qt would send it on along the tab
// order, out of the bar.
void TransportBar::passFocus(bool running)
{
    if (running && m_play->hasFocus()) {
        m_stop->setEnabled(true);
        m_stop->setFocus(Qt::OtherFocusReason);
    } else if (!running && (m_stop->hasFocus() || m_mute->hasFocus())) {
        m_play->setEnabled(true);
        m_play->setFocus(Qt::OtherFocusReason);
    }
}

void TransportBar::setMuted(bool muted)
{
    m_mute->setChecked(muted);
}

void TransportBar::setVolumePosition(int position)
{
    m_volume->setValue(position);
}
