#include "app/ustart.h"

#include <cstddef>
#include <cstdint>

namespace {

// How the receiving window reads a block: 0-terminated strings up to the
// first empty one; a string without its 0 is not passed on.
QList<QByteArray> splitBlock(const QByteArray &block)
{
    QList<QByteArray> arguments;
    qsizetype position = 0;
    while (position < block.size()) {
        const qsizetype end = block.indexOf('\0', position);
        if (end < 0 || end == position)
            break;
        arguments.append(block.mid(position, end - position));
        position = end + 1;
    }
    return arguments;
}

} // namespace

// The arguments a second start splits from its command line reach the
// running window unchanged through the block, whatever the line holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> arguments = uStart::SplitCommandLine(line);
    const QByteArray block = uStart::BuildArgumentBlock(arguments);

    // The block ends in an empty string, so the reader stops there and never
    // runs past the end.
    if (!block.endsWith(arguments.isEmpty() ? QByteArray(1, '\0') : QByteArray(2, '\0')))
        __builtin_trap();
    if (splitBlock(block) != arguments)
        __builtin_trap();

    // A block cut anywhere passes on only whole arguments, in order.
    const qsizetype cut = size == 0 ? 0 : qsizetype(data[0]) % (block.size() + 1);
    const QList<QByteArray> prefix = splitBlock(block.left(cut));
    if (prefix.size() > arguments.size() || prefix != arguments.mid(0, prefix.size()))
        __builtin_trap();
    return 0;
}
