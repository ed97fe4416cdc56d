// Audrix: extracts the audio of Windows Media files into clip database
// files, or encodes ASF files, as its command line asks.

#include "app.h"

#include <csignal>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Failures are reported through the job lines, not the library's log.
    av_log_set_level(AV_LOG_QUIET);
    int result = -1;
    {
        CApp app;
        result = app.Run(argc, argv);
    }
    return result;
}
