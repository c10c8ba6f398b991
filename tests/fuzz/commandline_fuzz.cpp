#include "app/startup.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Arguments split from any text are never empty and hold no byte that the
// block or the command line could not carry; rebuilt into a command line
// they split back the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> arguments = Startup::splitCommandLine(line);

    qsizetype total = 1;
    std::vector<QByteArray> copies;
    std::vector<char *> argv{const_cast<char *>("sorvane-player")};
    for (const QByteArray &argument : arguments) {
        if (argument.isEmpty() || argument.contains('\0') || argument.contains('"'))
            __builtin_trap();
        total += argument.size() + 1;
        copies.push_back(argument);
    }
    for (QByteArray &copy : copies)
        argv.push_back(copy.data());
    argv.push_back(nullptr);

    if (Startup::buildArgumentBlock(arguments).size() != total)
        __builtin_trap();
    const QByteArray rebuilt = Startup::commandLineFromArgv(int(argv.size() - 1), argv.data());
    if (Startup::splitCommandLine(rebuilt) != arguments)
        __builtin_trap();
    return 0;
}
