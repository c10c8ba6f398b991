/*
 * Buffers text on its way into a QTextDocument in two stages: raw bytes of one code page, then
 * decoded characters. Adding characters, asking for text or inserting it first decodes the waiting
 * bytes, which keeps everything in input order. The paragraph calls only move the cursor's block
 * along and track whether a new one is due.
 */
#include "platform/richtext/rtftextwriter.h"

#include "platform/common/textcodec.h"
#include "platform/richtext/rtfcodepages.h"

#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>

namespace {

// Text may hold nothing the document would take as structure: paragraph and
// frame marks would start blocks behind the reader's back, control characters
// other than tab break the layout, and unpaired surrogates from broken \u
// sequences are not text at all.
void sanitize(QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is stepped over as a whole, or its low half would be met alone on the next
        // turn and replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate() || (c.unicode() < 0x20 && c != u'\t') ||
            c == QChar::ParagraphSeparator || c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1)
            text[i] = c == QChar::ParagraphSeparator ? QChar(QChar::LineSeparator)
                                                     : QChar(QChar::ReplacementCharacter);
    }
}

} // namespace

RtfTextWriter::RtfTextWriter(QTextDocument *document)
    : m_cursor(document)
{}

// Defined here because the header only forward-declares QStringDecoder, and destroying the decoder
// map needs the complete type.
RtfTextWriter::~RtfTextWriter() = default;

void RtfTextWriter::appendByte(char c, int codePage)
{
    if (!m_bytes.isEmpty() && codePage != m_bytesCodePage)
        decodeBytes();
    m_bytesCodePage = codePage;
    m_bytes.append(c);
}

void RtfTextWriter::appendText(QStringView text)
{
    decodeBytes();
    m_text.append(text);
}

bool RtfTextWriter::hasText()
{
    // Decoding here ends the byte run, so a multi-byte character whose bytes are still arriving
    // would be split by this call.
    decodeBytes();
    return !m_text.isEmpty();
}

// Does not look at the pending flag: unless the caller opens that paragraph first, the text lands
// in the one already closed.
void RtfTextWriter::insertText(const QTextCharFormat &format)
{
    decodeBytes();
    if (m_text.isEmpty())
        return;
    sanitize(m_text);
    m_cursor.insertText(m_text, format);
    m_text.clear();
}

void RtfTextWriter::openParagraph(const QTextBlockFormat &block, const QTextCharFormat &format)
{
    m_paragraphPending = false;
    m_cursor.insertBlock(block, format);
}

void RtfTextWriter::closeParagraph(const QTextBlockFormat &block, const QTextCharFormat &format)
{
    // Paragraph properties in force at its \par belong to the paragraph.
    m_cursor.setBlockFormat(block);
    m_cursor.setBlockCharFormat(format);
    m_paragraphPending = true;
}

void RtfTextWriter::setBlockFormat(const QTextBlockFormat &block)
{
    m_cursor.setBlockFormat(block);
}

QString RtfTextWriter::decode(const QByteArray &bytes, int codePage)
{
    if (codePage != RtfCodePages::kAnsi) {
        auto found = m_decoders.find(codePage);
        if (found == m_decoders.end()) {
            auto decoder = std::make_unique<QStringDecoder>(RtfCodePages::decoderName(codePage));
            if (!decoder->isValid())
                decoder.reset();
            // A decoder that could not be made is kept as null, so later runs go straight to
            // Windows-1252.
            found = m_decoders.emplace(codePage, std::move(decoder)).first;
        }
        if (found->second) {
            found->second->resetState();
            return found->second->decode(bytes);
        }
    }
    return TextCodec::fromWindows1252(bytes);
}

void RtfTextWriter::decodeBytes()
{
    if (m_bytes.isEmpty())
        return;
    m_text.append(decode(m_bytes, m_bytesCodePage));
    m_bytes.clear();
}
