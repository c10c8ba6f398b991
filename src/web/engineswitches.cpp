#include "web/engineswitches.h"

#include <QList>

#include <unistd.h>

namespace {

constexpr const char *kEngineSwitches = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr const char *kNoSandbox = "QTWEBENGINE_DISABLE_SANDBOX";
constexpr const char *kAccessibility = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";
constexpr const char *kProcessLimit = "--renderer-process-limit=1";
constexpr const char *kNoZygote = "--no-zygote";
constexpr const char *kNoUnsandboxedZygote = "--no-unsandboxed-zygote";

// The process model, before the switches the user set.
QByteArray processModel(const QByteArray &userSwitches, bool sandboxOff)
{
    // Both panes share one page process (a page that hangs or fails takes
    // the other with it; each process costs some 85 MiB).
    QByteArray switches(kProcessLimit);
    // The engine's zygotes are there for its sandbox: each page process is
    // forked from one that has set it up.  Without the sandbox (as root, or
    // where the user turned it off) the one page process is started directly
    // and the two zygotes (some 100 MiB resident, 16 MiB of their own) are
    // never made; the page process starts a little later, once.  With the
    // sandbox only the sandboxed zygote is made: the other one is for helper
    // processes that run unsandboxed, of which the engine starts none here
    // (it draws and talks to the network in this process), and would start
    // any such helper directly.  That one costs some 50 MiB resident, 8 of
    // its own.
    if (sandboxOff || userSwitches.split(' ').contains("--no-sandbox"))
        switches += QByteArray(" ") + kNoZygote;
    else
        switches += QByteArray(" ") + kNoUnsandboxedZygote;
    return switches;
}

} // namespace

EngineSwitches::EngineSwitches(bool webMayRun)
{
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet(kNoSandbox))
        qputenv(kNoSandbox, "1");
    // On Linux Qt WebEngine shows the pages to assistive technology only
    // when asked to; it builds their tree only while a screen reader (or
    // other assistive technology) is there.
    if (!qEnvironmentVariableIsSet(kAccessibility))
        qputenv(kAccessibility, "1");
    // An engine that never starts needs no process model.
    if (!webMayRun)
        return;
    m_userSwitches = qgetenv(kEngineSwitches);
    const bool sandboxOff = qEnvironmentVariableIsSet(kNoSandbox);
    qputenv(kEngineSwitches, processModel(m_userSwitches, sandboxOff) + ' ' + m_userSwitches);
    m_setSwitches = true;
}

EngineSwitches::~EngineSwitches()
{
    restoreEnvironment();
}

void EngineSwitches::engineStarted()
{
    restoreEnvironment();
}

void EngineSwitches::restoreEnvironment()
{
    if (!m_setSwitches)
        return;
    m_setSwitches = false;
    if (m_userSwitches.isNull())
        qunsetenv(kEngineSwitches);
    else
        qputenv(kEngineSwitches, m_userSwitches);
}
