/*
 * Joins the form's transport widgets to a StreamPlayer in both directions. What the listener does
 * arrives as an action, a slider change or a mouse event caught by the event filter, and ends in a
 * call on the player; the player's signals come back to set the labels, buttons, slider and title
 * timer. The buttons are plain frames with a glyph, so clicks and hover colours are made here from
 * raw mouse events, with m_pressed carrying a press over to its release. The widgets' enabled
 * state is the shared gate that shortcuts, clicks and hovering check first.
 */
#include "ui/transportcontrols.h"

#include "platform/audiochannel.h"
#include "player/streamplayer.h"
#include "ui/tfrmsorvane.h"
#include "ui/theme.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>

// The form's labels, slider, timer, actions and buttons must exist before this runs, since they
// are connected here at once.
TransportControls::TransportControls(TfrmSorvane &form, AudioChannelFactory &audio)
    : QObject(&form)
    , m_form(form)
    , m_player(new StreamPlayer(audio, form.station().streamUrl, this))
{
    // The label's width is read once, here, while its font metrics are read anew at every
    // measurement.
    QLabel *playing = m_form.lblPlaying;
    // Measured at the time of use: the theme sets the label's face later.
    m_player->setTitleMeasure(
        [playing](const QString &text) { return playing->fontMetrics().horizontalAdvance(text); },
        playing->width());

    connect(m_player, &StreamPlayer::statusTextChanged, m_form.lblStatus, &QLabel::setText);
    connect(m_player, &StreamPlayer::playingTextChanged, m_form.lblPlaying, &QLabel::setText);
    connect(m_player, &StreamPlayer::playerControlsChanged, this,
            &TransportControls::SetPlayerControls);
    connect(m_player, &StreamPlayer::sliderEnabledChanged, m_form.tbVolume, &QWidget::setEnabled);
    // A position the player asks for returns to it through valueChanged and ApplyVolume. Asking
    // for the value already shown emits nothing, so the round ends there.
    connect(m_player, &StreamPlayer::sliderPositionRequested, m_form.tbVolume, &QSlider::setValue);
    connect(m_player, &StreamPlayer::marqueeEnabledChanged, this, [this](bool enabled) {
        // Enabling a running timer must not restart its interval.
        if (!enabled)
            m_form.TimerPlayer->stop();
        else if (!m_form.TimerPlayer->isActive())
            m_form.TimerPlayer->start();
    });
    connect(m_form.TimerPlayer, &QTimer::timeout, m_player, &StreamPlayer::TimerPlayerTimer);

    // The window loads the volume into the slider while it is created; the
    // change must already reach the player then.
    connect(m_form.tbVolume, &QSlider::valueChanged, this, &TransportControls::ApplyVolume);

    connect(m_form.acPlay, &QAction::triggered, this, &TransportControls::acPlayExecute);
    connect(m_form.acStop, &QAction::triggered, this, &TransportControls::acStopExecute);
    connect(m_form.acMute, &QAction::triggered, this, &TransportControls::acMuteExecute);
    connect(m_form.acVolM, &QAction::triggered, this, &TransportControls::acVolMExecute);
    connect(m_form.acVolP, &QAction::triggered, this, &TransportControls::acVolPExecute);

    // Mouse events go to the innermost widget under the pointer, so the glyphs need the filter as
    // much as the panels around them.
    const QList<QWidget *> buttonParts = {m_form.btnPlay, m_form.btnStop, m_form.btnMute,
                                          m_form.imgPlay, m_form.imgStop, m_form.imgMute};
    for (QWidget *widget : buttonParts) {
        // Moves over a button that became enabled under the mouse light it.
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }
    // By default a child widget does not fill its own background, and the state colours would not
    // show.
    for (QFrame *button : {m_form.btnPlay, m_form.btnStop, m_form.btnMute})
        button->setAutoFillBackground(true);
}

TransportControls::~TransportControls() = default;

void TransportControls::InitAudio()
{
    m_player->InitAudio();
}

void TransportControls::FreeAudio()
{
    m_player->FreeAudio();
}

// The slider is unlocked in both states. The colours are set outright, so a button enabled under
// the mouse rests pale until the next move over it.
void TransportControls::SetPlayerControls(bool playing)
{
    m_form.tbVolume->setEnabled(true);
    m_form.btnPlay->setEnabled(!playing);
    m_form.btnStop->setEnabled(playing);
    m_form.btnMute->setEnabled(playing);
    Theme::SetBackground(m_form.btnPlay, playing ? Theme::kLightGrey : Theme::kPaleGrey);
    Theme::SetBackground(m_form.btnStop, playing ? Theme::kPaleGrey : Theme::kLightGrey);
    Theme::SetBackground(m_form.btnMute, playing ? Theme::kPaleGrey : Theme::kLightGrey);
}

