#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// The machine-wide store as the program finds it under the test's private
// XDG_CONFIG_DIRS.
inline QString testMachineStorePath()
{
    return QDir(qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':')).first())
        .filePath(QStringLiteral("SorvanePlayer/machine.reg"));
}

// Replaces the machine store's text; false when it cannot be written.
inline bool writeTestMachineStore(const QByteArray &text)
{
    const QString path = testMachineStorePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}
