#include "ui/nowplayinglabel.h"

#include "player/nowplaying.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBackingStore>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QStyle>
#include <QStyleOption>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr Qt::Alignment kAlignment = Qt::AlignLeft | Qt::AlignVCenter;

// How far antialiasing may darken pixels beyond a glyph's bounds.
constexpr int kInkMargin = 2;

// The most the band's picture may take (a band of some 8000 pixels at 24
// pixels high); a longer band draws its glyphs at each step.
constexpr qint64 kPictureBudget = 1024 * 1024;
constexpr int kPictureWidth = 16384;

// How close, in pixels, two places of a line are to be the same.
constexpr qreal kSamePlace = 1.0 / 128;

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

// The connection to the X server when the application runs on one.
xcb_connection_t *xConnection()
{
    const auto *x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// A screen reader sees the title as a label, as the line of text it is.
QAccessibleInterface *accessibleTitle(const QString &className, QObject *object)
{
    if (className == QLatin1String(NowPlayingLabel::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::StaticText);
    return nullptr;
}

} // namespace

// The band twice over, so that every step finds the band's start right
// after its end, shaped once per band and font: its glyphs, drawn at each
// step moved left by whole pixels, so that a step can move the pixels
// already shown and draw only what changes.
struct NowPlayingLabel::BandShape
{
    // The glyphs as the layout has them, run by run, and for each glyph
    // where its ink may start and end (from its bounds, or the room it takes
    // when it has none).
    QList<QGlyphRun> glyphs;
    QList<QList<std::pair<qreal, qreal>>> ink;
    qreal lineHeight = 0;
    // Where the first character of each step stands, and where the second
    // band starts.
    QList<qreal> stepX;
    qreal width = 0;
    // Steps that start inside a glyph (a ligature, a syllable): drawn from
    // the band, they would show part of the one before, so they draw their
    // own text.
    QList<bool> startsInsideGlyph;
};

NowPlayingLabel::NowPlayingLabel(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    // Installed once: the factories are kept without repeats.
    QAccessible::installFactory(accessibleTitle);
    m_timer->setObjectName(QStringLiteral("TimerPlayer"));
    m_timer->setInterval(kTurnInterval);
    connect(m_timer, &QTimer::timeout, this, &NowPlayingLabel::turn);
}

NowPlayingLabel::~NowPlayingLabel()
{
    forgetServerPicture();
}

void NowPlayingLabel::setTitle(const QString &title)
{
    m_title = title;
    // A screen reader has the whole title, once per title, not the band
    // as it turns.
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

QString NowPlayingLabel::text() const
{
    if (m_band.isEmpty())
        return m_title;
    const qsizetype start = m_starts.value(m_step);
    return m_band.mid(start) + m_band.left(start);
}

void NowPlayingLabel::showTitle()
{
    QString band;
    if (isTurnable()) {
        // Measured now: the face and the width are the label's own at this
        // time.
        const QFontMetrics metrics = fontMetrics();
        const QString fill = NowPlaying::titleFill(
            m_title, [&metrics](const QString &text) { return metrics.horizontalAdvance(text); },
            width());
        band = m_title + QLatin1Char(' ') + fill;
    }
    if (band != m_band) {
        m_band = band;
        m_starts = m_band.isEmpty() ? QList<qsizetype>() : characterStarts(m_band);
        forgetShape();
    }
    m_step = 0;
    updateGeometry();
    m_shownOnServer = false;
    update();
}

void NowPlayingLabel::turn()
{
    if (m_starts.size() < 2)
        return;
    // One character further, as if the first one had been moved to the end.
    const qsizetype before = m_step;
    m_step = (m_step + 1) % (m_starts.size() - 1);
    // On an X server that holds a picture of the band a step is a copy from
    // it there: no pixels, no painting here (see turnOnServer()).  Else,
    // between two steps drawn from the band the pixels on screen only move
    // left: the window moves those it has, and the label draws the strip
    // that comes in at its right edge, and where the ink of the character
    // that left, or of the one that came in, falls outside it.  Back at its
    // start the band is drawn whole, so that it starts where a line of its
    // own would.  At a fractional scale whole pixels of the label are not
    // whole pixels of the screen: there the label is drawn whole.
    const qreal ratio = devicePixelRatioF();
    const bool whole = !isVisible() || ratio != std::floor(ratio) || !drawsBand(m_step);
    if (!whole && turnOnServer(m_step))
        return;
    // Pixels the server shows and the window's own do not have cannot be
    // moved on this side: the label is drawn anew.
    if (whole || m_step == 0 || m_shownOnServer || !drawsBand(before)) {
        m_shownOnServer = false;
        update();
        return;
    }
    const int offset = offsetOf(m_step);
    scroll(offsetOf(before) - offset, 0, rect());
    const StepEdges edges = m_pictureEdges.isEmpty() ? edgesOf(m_step) : m_pictureEdges.at(m_step);
    for (const Columns ink : {edges.left, edges.entered}) {
        if (ink.first < ink.last)
            update(QRect(ink.first - offset, 0, ink.last - ink.first, height()) & rect());
    }
}

// Shows a step on the X server: a copy from its picture of the band to the
// window where the label is, as much of it as the picture shows as the step
// does, and the rest drawn here.  The window's own pixels on this side keep
// an older step until the label is next painted (see eventFilter()).  False
// when the server has no picture to copy from.
bool NowPlayingLabel::turnOnServer(qsizetype step)
{
    xcb_connection_t *connection = xConnection();
    const xcb_window_t window = xcb_window_t(this->window()->internalWinId());
    if (!connection || !window || m_picture.isNull())
        return false;
    // The picture is drawn by the first paint of a band, in the window's
    // format; a change of look since then is drawn here first.
    const qreal ratio = m_picture.devicePixelRatio();
    if (ratio != devicePixelRatioF() || !preparePicture(m_picture.format(), ratio) ||
        !sendPicture())
        return false;
    QWindow *handle = this->window()->windowHandle();
    if (handle && handle != m_watchedWindow) {
        handle->installEventFilter(this);
        m_watchedWindow = handle;
    }

    const int offset = offsetOf(step);
    const Columns before = m_pictureEdges.at(step).before;
    const Columns after = m_pictureEdges.at(step).after;
    const int left = before.first < before.last ? std::clamp(before.last - offset, 0, width()) : 0;
    const int right =
        after.first < after.last ? std::clamp(after.first - offset, left, width()) : width();
    const int scale = int(ratio);
    const QPoint corner = mapTo(this->window(), QPoint()) * scale;
    if (left < right)
        xcb_copy_area(connection, m_serverPicture, window, m_serverContext,
                      int16_t((left + offset) * scale), 0, int16_t(corner.x() + left * scale),
                      int16_t(corner.y()), uint16_t((right - left) * scale),
                      uint16_t(height() * scale));
    xcb_flush(connection);
    m_shownOnServer = true;
    // Near the edges the picture has the ink of characters the step does
    // not show.
    if (left > 0)
        update(QRect(0, 0, left, height()));
    if (right < width())
        update(QRect(right, 0, width() - right, height()));
    return true;
}

// Gives the X server the picture of the band, once per picture.  False when
// the surface's window does not take its pixels as they are.
bool NowPlayingLabel::sendPicture()
{
    if (m_serverPicture && m_serverPictureKey == m_picture.cacheKey())
        return true;
    forgetServerPicture();
    // The copy goes to the window's pixels where the label is: only while
    // nothing covers or cuts the label there.
    if (visibleRegion() != QRegion(rect()))
        return false;
    xcb_connection_t *connection = xConnection();
    const xcb_window_t window = xcb_window_t(this->window()->internalWinId());
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const QImage::Format format = m_picture.format();
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied))
        return false;
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const int depth = geometry ? geometry->depth : 0;
    std::free(geometry);
    if (depth != 24)
        return false;

    m_serverPicture = xcb_generate_id(connection);
    m_serverContext = xcb_generate_id(connection);
    xcb_create_pixmap(connection, uint8_t(depth), m_serverPicture, window,
                      uint16_t(m_picture.width()), uint16_t(m_picture.height()));
    const uint32_t noExposures = 0;
    xcb_create_gc(connection, m_serverContext, m_serverPicture, XCB_GC_GRAPHICS_EXPOSURES,
                  &noExposures);
    // In pieces of rows that each fit in a request.
    const qsizetype stride = m_picture.bytesPerLine();
    const qsizetype room = qsizetype(xcb_get_maximum_request_length(connection)) * 4 - 64;
    const int rows = int(std::max<qsizetype>(1, room / stride));
    for (int y = 0; y < m_picture.height(); y += rows) {
        const int count = std::min(rows, m_picture.height() - y);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_serverPicture, m_serverContext,
                      uint16_t(m_picture.width()), uint16_t(count), 0, int16_t(y), 0,
                      uint8_t(depth), uint32_t(stride * count), m_picture.constScanLine(y));
    }
    m_serverPictureKey = m_picture.cacheKey();
    return true;
}

