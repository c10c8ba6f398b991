#pragma once

#include "e2e/soundrecorder.h"
#include "e2e/station.h"

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

// A client process run to its end while the test's event loop goes on (the
// client may be talking to this very process); its standard output.
inline QString
runClient(const QString &program, const QStringList &arguments,
          const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
          int *exitCode = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<%1 did not finish>").arg(program);
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// playerctl's arguments for this program's player alone.
inline QStringList playerctlArguments(const QStringList &arguments)
{
    return QStringList{QStringLiteral("--player=sorvane")} + arguments;
}

inline QString playerctl(const QStringList &arguments)
{
    return runClient(QStringLiteral("playerctl"), playerctlArguments(arguments));
}

// Lines a long-running client prints.
class Follower
{
public:
    // How the client is ended: killed, or told by the end of its standard
    // input (a server that then lets go of what it holds).
    enum class Ending { Kill, CloseInput };

    Follower(const QString &program, const QStringList &arguments, Ending ending = Ending::Kill)
        : m_ending(ending)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        m_process.start(program, arguments);
    }
    // `playerctl --follow` of this program's player.
    static QStringList playerctlFollow(const QStringList &arguments)
    {
        return playerctlArguments(QStringList{QStringLiteral("--follow")} + arguments);
    }
    ~Follower()
    {
        if (m_ending == Ending::CloseInput) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
        } else {
            m_process.kill();
        }
        m_process.waitForFinished();
    }
    Follower(const Follower &) = delete;
    Follower &operator=(const Follower &) = delete;

    const QStringList &lines() const { return m_lines; }
    QString last() const { return m_lines.isEmpty() ? QString() : m_lines.last(); }
    bool saw(const QString &line) const { return m_lines.contains(line); }
    void clear() { m_lines.clear(); }
    bool started() { return m_process.waitForStarted(); }

private:
    QProcess m_process;
    QStringList m_lines;
    Ending m_ending;
};

// The demo station with two mounts of one test's own, music and a steady
// tone, and what the test's process plays, recorded on a sink of its own.
class StationFixture
{
public:
    explicit StationFixture(const QString &name)
        : music(QLatin1Char('/') + name + QStringLiteral(".mp3"))
        , tone(QLatin1Char('/') + name + QStringLiteral("-tone.mp3"))
        , m_name(name)
    {}

    bool available() const { return station.available(); }
    // Starts the recorder and both mounts; empty on success, else what went
    // wrong.
    QString start()
    {
        const QString error = recorder.start(
            QStringLiteral("%1_test_%2").arg(m_name).arg(QCoreApplication::applicationPid()));
        if (!error.isEmpty())
            return error;
        if (const QString started = station.startSource(music); !started.isEmpty())
            return started;
        return station.startSource(tone, QStringLiteral("mp3"), true);
    }
    void stop()
    {
        if (!available())
            return;
        station.stopSource(music);
        station.stopSource(tone);
    }

    // The frames recorded once there are that many, or at most ten seconds
    // later.
    qint64 waitForFrames(qint64 frames)
    {
        static_cast<void>(QTest::qWaitFor([&] { return recorder.frames() >= frames; }, 10000));
        return recorder.frames();
    }
    qint64 after(qint64 milliseconds)
    {
        return waitForFrames(recorder.frames() + SoundRecorder::framesFor(milliseconds));
    }

    Station station;
    SoundRecorder recorder;
    const QString music;
    const QString tone;

private:
    QString m_name;
};
