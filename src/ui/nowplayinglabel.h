#pragma once

#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QList>

#include <memory>
#include <utility>

class QTextLayout;
class QTimer;

// The title line of the top bar.  A title in double quotes is filled with
// spaces to the label's width and turns as a band, one character every
// 100 ms ("TimerPlayer"); any other line ("Untitled", nothing) stands still.
// Its accessible name is the line without the quotes, whatever the band
// shows.
class NowPlayingLabel : public QLabel
{
    Q_OBJECT
public:
    static constexpr int kTurnInterval = 100;

    explicit NowPlayingLabel(QWidget *parent = nullptr);
    ~NowPlayingLabel() override;

    // Shows a line from its start.
    void setTitle(const QString &title);
    // Whether a title turns.  Stopped, the band stays where it is; started
    // again, it shows the title anew from its start.
    void setMoving(bool moving);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showTitle();
    void turn();
    void showStep();
    bool showStepChange(qsizetype before);
    void updateTimer();
    bool isTurnable() const;
    bool isDrawnAsBand() const;
    bool holdsStep(qsizetype step) const;
    bool drawBand(QPainter &painter);
    bool drawStepFrame(QPainter &painter, const QRect &area);
    bool layOutBand();
    void takeStep(qsizetype step);
    QPointF bandOrigin(qreal shift, qreal lineHeight) const;

    QTimer *m_timer = nullptr;
    QString m_title;
    bool m_moving = false;

    // The turning title as one text, where each of its characters starts
    // (and its end), and the character the label starts with now.  text()
    // holds the band from that character on, as it shows.
    QString m_band;
    QList<qsizetype> m_starts;
    qsizetype m_step = 0;
    // The band twice over, shaped once per band and font: each step draws
    // it shifted left, so a step costs no new layout.  Empty while it is out
    // of date; null when the band cannot be drawn that way (text running
    // right to left reorders itself when turned).
    std::unique_ptr<QTextLayout> m_layout;
    bool m_layoutDirty = true;
    // The glyphs each step draws, taken from the layout the first time the
    // step shows; empty for a step that starts inside a glyph.  With them,
    // where their ink falls in the label: outside it the step shows only
    // the background.
    QList<QList<QGlyphRun>> m_stepGlyphs;
    QList<QRect> m_stepInk;
    QList<bool> m_stepTaken;
    // Each step as drawn into the window, once it has been (see
    // drawStepFrame()); null until then.
    QList<QImage> m_stepFrames;
    std::pair<qint64, int> m_framesLook{-1, -1};
};