void NowPlayingLabel::forgetServerPicture()
{
    xcb_connection_t *connection = m_serverPicture ? xConnection() : nullptr;
    if (connection) {
        xcb_free_gc(connection, m_serverContext);
        xcb_free_pixmap(connection, m_serverPicture);
        xcb_flush(connection);
    }
    m_serverPicture = 0;
    m_serverContext = 0;
    m_serverPictureKey = -1;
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

QSize NowPlayingLabel::sizeHint() const
{
    // As tall as a label of the same line: one line of the font.
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, 2000, 2000),
                                                    int(Qt::AlignLeft | Qt::AlignTop), text());
    const QMargins margins = contentsMargins();
    return (bounds.size() +
            QSize(margins.left() + margins.right(), margins.top() + margins.bottom()))
        .expandedTo(minimumSize());
}

QSize NowPlayingLabel::minimumSizeHint() const
{
    return sizeHint();
}

void NowPlayingLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        forgetShape();
        updateGeometry();
        update();
    }
}

void NowPlayingLabel::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    forgetServerPicture();
}

bool NowPlayingLabel::eventFilter(QObject *watched, QEvent *event)
{
    // Uncovered, the window would get back its own pixels on this side,
    // which do not have the steps shown on the server: the label is drawn
    // anew with them.
    if (event->type() == QEvent::Expose && m_shownOnServer && window() &&
        watched == window()->windowHandle()) {
        m_shownOnServer = false;
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void NowPlayingLabel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (!drawsBand(m_step)) {
        // A label that says it is opaque paints its background with the
        // text, which lets the window move its pixels when the band turns.
        if (testAttribute(Qt::WA_OpaquePaintEvent))
            painter.fillRect(event->rect(), palette().brush(backgroundRole()));
        drawLine(painter);
        return;
    }
    const QRegion drawn = event->region() - copyBand(painter, event->region());
    if (drawn.isEmpty())
        return;
    painter.setClipRegion(drawn, Qt::IntersectClip);
    if (testAttribute(Qt::WA_OpaquePaintEvent))
        painter.fillRect(drawn.boundingRect(), palette().brush(backgroundRole()));
    painter.setClipRect(contentsRect(), Qt::IntersectClip);
    const int offset = offsetOf(m_step);
    const qreal from = m_shape->stepX.at(m_step);
    drawGlyphs(painter, drawn, offset, from, from + m_shape->width);
}

void NowPlayingLabel::forgetShape()
{
    forgetServerPicture();
    m_shape.reset();
    m_shapeDirty = true;
    m_picture = QImage();
    m_pictureInk.clear();
    m_pictureEdges.clear();
}

// Whether a step is drawn from the band's glyphs.
bool NowPlayingLabel::drawsBand(qsizetype step)
{
    // Disabled, the style may draw text in a way of its own.
    return isEnabled() && bandShape() && !m_shape->startsInsideGlyph.value(step, true);
}

const NowPlayingLabel::BandShape *NowPlayingLabel::bandShape()
{
    if (!m_shapeDirty)
        return m_shape.get();
    m_shapeDirty = false;
    m_shape.reset();
    if (m_band.isEmpty() || runsRightToLeft(m_band))
        return nullptr;
    // Laid out as a line of its own.
    QTextLayout layout(m_band + m_band, font(), this);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::ManualWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setPosition(QPointF(0, 0));
    layout.endLayout();
    if (layout.lineCount() != 1)
        return nullptr;

    auto shape = std::make_unique<BandShape>();
    shape->glyphs = layout.glyphRuns();
    shape->lineHeight = line.height();
    shape->width = line.cursorToX(int(m_band.size()));
    QList<qreal> glyphX;
    for (const QGlyphRun &run : std::as_const(shape->glyphs)) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
        QList<std::pair<qreal, qreal>> &ink = shape->ink.emplace_back();
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const qreal x = positions.value(i).x();
            const QRectF bounds = font.boundingRect(glyphs.at(i));
            ink.append(bounds.isEmpty() ? std::pair(x, x + advances.value(i).x())
                                        : std::pair(x + bounds.left(), x + bounds.right()));
            glyphX.append(x);
        }
    }
    std::sort(glyphX.begin(), glyphX.end());
    const qsizetype steps = m_starts.size() - 1;
    for (qsizetype step = 0; step < steps; ++step) {
        const qreal x = line.cursorToX(int(m_starts.at(step)));
        shape->stepX.append(x);
        // A character that starts a glyph stands where the glyph does.
        const auto glyph = std::lower_bound(glyphX.cbegin(), glyphX.cend(), x - kSamePlace);
        shape->startsInsideGlyph.append(glyph == glyphX.cend() || *glyph > x + kSamePlace);
    }
    m_shape = std::move(shape);
    return m_shape.get();
}

