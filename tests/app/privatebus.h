#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

// Runs this test again inside dbus-run-session on a bus of its own (no
// service started on demand), so that the clients it starts and the
// program it drives meet there and never on the user's bus.  Call first in
// main(), before anything can connect to a bus.
inline void runOnPrivateBus(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("SORVANE_PRIVATE_BUS"))
        return;
    ::setenv("SORVANE_PRIVATE_BUS", "1", 1);
    const QByteArray config = qgetenv("SORVANE_SOURCE_DIR") + "/tests/app/private-bus.conf";
    const QByteArray configOption = "--config-file=" + config;
    std::vector<char *> arguments{const_cast<char *>("dbus-run-session"),
                                  const_cast<char *>(configOption.constData()),
                                  const_cast<char *>("--")};
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execvp(arguments[0], arguments.data());
    std::perror("dbus-run-session");
    std::exit(1);
}
