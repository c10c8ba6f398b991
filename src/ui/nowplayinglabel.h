#pragma once

#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>

class QTimer;
class QWindow;

// The title line of the top bar.  A title in double quotes is filled with
// spaces to the label's width and turns as a band, one character every
// 100 ms ("TimerPlayer"); any other line ("Untitled", nothing) stands still.
// Its accessible name is the line without the quotes, whatever the band
// shows.  Lines are plain text: markup and ampersands show as they are.
// The band is shaped once per title and font; a step moves the pixels the
// window already shows by whole pixels and draws only what comes in; on an
// X server a step is a copy, on the server, from a picture of the band it
// holds.
class NowPlayingLabel : public QWidget
{
    Q_OBJECT
    // The line as it shows: a turning title from the character at the left
    // edge on, round to the one before it.
    Q_PROPERTY(QString text READ text)
public:
    static constexpr int kTurnInterval = 100;

    explicit NowPlayingLabel(QWidget *parent = nullptr);
    ~NowPlayingLabel() override;

    // Shows a line from its start.
    void setTitle(const QString &title);
    // Whether a title turns.  Stopped, the band stays where it is; started
    // again, it shows the title anew from its start.
    void setMoving(bool moving);

    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct BandShape;
    // Columns of the label, from the first to the one after the last.
    struct Columns
    {
        int first = 0;
        int last = 0;
    };

    // For a step: where the ink of the character the step leaves, and of
    // the one it takes, falls, and that of the characters before it and
    // after its last one (with the band in place).
    struct StepEdges
    {
        Columns left;
        Columns entered;
        Columns before;
        Columns after;
    };

    void showTitle();
    void turn();
    bool turnOnServer(qsizetype step);
    bool sendPicture();
    void forgetServerPicture();
    void updateTimer();
    bool isTurnable() const;
    void forgetShape();
    bool drawsBand(qsizetype step);
    const BandShape *bandShape();
    int offsetOf(qsizetype step) const;
    QList<QGlyphRun> glyphsStanding(qreal from, qreal to, const QRegion &seen, int offset) const;
    Columns inkColumns(qreal from, qreal to) const;
    StepEdges edgesOf(qsizetype step) const;
    QList<QList<Columns>> inkOfEachGlyph(QImage::Format format, qreal ratio);
    QPointF bandOrigin(int offset) const;
    void drawGlyphs(QPainter &painter, const QRegion &area, int offset, qreal from, qreal to);
    QRegion copyBand(QPainter &painter, const QRegion &area);
    bool preparePicture(QImage::Format format, qreal ratio);
    void drawLine(QPainter &painter);

    QTimer *m_timer = nullptr;
    QString m_title;
    bool m_moving = false;

    // The turning title as one text, where each of its characters starts
    // (and its end), and the character the label starts with now.
    QString m_band;
    QList<qsizetype> m_starts;
    qsizetype m_step = 0;
    // The band twice over, shaped once per band and font (see BandShape);
    // null when the band cannot be drawn from it (text running right to
    // left reorders itself when turned), out of date while dirty.
    std::unique_ptr<BandShape> m_shape;
    bool m_shapeDirty = true;
    // The band drawn whole (see preparePicture()), and the palette it was
    // drawn with; null until a step is shown from it.
    QImage m_picture;
    std::pair<qint64, int> m_pictureLook{-1, -1};
    // Where the ink of each of the band's glyphs falls in the picture, and
    // for each step where that of the characters it leaves and takes
    // (see StepEdges).
    QList<QList<Columns>> m_pictureInk;
    QList<StepEdges> m_pictureEdges;
    // The picture as the X server holds it (a pixmap and the graphics
    // context that copies from it), and the picture it was sent from; and
    // whether the server shows a step that the window's own
    // pixels on this side do not have.
    quint32 m_serverPicture = 0;
    quint32 m_serverContext = 0;
    qint64 m_serverPictureKey = -1;
    bool m_shownOnServer = false;
    // The window whose exposures the label watches for that.
    QPointer<QWindow> m_watchedWindow;
};
