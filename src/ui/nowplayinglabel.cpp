#include "ui/nowplayinglabel.h"

#include "player/nowplaying.h"

#include <QBackingStore>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QStyleOption>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Whether a text has anything that lays itself out right to left: turned,
// such a text reorders itself instead of moving along.
bool runsRightToLeft(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Where each character a reader sees as one starts, and the text's end.
QList<qsizetype> characterStarts(const QString &text)
{
    QList<qsizetype> starts{0};
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype next = characters.toNextBoundary(); next > 0; next = characters.toNextBoundary())
        starts.append(next);
    if (starts.last() != text.size())
        starts.append(text.size());
    return starts;
}

// How far antialiasing may darken pixels beyond a glyph's bounds.
constexpr int kInkMargin = 2;

// The most the frames of one band may take (a 384 by 24 label: some 55
// steps); a band with more steps draws each step as it comes.
constexpr qint64 kFrameBudget = 2 * 1024 * 1024;

// The pixels that the ink of some glyphs may touch, drawn from origin.
QRect inkOf(const QList<QGlyphRun> &runs, const QPointF &origin)
{
    QRectF ink;
    for (const QGlyphRun &run : runs) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            const QRectF bounds = font.boundingRect(glyphs.at(i));
            if (!bounds.isEmpty())
                ink |= bounds.translated(positions.at(i) + origin);
        }
    }
    if (ink.isNull())
        return QRect();
    return QRect(QPoint(int(std::floor(ink.left())), int(std::floor(ink.top()))),
                 QPoint(int(std::ceil(ink.right())), int(std::ceil(ink.bottom()))))
        .adjusted(-kInkMargin, -kInkMargin, kInkMargin, kInkMargin);
}

} // namespace

NowPlayingLabel::NowPlayingLabel(QWidget *parent)
    : QLabel(parent)
    , m_timer(new QTimer(this))
{
    // Titles arrive from the network: never read as markup.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_timer->setObjectName(QStringLiteral("TimerPlayer"));
    m_timer->setInterval(kTurnInterval);
    connect(m_timer, &QTimer::timeout, this, &NowPlayingLabel::turn);
}

NowPlayingLabel::~NowPlayingLabel() = default;

void NowPlayingLabel::setTitle(const QString &title)
{
    m_title = title;
    // A screen reader has the whole title, once per title, not the band
    // as it turns: with a name of its own the label reports no change of
    // its text.  Set before the text, so the first band is not reported
    // either.
    const QString name = isTurnable() && title.endsWith(QLatin1Char('"')) && title.size() >= 2
                             ? title.mid(1, title.size() - 2)
                             : title;
    if (accessibleName() != name)
        setAccessibleName(name);
    showTitle();
    updateTimer();
}

void NowPlayingLabel::setMoving(bool moving)
{
    if (m_moving == moving)
        return;
    m_moving = moving;
    if (moving)
        showTitle();
    updateTimer();
}

void NowPlayingLabel::showTitle()
{
    if (!isTurnable()) {
        m_band.clear();
        m_starts.clear();
        m_layout.reset();
        m_layoutDirty = true;
        m_stepFrames.clear();
        setText(m_title);
        return;
    }
    // Measured now: the face and the width are the label's own at this time.
    const QFontMetrics metrics = fontMetrics();
    const QString fill = NowPlaying::titleFill(
        m_title, [&metrics](const QString &text) { return metrics.horizontalAdvance(text); },
        width());
    const QString band = m_title + QLatin1Char(' ') + fill;
    if (band != m_band) {
        m_band = band;
        m_starts = characterStarts(m_band);
        m_layout.reset();
        m_layoutDirty = true;
        m_stepFrames.clear();
    }
    m_step = 0;
    showStep();
}

void NowPlayingLabel::turn()
{
    if (m_starts.size() < 2)
        return;
    // One character further, as if the first one had been moved to the end.
    const qsizetype before = m_step;
    m_step = (m_step + 1) % (m_starts.size() - 1);
    if (!showStepChange(before))
        showStep();
}

void NowPlayingLabel::showStep()
{
    // The text follows the band, for whoever reads it; only the label is
    // painted again, from the layout already made.
    const qsizetype start = m_starts.value(m_step);
    setText(m_band.mid(start) + m_band.left(start));
}

