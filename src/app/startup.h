#pragma once

#include <QByteArray>
#include <QList>

class InstanceLock;

// The entry's decision: start this process's own window, or hand the
// arguments to the running instance and exit.
namespace Startup {

enum class Decision {
    // No instance runs: this process opens its window and, holding the
    // lock until then, listens for later starts.
    OpenWindow,
    // The running instance took the hand-off: exit 0.
    HandedOff,
    // Neither is possible (the lock, or a running instance, did not answer
    // in time); the reason has been said: exit non-zero, no window.
    GiveUp,
};

struct Limits
{
    // How long a start waits for another one to decide.
    int lockWaitMs = 10000;
    // How long a start waits its turn with a busy running instance.
    int handOffMs = 8000;
};

// Splits a command line text into arguments: runs of characters above the
// blank (codes 1..32 separate), double quotes group blanks and are removed,
// a backslash is an ordinary character, an empty pair of quotes is skipped.
QList<QByteArray> splitCommandLine(const QByteArray &commandLine);
// The command line text that this process's arguments (without the program
// path) stand for.
QByteArray commandLineFromArgv(int argc, char **argv);
// Each argument followed by a 0 byte, then one more 0 byte.
QByteArray buildArgumentBlock(const QList<QByteArray> &arguments);

// Takes the lock, then looks for a running instance and hands it the
// arguments, waiting at most limits.handOffMs while it is busy.  The lock
// stays held when the decision is OpenWindow.
Decision decide(const QList<QByteArray> &arguments, InstanceLock &lock, const Limits &limits = {});

} // namespace Startup
