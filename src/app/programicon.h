#pragma once

#include <QString>
#include <QUrl>

// The program's identity towards the desktop: the name its desktop entry,
// metainfo and icon are installed under, and an icon file that other
// programs (media panels, notification servers) can read.
namespace ProgramIcon {

// Desktop entry name without ".desktop"; also the icon's name in the theme.
inline constexpr const char *kDesktopId = "example.sorvane.Player";

// The 256 px icon of the hicolor theme installed with the program, found
// from where the binary runs; when the program runs uninstalled (from its
// build tree), a copy of the built-in icon in the user's cache directory.
// Empty only when neither can be had.
QString filePath();
QUrl fileUrl();

} // namespace ProgramIcon