// How far left the band is drawn at a step: to its first character, in
// whole pixels.  Moved by those, the pixels on screen are what drawing the
// band there shows, and the characters stand within half a pixel of where
// a line of the step's own text has them.
int NowPlayingLabel::offsetOf(qsizetype step) const
{
    return qRound(m_shape->stepX.at(step));
}

// The glyphs that stand from one place of the band to another, of those
// whose ink may fall in an area of the label with the band drawn offset
// pixels to the left.
QList<QGlyphRun> NowPlayingLabel::glyphsStanding(qreal from, qreal to, const QRegion &seen,
                                                 int offset) const
{
    const qreal originX = bandOrigin(offset).x();
    QList<QGlyphRun> standing;
    for (qsizetype r = 0; r < m_shape->glyphs.size(); ++r) {
        const QGlyphRun &run = m_shape->glyphs.at(r);
        const QList<std::pair<qreal, qreal>> &ink = m_shape->ink.at(r);
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        QList<quint32> keptGlyphs;
        QList<QPointF> keptPositions;
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            const qreal x = positions.at(i).x();
            if (x < from - kSamePlace || x >= to - kSamePlace)
                continue;
            const qreal left = originX + ink.at(i).first - kInkMargin;
            const qreal right = originX + ink.at(i).second + kInkMargin;
            if (std::none_of(seen.begin(), seen.end(), [&](const QRect &part) {
                    return left < part.x() + part.width() && right > part.x();
                }))
                continue;
            keptGlyphs.append(glyphs.at(i));
            keptPositions.append(positions.at(i));
        }
        if (keptGlyphs.isEmpty())
            continue;
        QGlyphRun kept = run;
        kept.setGlyphIndexes(keptGlyphs);
        kept.setPositions(keptPositions);
        standing.append(kept);
    }
    return standing;
}

