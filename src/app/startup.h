#pragma once

#include <QByteArray>
#include <QList>

// The entry's decision: start this process's own window, or hand the
// arguments to the running instance and exit.
namespace Startup {

// Splits a command line text into arguments: runs of characters above the
// blank (codes 1..32 separate), double quotes group blanks and are removed,
// a backslash is an ordinary character, an empty pair of quotes is skipped.
QList<QByteArray> splitCommandLine(const QByteArray &commandLine);
// The command line text that this process's arguments (without the program
// path) stand for.
QByteArray commandLineFromArgv(int argc, char **argv);
// Each argument followed by a 0 byte, then one more 0 byte.
QByteArray buildArgumentBlock(const QList<QByteArray> &arguments);

bool sendArgumentsToInstance(const QList<QByteArray> &arguments);
bool handOffToInstance(const QList<QByteArray> &arguments);
// True when this process shall create its own main window.
bool mayStartInstance(const QList<QByteArray> &arguments);

} // namespace Startup
