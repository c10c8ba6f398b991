#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QWidget;

// The window's embedded resources, private font and colours.
namespace Theme {

inline const QColor kDarkGrey{0x33, 0x33, 0x33};
inline const QColor kMidGrey{0x77, 0x77, 0x77};
inline const QColor kLightGrey{0xBB, 0xBB, 0xBB};
inline const QColor kPaleGrey{0xEE, 0xEE, 0xEE};
// Family and style of the embedded "Roboto Regular" face.
inline constexpr const char *kFontFamily = "Roboto";

// One resource of the program by name and type (":/<type>/<name>").
QByteArray loadResource(const QString &name, const QString &type);
// A PNG resource of the program, decoded.  For a widget on a screen of
// device pixel ratio above 1 it is the 2x rendering ("NAME@2x") at ratio 2,
// so that it shows sharp there; elsewhere the 1x one, as it is.
QPixmap loadPicture(const QString &name, const QWidget *shownOn = nullptr);
// A picture file of the window's resources (":/window/name.png"), likewise:
// "name@2x.png" beside it for a widget on a screen of ratio above 1.
QPixmap loadWindowPicture(const QString &path, const QWidget *shownOn);

// Registers the embedded font for this process only; returns its id (-1 on
// failure).
int loadEmbeddedFont();

// base at a height in pixels, bold or regular.
QFont pixelFont(const QFont &base, int pixelHeight, bool bold);

// Sets a widget's background, or its text colour, through its palette.
void setBackground(QWidget *widget, const QColor &colour);
void setTextColour(QWidget *widget, const QColor &colour);
// Gives a widget the embedded face; its height and style stay as they are.
void setFace(QWidget *widget);

} // namespace Theme