// The columns of the label that the ink of the glyphs standing from one
// place of the band to another touches with the band in place: to the
// pixel while there is a picture of the band, else as far as it may reach.
NowPlayingLabel::Columns NowPlayingLabel::inkColumns(qreal from, qreal to) const
{
    const qreal originX = bandOrigin(0).x();
    Columns columns;
    for (qsizetype r = 0; r < m_shape->glyphs.size(); ++r) {
        const QList<QPointF> positions = m_shape->glyphs.at(r).positions();
        const QList<std::pair<qreal, qreal>> &ink = m_shape->ink.at(r);
        for (qsizetype i = 0; i < positions.size() && i < ink.size(); ++i) {
            const qreal x = positions.at(i).x();
            if (x < from - kSamePlace || x >= to - kSamePlace)
                continue;
            Columns glyph;
            if (!m_pictureInk.isEmpty()) {
                glyph = m_pictureInk.at(r).at(i);
            } else {
                glyph.first = int(std::floor(originX + ink.at(i).first)) - kInkMargin;
                glyph.last = int(std::ceil(originX + ink.at(i).second)) + kInkMargin;
            }
            if (glyph.first >= glyph.last)
                continue;
            if (columns.first >= columns.last) {
                columns = glyph;
            } else {
                columns.first = std::min(columns.first, glyph.first);
                columns.last = std::max(columns.last, glyph.last);
            }
        }
    }
    return columns;
}

