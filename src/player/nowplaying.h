#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The now-playing title: taken from the stream's in-band metadata, shown in
// quotes and turned as a ring, one character per tick.
namespace NowPlaying {

// Pixel width of a text in the title label's font.
using MeasureText = std::function<int(const QString &text)>;

// The StreamTitle value of a metadata block, as bytes; empty when there is
// none.  Field names match in any case; a StreamUrl field cuts the text
// wherever it stands, and the last ";" ends the value.  Only ASCII letters
// are lower-cased for the match, which is all the field names hold.
QByteArray streamTitle(const QByteArray &metadata);

// Title bytes as text: UTF-8 when they are valid UTF-8, else Windows-1252.
QString decodeTitle(const QByteArray &title);

// The title as one line of what can be seen: every control character (C0,
// DEL, C1), every line or paragraph separator and every embedding, override
// or isolate of the bidirectional text (U+202A..U+202E, U+2066..U+2069)
// becomes one space, so that none shows as a box, none breaks the line and
// none turns the moving band around.
QString printable(const QString &title);

// The spaces that follow the quoted title: as many as make title + fill at
// least width pixels wide, none for a title that is already that wide.
QString titleFill(const QString &title, const MeasureText &measure, int width);

// The text with its first character moved to the end.  A character is what
// the reader sees as one: never part of a surrogate pair, never a base letter
// without its combining marks.
QString rotated(const QString &text);

} // namespace NowPlaying
