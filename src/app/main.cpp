#include "app/application.h"
#include "app/commandline.h"
#include "app/displaycheck.h"
#include "app/startup.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (const auto exitCode = CommandLine::answerInformational(argc, argv))
        return *exitCode;
    CommandLine::quietenLogging();
    const auto arguments = Startup::splitCommandLine(Startup::commandLineFromArgv(argc, argv));
    if (!Startup::mayStartInstance(arguments))
        return 0;
    // Only a window of its own needs a display; the hand-off above does not.
    if (const QString problem = DisplayCheck::whyNoWindow(argc, argv); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    Application application(argc, argv);
    return application.run();
}
