/*
 * Holds what both ends of the instance channel must agree on: how a number is laid out in bytes,
 * where the socket lies and how an argument block is cut up. An empty socket path means that no
 * private directory was found or the name was unusable.
 */
#include "platform/instance/instanceprotocol.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory that only this user can reach: ours, a real directory (not a
// symlink) and closed to group and others.
bool isPrivateDir(const QByteArray &path, bool fixMode)
{
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Mode 0755 leaves 055 here and fails; 0700 leaves 0 and passes.
    if ((st.st_mode & 077) == 0)
        return true;
    return fixMode && ::chmod(path.constData(), 0700) == 0;
}

} // namespace

QByteArray InstanceProtocol::encodeNumber(quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QString InstanceProtocol::socketPath(const QString &name)
{
    // A slash would let the name point outside the private directory.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateDir(QFile::encodeName(runtime), false))
        return runtime + QLatin1Char('/') + name;

    const QString dir = QDir::tempPath() + QStringLiteral("/sorvane-%1").arg(::geteuid());
    const QByteArray native = QFile::encodeName(dir);
    // An existing directory is accepted for now; mkdir leaves its owner and mode alone, so the
    // check below decides.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateDir(native, true))
        return {};
    return dir + QLatin1Char('/') + name;
}

QList<QByteArray> InstanceProtocol::splitArgumentBlock(const QByteArray &block)
{
    QList<QByteArray> arguments;
    qsizetype position = 0;
    while (position < block.size()) {
        const qsizetype end = block.indexOf('\0', position);
        // An empty argument or a missing final NUL ends the list: "a\0b\0\0c\0" gives a and b.
        if (end < 0 || end == position)
            break;
        arguments.append(block.mid(position, end - position));
        position = end + 1;
    }
    return arguments;
}
