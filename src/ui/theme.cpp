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

QPixmap Theme::loadPicture(const QString &name)
{
    return QPixmap::fromImage(QImage::fromData(loadResource(name, QStringLiteral("PNG")), "PNG"));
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