NowPlayingLabel::StepEdges NowPlayingLabel::edgesOf(qsizetype step) const
{
    const QList<qreal> &stepX = m_shape->stepX;
    const qreal width = m_shape->width;
    const qreal from = stepX.at(step);
    const qreal left = stepX.at(step == 0 ? stepX.size() - 1 : step - 1) - (step == 0 ? width : 0);
    StepEdges edges;
    edges.left = inkColumns(left, from);
    edges.entered = inkColumns(width + left, width + from);
    edges.before = inkColumns(std::numeric_limits<qreal>::lowest(), from);
    edges.after = inkColumns(from + width, std::numeric_limits<qreal>::max());
    return edges;
}

// Where the band's line starts when it is drawn offset pixels to the left:
// where a label puts a line of its own, less the offset.
QPointF NowPlayingLabel::bandOrigin(int offset) const
{
    const QRect area = contentsRect();
    return QPointF(area.x() - offset, area.y() + (area.height() - m_shape->lineHeight) / 2);
}

// Draws the glyphs that stand from one place of the band to another, as
// far as they fall in an area, with the band offset pixels to the left.
void NowPlayingLabel::drawGlyphs(QPainter &painter, const QRegion &area, int offset, qreal from,
                                 qreal to)
{
    QStyleOption option;
    option.initFrom(this);
    painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
    const QPointF origin = bandOrigin(offset);
    for (const QGlyphRun &run : glyphsStanding(from, to, area, offset))
        painter.drawGlyphRun(origin, run);
}

// Copies the band at the current step from its picture (see
// preparePicture()) where the picture shows what the step shows: a step
// then costs a copy of pixels rather than drawing glyphs.  Returns the part
// of the area it copied.
QRegion NowPlayingLabel::copyBand(QPainter &painter, const QRegion &area)
{
    if (!testAttribute(Qt::WA_OpaquePaintEvent) ||
        palette().brush(backgroundRole()).style() != Qt::SolidPattern)
        return QRegion();
    // Only into the window's own pixels: a grab or a print draws afresh.
    QBackingStore *store = backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || !painter.paintEngine() || painter.paintEngine()->paintDevice() != device ||
        device->devType() != QInternal::Image)
        return QRegion();
    // At a fractional scale the label's place in the window may fall
    // between pixels, which a picture of its own would not.
    const qreal ratio = device->devicePixelRatio();
    if (ratio != std::floor(ratio) ||
        !preparePicture(static_cast<const QImage *>(device)->format(), ratio))
        return QRegion();

    // Near the edges the picture has the ink of characters that the step
    // does not show: those before it, and those after its last one.
    const int offset = offsetOf(m_step);
    const Columns before = m_pictureEdges.at(m_step).before;
    const Columns after = m_pictureEdges.at(m_step).after;
    const int left = before.first < before.last ? std::max(before.last - offset, 0) : 0;
    const int right = after.first < after.last ? std::min(after.first - offset, width()) : width();
    if (left >= right)
        return QRegion();
    const QRegion copied = area & QRect(left, 0, right - left, height());
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &part : copied)
        painter.drawImage(
            part, m_picture,
            QRectF(QPointF(part.x() + offset, part.y()) * ratio, QSizeF(part.size()) * ratio));
    painter.restore();
    return copied;
}

