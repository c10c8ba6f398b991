#include "web/urldecode.h"

#include <cstddef>
#include <cstdint>

// Link addresses come from a third party's chat page.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<QString> decoded = UrlDecode(text);
    // Decoding never grows the text: every escape stands for fewer bytes.
    if (decoded && decoded->toUtf8().size() > text.toUtf8().size())
        __builtin_trap();
    return 0;
}
