#include "platform/richtext/rtfreader.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Fonts and formats need a GUI application; nothing is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Most inputs should reach the parser rather than the plain-text path.
    QByteArray rtf = QByteArrayLiteral("{\\rtf1");
    rtf.append(reinterpret_cast<const char *>(data), qsizetype(size));
    QTextDocument document;
    RtfReader::read(rtf, &document);
    // Walking the result touches every fragment the reader produced.
    (void)document.toPlainText();
    // The raw input as well, for the plain-text path.
    RtfReader::read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &document);
    return 0;
}