// The band drawn whole, once per band and look, as the window's own pixels
// are, in its format and scale, and wide enough for every step: so a copy
// of its pixels is what drawing a step there would leave.  False when it
// would take too much memory.
bool NowPlayingLabel::preparePicture(QImage::Format format, qreal ratio)
{
    // The window's activation may change the colours without a palette
    // change of the label's own.
    const std::pair<qint64, int> look(palette().cacheKey(), int(palette().currentColorGroup()));
    const QSize size(offsetOf(m_shape->stepX.size() - 1) + width() + 1, height());
    const QSize pixels = size * ratio;
    if (!m_picture.isNull() && m_pictureLook == look && m_picture.format() == format &&
        m_picture.devicePixelRatio() == ratio && m_picture.size() == pixels)
        return true;
    m_picture = QImage();
    m_pictureInk.clear();
    m_pictureEdges.clear();
    if (qint64(pixels.width()) * pixels.height() * 4 > kPictureBudget ||
        pixels.width() > kPictureWidth)
        return false;
    QImage picture(pixels, format);
    if (picture.isNull())
        return false;
    picture.setDevicePixelRatio(ratio);
    QPainter painter(&picture);
    painter.fillRect(QRect(QPoint(), size), palette().brush(backgroundRole()));
    const QRect area = contentsRect();
    painter.setClipRect(QRect(0, area.y(), size.width(), area.height()));
    drawGlyphs(painter, QRegion(QRect(QPoint(), size)), 0, std::numeric_limits<qreal>::lowest(),
               std::numeric_limits<qreal>::max());
    painter.end();
    m_picture = std::move(picture);
    m_pictureLook = look;
    m_pictureInk = inkOfEachGlyph(format, ratio);
    for (qsizetype step = 0; step < m_shape->stepX.size(); ++step)
        m_pictureEdges.append(edgesOf(step));
    return true;
}

// Where the ink of each glyph of the band falls, to the pixel, with the
// band in place: found by drawing each glyph alone, as the picture has it.
QList<QList<NowPlayingLabel::Columns>> NowPlayingLabel::inkOfEachGlyph(QImage::Format format,
                                                                       qreal ratio)
{
    QList<QList<Columns>> ink;
    const QColor background = palette().color(backgroundRole());
    QImage blank(QSize(1, 1), format);
    blank.fill(background);
    const QRgb backgroundPixel = blank.pixel(0, 0);
    QStyleOption option;
    option.initFrom(this);
    const QBrush text = option.palette.brush(foregroundRole());
    const QRect area = contentsRect();
    const QPointF origin = bandOrigin(0);
    for (qsizetype r = 0; r < m_shape->glyphs.size(); ++r) {
        const QGlyphRun &run = m_shape->glyphs.at(r);
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        QList<Columns> &columns = ink.emplace_back();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            const std::pair<qreal, qreal> reach = m_shape->ink.at(r).at(i);
            const int first = int(std::floor(origin.x() + reach.first)) - kInkMargin;
            const int last = int(std::ceil(origin.x() + reach.second)) + kInkMargin;
            QImage alone(QSize(last - first, height()) * ratio, format);
            alone.setDevicePixelRatio(ratio);
            alone.fill(background);
            QPainter painter(&alone);
            painter.translate(-first, 0);
            painter.setClipRect(QRect(first, area.y(), last - first, area.height()));
            painter.setPen(QPen(text, painter.pen().widthF()));
            QGlyphRun glyph = run;
            glyph.setGlyphIndexes({glyphs.at(i)});
            glyph.setPositions({positions.at(i)});
            painter.drawGlyphRun(origin, glyph);
            painter.end();
            int left = alone.width();
            int right = -1;
            for (int y = 0; y < alone.height(); ++y) {
                for (int x = 0; x < alone.width(); ++x) {
                    if (alone.pixel(x, y) != backgroundPixel) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            Columns found;
            if (right >= left) {
                found.first = first + int(std::floor(left / ratio));
                found.last = first + int(std::ceil((right + 1) / ratio));
            }
            columns.append(found);
        }
    }
    return ink;
}

// Draws the line as it shows now as a plain label draws its text.
void NowPlayingLabel::drawLine(QPainter &painter)
{
    const QString line = text();
    if (line.isEmpty())
        return;
    QStyleOption option;
    option.initFrom(this);
    const bool rightToLeft = line.isRightToLeft();
    const int flags =
        int(QStyle::visualAlignment(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, kAlignment)) |
        (rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
    style()->drawItemText(&painter, contentsRect(), flags, option.palette, isEnabled(), line,
                          foregroundRole());
}
