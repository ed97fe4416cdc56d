// Stands in for the power-off request in the test copy of the program: it
// records that the request was made in the file named by
// AUDRIX_POWEROFF_RECORD and refuses when AUDRIX_POWEROFF_REFUSE is set.

#include "dshow.h"

#include <cstdio>
#include <cstdlib>

bool RequestPowerOff(std::string *reason)
{
    if (const char *record = std::getenv("AUDRIX_POWEROFF_RECORD")) {
        if (std::FILE *f = std::fopen(record, "a")) {
            std::fputs("poweroff\n", f);
            std::fclose(f);
        }
    }
    if (std::getenv("AUDRIX_POWEROFF_REFUSE")) {
        if (reason)
            *reason = "refused by the test";
        return false;
    }
    return true;
}
