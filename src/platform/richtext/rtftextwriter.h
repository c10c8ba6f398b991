#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCursor>

#include <memory>
#include <unordered_map>

class QStringDecoder;
class QTextBlockFormat;
class QTextCharFormat;
class QTextDocument;

// Puts the text an RTF reader finds into a document: collects bytes in a
// code page and characters into runs of one format, decodes the bytes, and
// inserts each run and paragraph once, so the document sees no byte-sized
// edits.
class RtfTextWriter
{
public:
    explicit RtfTextWriter(QTextDocument *document);
    ~RtfTextWriter();
    RtfTextWriter(const RtfTextWriter &) = delete;
    RtfTextWriter &operator=(const RtfTextWriter &) = delete;

    void appendByte(char c, int codePage);
    void appendText(QStringView text);
    // Whether a run waits to be inserted.
    bool hasText();
    void insertText(const QTextCharFormat &format);

    // A paragraph ended at a \par opens only when content follows, so a
    // closing \par adds no empty line at the end.
    bool paragraphPending() const { return m_paragraphPending; }
    void openParagraph(const QTextBlockFormat &block, const QTextCharFormat &format);
    void closeParagraph(const QTextBlockFormat &block, const QTextCharFormat &format);
    void setBlockFormat(const QTextBlockFormat &block);

    // Bytes in a code page as text (Windows-1252 for an unknown one).
    QString decode(const QByteArray &bytes, int codePage);

private:
    void decodeBytes();

    QTextCursor m_cursor;
    QByteArray m_bytes;
    int m_bytesCodePage = 0;
    QString m_text;
    bool m_paragraphPending = false;
    std::unordered_map<int, std::unique_ptr<QStringDecoder>> m_decoders;
};