// A step drawn from the layout after one drawn the same way changes only
// the pixels where the ink of either falls: those are drawn and sent to the
// screen, the rows above and below the letters and the empty end of a
// short title are not.  They are drawn at once, as an animation's frame, so
// the step takes no further pass of the event loop.  False when the step
// has to be shown whole.
bool NowPlayingLabel::showStepChange(qsizetype before)
{
    if (!isVisible() || !updatesEnabled() || !isDrawnAsBand() || !layOutBand())
        return false;
    if (!holdsStep(before))
        return false;
    takeStep(before);
    takeStep(m_step);
    if (m_stepGlyphs.at(before).isEmpty() || m_stepGlyphs.at(m_step).isEmpty())
        return false;

    // The text follows the band as ever, for whoever reads it, without
    // asking for the whole label to be drawn again.
    const qsizetype start = m_starts.value(m_step);
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setText(m_band.mid(start) + m_band.left(start));
    setAttribute(Qt::WA_UpdatesDisabled, false);

    const QRect changed = (m_stepInk.at(before) | m_stepInk.at(m_step)) & contentsRect();
    if (!changed.isEmpty())
        repaint(changed);
    return true;
}

void NowPlayingLabel::updateTimer()
{
    // Without a title the timer has nothing to turn and would only wake the
    // window; a running timer keeps its beat.
    if (!m_moving || !isTurnable())
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start();
}

bool NowPlayingLabel::isTurnable() const
{
    return m_title.startsWith(QLatin1Char('"'));
}

void NowPlayingLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
        m_layout.reset();
        m_layoutDirty = true;
        m_stepFrames.clear();
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
        m_stepFrames.clear();
        break;
    default:
        break;
    }
}

void NowPlayingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    m_stepFrames.clear();
}

void NowPlayingLabel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (drawStepFrame(painter, event->rect()))
        return;
    // A label that fills its own background paints it with the text, so a
    // step takes one painter rather than one for each.
    if (testAttribute(Qt::WA_OpaquePaintEvent) && autoFillBackground())
        painter.fillRect(event->rect(), palette().brush(backgroundRole()));
    if (!drawBand(painter)) {
        painter.end();
        QLabel::paintEvent(event);
    }
}

// Each step of the band is drawn once, into a frame of the label's size
// kept for the next turns: from then on a step copies its pixels instead of
// filling the background and blending every glyph.  The frames are made as
// the window's own pixels are, in its format and scale, so a copy is what
// drawing the step would have left there.  False when the label does not
// draw this step that way, or the band has too many steps to keep.
bool NowPlayingLabel::drawStepFrame(QPainter &painter, const QRect &area)
{
    if (!testAttribute(Qt::WA_OpaquePaintEvent) || !autoFillBackground() || !isDrawnAsBand() ||
        palette().brush(backgroundRole()).style() != Qt::SolidPattern)
        return false;
    if (!holdsStep(m_step))
        return false;
    // Only the window's own pixels: a grab or a print draws afresh.
    QBackingStore *store = backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || !painter.paintEngine() || painter.paintEngine()->paintDevice() != device ||
        device->devType() != QInternal::Image)
        return false;
    const QImage::Format format = static_cast<const QImage *>(device)->format();
    // At a fractional scale the label's place in the window may fall
    // between pixels, which a frame of its own would not.
    const qreal ratio = device->devicePixelRatio();
    if (ratio != std::floor(ratio) || !layOutBand())
        return false;
    const QSize pixels = size() * int(ratio);
    if (qint64(pixels.width()) * pixels.height() * 4 * m_stepFrames.size() > kFrameBudget)
        return false;
    takeStep(m_step);
    if (m_stepGlyphs.at(m_step).isEmpty())
        return false;
    // The window's activation may change the colours without a palette
    // change of the label's own.
    const std::pair<qint64, int> look(palette().cacheKey(), int(palette().currentColorGroup()));
    if (look != m_framesLook) {
        m_framesLook = look;
        for (QImage &frame : m_stepFrames)
            frame = QImage();
    }

    QImage &frame = m_stepFrames[m_step];
    if (frame.isNull() || frame.size() != pixels || frame.format() != format ||
        frame.devicePixelRatio() != ratio) {
        frame = QImage(pixels, format);
        frame.setDevicePixelRatio(ratio);
        QPainter framePainter(&frame);
        framePainter.setFont(font());
        framePainter.fillRect(rect(), palette().brush(backgroundRole()));
        if (!drawBand(framePainter)) {
            framePainter.end();
            frame = QImage();
            return false;
        }
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(area, frame,
                      QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
    return true;
}

bool NowPlayingLabel::layOutBand()
{
    if (!m_layoutDirty)
        return m_layout != nullptr;
    m_layoutDirty = false;
    m_layout.reset();
    if (m_band.isEmpty() || runsRightToLeft(m_band))
        return false;
    // Laid out as the label lays out a line of its own, twice over so that
    // every step finds the band's start right after its end.
    auto layout = std::make_unique<QTextLayout>(m_band + m_band, font(), this);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::ManualWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid())
        line.setPosition(QPointF(0, 0));
    layout->endLayout();
    if (layout->lineCount() != 1)
        return false;
    m_layout = std::move(layout);
    const qsizetype steps = m_starts.size() - 1;
    m_stepGlyphs = QList<QList<QGlyphRun>>(steps);
    m_stepInk = QList<QRect>(steps);
    m_stepTaken = QList<bool>(steps, false);
    m_stepFrames = QList<QImage>(steps);
    return true;
}

