#pragma once

#include <QString>

#include <optional>

// Decodes a link's address as the chat menu shows it: "+" is a space, "%%"
// one "%", "%hh" the byte hh; the bytes are read as UTF-8.  A "%" without
// two hexadecimal digits after it fails the whole decoding (nullopt).
std::optional<QString> UrlDecode(const QString &text);