void TransportControls::FormClose()
{
    m_player->FormClose();
}

float TransportControls::volume() const
{
    return m_player->FVolume;
}

void TransportControls::setVolume(float volume)
{
    m_player->FVolume = volume;
}

void TransportControls::btnPlayClick()
{
    m_player->btnPlayClick();
}

void TransportControls::btnStopClick()
{
    m_player->btnStopClick();
}

void TransportControls::btnMuteClick()
{
    ToggleMute();
}

void TransportControls::ToggleMute()
{
    m_player->ToggleMute();
}

// The player gets the slider's position, not a 0.0..1.0 fraction: at 40 the tooltip reads "Volume:
// 40" and 40 is passed on.
void TransportControls::ApplyVolume()
{
    const int position = m_form.tbVolume->value();
    m_form.tbVolume->setToolTip(QStringLiteral("Volume: %1").arg(position));
    m_player->ApplyVolume(position);
}

// btnPlayClick checks nothing itself, so the shortcut has to respect a disabled button here.
void TransportControls::acPlayExecute()
{
    if (m_form.btnPlay->isEnabled())
        btnPlayClick();
}

void TransportControls::acStopExecute()
{
    if (m_form.btnStop->isEnabled())
        btnStopClick();
}

void TransportControls::acMuteExecute()
{
    if (m_form.btnMute->isEnabled())
        btnMuteClick();
}

// setValue would move even a disabled slider, hence the check. The step reaches the player through
// valueChanged.
void TransportControls::acVolMExecute()
{
    QSlider *slider = m_form.tbVolume;
    if (slider->isEnabled() && slider->value() > slider->minimum())
        slider->setValue(slider->value() - 1);
}

void TransportControls::acVolPExecute()
{
    QSlider *slider = m_form.tbVolume;
    if (slider->isEnabled() && slider->value() < slider->maximum())
        slider->setValue(slider->value() + 1);
}

QFrame *TransportControls::buttonOf(QObject *watched) const
{
    if (watched == m_form.btnPlay || watched == m_form.imgPlay)
        return m_form.btnPlay;
    if (watched == m_form.btnStop || watched == m_form.imgStop)
        return m_form.btnStop;
    if (watched == m_form.btnMute || watched == m_form.imgMute)
        return m_form.btnMute;
    return nullptr;
}

// Does not look at the enabled state; eventFilter has done so before calling.
void TransportControls::click(QObject *watched)
{
    if (watched == m_form.btnPlay)
        btnPlayClick();
    else if (watched == m_form.imgPlay)
        imgPlayClick();
    else if (watched == m_form.btnStop)
        btnStopClick();
    else if (watched == m_form.imgStop)
        imgStopClick();
    else if (watched == m_form.btnMute)
        btnMuteClick();
    else if (watched == m_form.imgMute)
        imgMuteClick();
}

void TransportControls::hover(QFrame *button, bool inside)
{
    // A disabled button keeps its light grey.
    if (!button->isEnabled())
        return;
    Theme::SetBackground(button, inside ? Theme::kMidGrey : Theme::kPaleGrey);
}

bool TransportControls::eventFilter(QObject *watched, QEvent *event)
{
    QFrame *button = buttonOf(watched);
    if (!button)
        return QObject::eventFilter(watched, event);
    // Safe to cast: buttonOf matched one of the six panels and glyphs, which are widgets.
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Enter:
        hover(button, true);
        break;
    // During a press the moves keep coming to the pressed widget, even from outside it, so the
    // point is tested against the whole panel. On a glyph standing at 4,4 in its panel, 3,3
    // becomes 7,7.
    case QEvent::MouseMove: {
        const QPoint point =
            widget->mapTo(button, static_cast<QMouseEvent *>(event)->position().toPoint());
        hover(button, button->rect().contains(point));
        break;
    }
    // Leaving a glyph may only mean moving onto the panel around it, so just the panel's own Leave
    // puts the light out.
    case QEvent::Leave:
        if (watched == button)
            hover(button, false);
        break;
    case QEvent::MouseButtonPress:
        m_pressed =
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton ? widget : nullptr;
        // Taken here: a press on a glyph must not reach its panel as well.
        return true;
    // Qt sends press, release, double click, release: the first release clicks, and the last finds
    // no pressed control.
    case QEvent::MouseButtonDblClick:
        // The second press of a double click is no new click.
        m_pressed = nullptr;
        return true;
    // The release goes to the widget that took the press, wherever the pointer is by then.
    // Dragging off before letting go therefore cancels the click, as does the button being
    // disabled meanwhile.
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const bool clicked = mouse->button() == Qt::LeftButton && m_pressed == widget &&
                             button->isEnabled() &&
                             widget->rect().contains(mouse->position().toPoint());
        m_pressed = nullptr;
        if (clicked)
            click(watched);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
