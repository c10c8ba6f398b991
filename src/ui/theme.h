#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

class QWidget;
class TfrmSorvane;

// The window's embedded resources, private font and colour theme.
namespace Theme {

inline const QColor kDarkGrey{0x33, 0x33, 0x33};
inline const QColor kMidGrey{0x77, 0x77, 0x77};
inline const QColor kLightGrey{0xBB, 0xBB, 0xBB};
inline const QColor kPaleGrey{0xEE, 0xEE, 0xEE};
// Family and style of the embedded "Roboto Regular" face.
inline constexpr const char *kFontFamily = "Roboto";

// One resource of the program by name and type (":/<type>/<name>").
QByteArray LoadResourceStream(const QString &name, const QString &type);

// Registers the embedded font for this process only; returns its id (-1 on
// failure).
int LoadEmbeddedFont();
void ReleaseEmbeddedFont(int handle);

void ApplyTheme(TfrmSorvane &form);
void LoadLogo(TfrmSorvane &form);

// Sets a widget's background (and, for labels, text) colour through its
// palette, as the theme and the hover effects do.
void SetBackground(QWidget *widget, const QColor &colour);
void SetTextColour(QWidget *widget, const QColor &colour);

} // namespace Theme