// Takes a step's glyphs from the layout, and where their ink falls, the
// first time the step shows.
void NowPlayingLabel::takeStep(qsizetype step)
{
    if (m_stepTaken.at(step))
        return;
    m_stepTaken[step] = true;
    const qsizetype from = m_starts.value(step);
    const QTextLine line = m_layout->lineAt(0);
    const qreal shift = line.cursorToX(int(from));
    // Only the glyphs that can show in the label from this step on: each
    // step of a long title would otherwise keep all of the title's glyphs.
    // A glyph whose ink reaches back into the label starts within the
    // widest advance of its right edge.
    const qreal reach = shift + contentsRect().width() + fontMetrics().maxWidth() + kInkMargin;
    const qsizetype end = line.xToCursor(reach, QTextLine::CursorOnCharacter);
    const qsizetype length = std::clamp<qsizetype>(end + 1 - from, 1, m_band.size());
    QList<QGlyphRun> runs = m_layout->glyphRuns(int(from), int(length));
    // A step that starts inside a glyph (a ligature, a syllable) would
    // show part of the one before: that step is drawn from its own text.
    const bool startsInsideGlyph =
        std::any_of(runs.cbegin(), runs.cend(), [shift](const QGlyphRun &run) {
            return !run.positions().isEmpty() &&
                   run.positions().constFirst().x() < shift - 1.0 / 128;
        });
    if (startsInsideGlyph)
        return;
    m_stepInk[step] = inkOf(runs, bandOrigin(shift, line.height()));
    m_stepGlyphs[step] = std::move(runs);
}

// Whether the label's text is the band at that step: someone else may have
// set the text.
bool NowPlayingLabel::holdsStep(qsizetype step) const
{
    const qsizetype from = m_starts.value(step);
    return text().size() == m_band.size() &&
           QStringView(text()).left(m_band.size() - from) == QStringView(m_band).mid(from);
}

// Whether the label's look lets it draw the band from the layout.
bool NowPlayingLabel::isDrawnAsBand() const
{
    return !m_band.isEmpty() && isEnabled() && !wordWrap() && margin() == 0 && indent() <= 0 &&
           frameWidth() == 0 && alignment() == (Qt::AlignLeft | Qt::AlignVCenter);
}

// Where the band's line starts when it is shifted left by shift.
QPointF NowPlayingLabel::bandOrigin(qreal shift, qreal lineHeight) const
{
    const QRect area = contentsRect();
    return QPointF(area.x() - shift, area.y() + (area.height() - lineHeight) / 2);
}

// Draws the band at its step from the layout, exactly where the label would
// draw its text.  False when this label's text is not drawn that way.
bool NowPlayingLabel::drawBand(QPainter &painter)
{
    if (!isDrawnAsBand() || !holdsStep(m_step) || !layOutBand())
        return false;

    const QTextLine line = m_layout->lineAt(0);
    const qreal shift = line.cursorToX(int(m_starts.value(m_step)));
    takeStep(m_step);
    const QList<QGlyphRun> &runs = m_stepGlyphs.at(m_step);
    if (runs.isEmpty())
        return false;

    QStyleOption option;
    option.initFrom(this);
    const QRect area = contentsRect();
    painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
    painter.setClipRect(area, Qt::IntersectClip);
    const QPointF origin = bandOrigin(shift, line.height());
    for (const QGlyphRun &run : runs)
        painter.drawGlyphRun(origin, run);
    return true;
}
