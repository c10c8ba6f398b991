#include "platform/settings/registrystore.h"
#include "ui/settings.h"

#include <cstddef>
#include <cstdint>

// Whatever a damaged file holds, what is read must write back as a file that
// reads the same again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    RegistryStore store;
    store.parse(text);

    for (const QString &key : store.keys()) {
        if (!store.hasKey(key))
            __builtin_trap();
        for (const QString &name : store.valueNames(key))
            (void)store.value(key, name);
    }
    (void)Settings::readPosition(store, Settings::kPositionX);
    (void)Settings::volumeToPosition(Settings::readVolume(store));

    const QByteArray written = store.serialize();
    RegistryStore again;
    if (!again.parse(written))
        __builtin_trap();
    if (again.serialize() != written)
        __builtin_trap();
    return 0;
}
