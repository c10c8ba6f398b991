/*
 * Finds an icon file on disk once per process: the installed one first, else the built-in resource
 * copied to the cache directory. Failure is an empty path, which fileUrl() passes on as an empty
 * URL.
 */
#include "app/programicon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString kBuiltInIcon = QStringLiteral(":/MAINICON/icon-256.png");

QString installedIcon()
{
    // The data directory as installed relative to the binary's directory,
    // so a relocated prefix still finds its own icon.
    const QDir binary(QCoreApplication::applicationDirPath());
    const QString path = binary.absoluteFilePath(
        QStringLiteral(SORVANE_DATA_FROM_BIN "/icons/hicolor/256x256/apps/%1.png")
            .arg(QLatin1String(ProgramIcon::kDesktopId)));
    return QFileInfo::exists(path) ? QDir::cleanPath(path) : QString();
}

QString cachedIcon()
{
    QFile builtIn(kBuiltInIcon);
    if (!builtIn.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = builtIn.readAll();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return {};
    const QString path =
        dir + QStringLiteral("/%1.png").arg(QLatin1String(ProgramIcon::kDesktopId));
    // An identical copy is left untouched, so the file is written only when it is missing,
    // unreadable or different from the built-in icon.
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return path;
    existing.close();
    // Replaced whole, so a reader never sees half an icon.
    QSaveFile file(path);
    // Until commit() succeeds the old file stays in place; a short write leaves by this return
    // with nothing replaced.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return {};
    return path;
}

} // namespace

QString ProgramIcon::filePath()
{
    // Runs on the first call, which needs the application object for applicationDirPath(). An
    // empty result is kept too, so a failure is not retried.
    static const QString path = [] {
        const QString installed = installedIcon();
        return installed.isEmpty() ? cachedIcon() : installed;
    }();
    return path;
}

QUrl ProgramIcon::fileUrl()
{
    const QString path = filePath();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}
