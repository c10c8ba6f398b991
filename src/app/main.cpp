/*
 * Answers informational options first, then decides under the start lock whether the arguments go
 * to a running window, the start gives up, or a window opens here. A hand-off exits with 0, giving
 * up or having no display with 1.
 */
#include "app/application.h"
#include "app/commandline.h"
#include "app/displaycheck.h"
#include "app/startup.h"
#include "platform/instancelock.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (const auto exitCode = CommandLine::answerInformational(argc, argv))
        return *exitCode;
    CommandLine::quietenLogging();
    const auto arguments = Startup::splitCommandLine(Startup::commandLineFromArgv(argc, argv));
    // Declared before the application, so it is destroyed after it and outlives run().
    InstanceLock lock;
    switch (Startup::decide(arguments, lock)) {
    case Startup::Decision::HandedOff:
        return 0;
    case Startup::Decision::GiveUp:
        return 1;
    case Startup::Decision::OpenWindow:
        break;
    }
    // Only a window of its own needs a display; the hand-off above does not.
    if (const QString problem = DisplayCheck::whyNoWindow(argc, argv); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    Application application(argc, argv);
    return application.run(&lock);
}
