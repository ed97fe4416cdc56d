// Audrix: extracts the audio of Windows Media files into clip database
// files, or encodes ASF files, as its command line asks.

#include "app.h"

#include <csignal>

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    int result = -1;
    {
        CApp app;
        result = app.Run(argc, argv);
    }
    return result;
}
