#pragma once

#include <QByteArray>

class QTextDocument;

// Reads a Rich Text Format document into a QTextDocument: paragraphs, line
// breaks, bold/italic/underline, font table and sizes, colour table,
// alignment, indents and spacing, code-page and Unicode characters.  Unknown
// destinations are skipped.  Malformed input yields whatever could be read;
// reading takes time linear in the input and never fails.
namespace RtfReader {

// Deepest group nesting that keeps its own formatting; deeper groups are
// still balanced but share the formatting of the deepest kept one.
inline constexpr int kMaxGroupDepth = 256;

// Replaces the document's content with the RTF text.  Input that does not
// start with "{\rtf" is taken as plain text.
void read(const QByteArray &rtf, QTextDocument *document);

} // namespace RtfReader
