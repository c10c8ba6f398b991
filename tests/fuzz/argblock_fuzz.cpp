#include "app/startup.h"
#include "platform/instance/instancechannel.h"

#include <cstddef>
#include <cstdint>

// The arguments a second start splits from its command line reach the
// running window unchanged through the block, whatever the line holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> arguments = Startup::splitCommandLine(line);
    const QByteArray block = Startup::buildArgumentBlock(arguments);

    // The block ends in an empty string, so the reader stops there and never
    // runs past the end.
    if (!block.endsWith(arguments.isEmpty() ? QByteArray(1, '\0') : QByteArray(2, '\0')))
        __builtin_trap();
    if (InstanceProtocol::splitArgumentBlock(block) != arguments)
        __builtin_trap();

    // A block cut anywhere passes on only whole arguments, in order.
    const qsizetype cut = size == 0 ? 0 : qsizetype(data[0]) % (block.size() + 1);
    const QList<QByteArray> prefix = InstanceProtocol::splitArgumentBlock(block.left(cut));
    if (prefix.size() > arguments.size() || prefix != arguments.mid(0, prefix.size()))
        __builtin_trap();
    return 0;
}
