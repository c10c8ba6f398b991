/*
 * Runs the start-up steps in order; an informational option or a refused start ends the process
 * before an Application is made.
 */
#include "app/application.h"
#include "app/commandline.h"
#include "app/startup.h"

int main(int argc, char **argv)
{
    if (const auto exitCode = CommandLine::answerInformational(argc, argv))
        return *exitCode;
    CommandLine::quietenLogging();
    const auto arguments = Startup::splitCommandLine(Startup::commandLineFromArgv(argc, argv));
    if (!Startup::mayStartInstance(arguments))
        return 0;
    Application application(argc, argv);
    return application.run();
}
