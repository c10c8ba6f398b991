#include "app/application.h"
#include "app/ustart.h"

int main(int argc, char **argv)
{
    const auto arguments = uStart::SplitCommandLine(uStart::CommandLineFromArgv(argc, argv));
    if (!uStart::MayStartInstance(arguments))
        return 0;
    return RunApplication(argc, argv);
}
