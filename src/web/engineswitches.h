#pragma once

#include <QByteArray>
#include <QtGlobal>

// The web engine's process switches, which it reads from the environment
// when it starts.  Made before the application object: the engine's sandbox
// off as root (it refuses to start it there; ordinary users keep it), the
// pages shown to assistive technology, and, when a pane may run, the process
// model: both panes share one page process, and no zygote is made that the
// panes do not need.  The user's own switches come after, and win.  Once the
// engine has started, programs started from this one see the switches as
// they were.
class EngineSwitches
{
public:
    explicit EngineSwitches(bool webMayRun);
    ~EngineSwitches();

    // The engine has started (its first profile exists) and read its switches.
    void engineStarted();

private:
    Q_DISABLE_COPY_MOVE(EngineSwitches)

    void restoreEnvironment();

    bool m_setSwitches = false;
    QByteArray m_userSwitches;
};
