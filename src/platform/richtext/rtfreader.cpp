/*
 * Loads a document from RTF through RtfParser, or as plain text if the RTF opening is absent, with
 * undo switched off and all changes inside one edit block.
 */
#include "platform/richtext/rtfreader.h"

#include "platform/common/textcodec.h"
#include "platform/richtext/rtfparser.h"

#include <QTextCursor>
#include <QTextDocument>

namespace {

QString plainText(const QByteArray &bytes)
{
    QString text = TextCodec::fromUtf8OrWindows1252(bytes);
    // "a\r\nb" becomes "a\nb", and insertText() starts a new paragraph at the newline.
    text.remove(QChar(u'\r'));
    text.replace(QChar(0), QChar::ReplacementCharacter);
    return text;
}

} // namespace

void RtfReader::read(const QByteArray &rtf, QTextDocument *document)
{
    const bool undo = document->isUndoRedoEnabled();
    // Loading is not an edit the user could undo.
    document->setUndoRedoEnabled(false);
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (rtf.startsWith("{\\rtf")) {
        RtfParser parser(rtf, document);
        parser.run();
    } else {
        cursor.insertText(plainText(rtf));
    }
    cursor.endEditBlock();
    document->setUndoRedoEnabled(undo);
}
