#include "ui/theme.h"

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>
#include <QWidget>

QByteArray Theme::loadResource(const QString &name, const QString &type)
{
    QFile resource(QStringLiteral(":/%1/%2").arg(type, name));
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    return resource.readAll();
}

namespace {

// Whether the widget shows on a screen that draws more than one pixel for
// each of the window's: there the 2x renderings are taken.  Only those two
// exist, so any ratio above 1 takes the 2x one (scaled down, if need be, by
// the screen's own scale); the 1x output stays as it always was.
bool wantsSharp(const QWidget *shownOn)
{
    return shownOn && shownOn->devicePixelRatioF() > 1.0;
}

} // namespace

QPixmap Theme::loadPicture(const QString &name, const QWidget *shownOn)
{
    const QString type = QStringLiteral("PNG");
    if (wantsSharp(shownOn)) {
        // Decoded from the data, the ratio does not come from the name.
        QImage sharp = QImage::fromData(loadResource(name + QStringLiteral("@2x"), type), "PNG");
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2.0);
            return QPixmap::fromImage(sharp);
        }
    }
    return QPixmap::fromImage(QImage::fromData(loadResource(name, type), "PNG"));
}

QPixmap Theme::loadWindowPicture(const QString &path, const QWidget *shownOn)
{
    if (wantsSharp(shownOn)) {
        // Qt's own naming: "@2x" before the extension; reading such a file
        // gives the pixmap ratio 2.
        const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString sharpPath = dot > slash
                                      ? path.left(dot) + QStringLiteral("@2x") + path.mid(dot)
                                      : path + QStringLiteral("@2x");
        const QPixmap sharp(sharpPath);
        if (!sharp.isNull())
            return sharp;
    }
    return QPixmap(path);
}

int Theme::loadEmbeddedFont()
{
    // Registered with this process's font database only: other programs
    // never see the face, and it is gone when the program ends.  It is never
    // removed before that: removing an application font rebuilds
    // fontconfig's configuration while the web engine's threads may still be
    // reading it, which frees memory under them.
    static const int handle = QFontDatabase::addApplicationFontFromData(
        loadResource(QStringLiteral("ROBOTO"), QStringLiteral("FNT")));
    return handle;
}

QFont Theme::pixelFont(const QFont &base, int pixelHeight, bool bold)
{
    QFont font = base;
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

void Theme::setBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void Theme::setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void Theme::setFace(QWidget *widget)
{
    QFont font = widget->font();
    font.setFamilies({QString::fromLatin1(kFontFamily)});
    widget->setFont(font);
}
