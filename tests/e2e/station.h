/*
 * Turns each station command into one run of the station script and reports the outcome as text,
 * empty on success. The run directory and the script's path are put together from two environment
 * variables when the object is made. available() tells whether the fixture is there, so it belongs
 * before the other calls.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// The demo station that the "station" test fixture runs (tools/demo-station
// with a run directory of the build tree).
class Station
{
public:
    Station()
        : m_dir(qEnvironmentVariable("SORVANE_STATION_DIR"))
        , m_script(qEnvironmentVariable("SORVANE_SOURCE_DIR") +
                   QStringLiteral("/tools/demo-station"))
    {}

    bool available() const
    {
        return !m_dir.isEmpty() && QFile::exists(m_dir + QStringLiteral("/port")) &&
               QFile::exists(m_script);
    }

    QString url(const QString &mount = QStringLiteral("/sorvane")) const
    {
        // The port file is read on each call, so the address follows the station; if it cannot be
        // opened the result is empty, not half an address.
        QFile file(m_dir + QStringLiteral("/port"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(file.readAll().trimmed()) +
               mount;
    }

    // Runs one command of the station script; empty on success, else its
    // error output.
    QString run(const QStringList &arguments) const
    {
        QProcess process;
        // Merged, so that readAll() below returns what the script printed on either stream.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_script, QStringList{QStringLiteral("--dir"), m_dir} + arguments);
        if (!process.waitForFinished(60000))
            return QStringLiteral("tools/demo-station did not finish");
        // A crash is asked about first, since an exit code means nothing after one.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QString::fromLocal8Bit(process.readAll());
        return {};
    }

    QString startSource(const QString &mount, const QString &format = QStringLiteral("mp3"),
                        bool tone = false) const
    {
        QStringList arguments{QStringLiteral("source-start"), mount, format};
        if (tone)
            arguments << QStringLiteral("tone");
        return run(arguments);
    }
    QString stopSource(const QString &mount) const
    {
        return run({QStringLiteral("source-stop"), mount});
    }
    QString setTitle(const QString &title, const QString &mount = QStringLiteral("/sorvane")) const
    {
        return run({QStringLiteral("title"), title, mount});
    }

private:
    QString m_dir;
    QString m_script;
};
