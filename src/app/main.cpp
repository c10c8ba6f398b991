#include "app/application.h"
#include "app/startup.h"

int main(int argc, char **argv)
{
    const auto arguments = Startup::splitCommandLine(Startup::commandLineFromArgv(argc, argv));
    if (!Startup::mayStartInstance(arguments))
        return 0;
    Application application(argc, argv);
    return application.run();
}
