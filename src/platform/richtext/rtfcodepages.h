#pragma once

// The code pages an RTF document may name for its bytes.
namespace RtfCodePages {

inline constexpr int kAnsi = 1252;
inline constexpr int kMac = 10000;
inline constexpr int kPc = 437;
inline constexpr int kPca = 850;

// The decoder's name for a code page; null for one this reader does not
// know (its text is then read as Windows-1252).
const char *decoderName(int codePage);
// The code page of a font's \fcharset; 0 means "the document's".
int forCharset(int charset);

} // namespace RtfCodePages
