/*
 * Stubs that ignore their arguments: lists and texts come back empty, both hand-off calls report
 * false, and MayStartInstance() lets every start go ahead.
 */
#include "app/ustart.h"

QList<QByteArray> uStart::SplitCommandLine(const QByteArray &) { return {}; }
QByteArray uStart::CommandLineFromArgv(int, char **) { return {}; }
QByteArray uStart::BuildArgumentBlock(const QList<QByteArray> &) { return {}; }
bool uStart::SendArgumentsToInstance(const QList<QByteArray> &) { return false; }
bool uStart::HandOffToInstance(const QList<QByteArray> &) { return false; }
bool uStart::MayStartInstance(const QList<QByteArray> &) { return true; }
