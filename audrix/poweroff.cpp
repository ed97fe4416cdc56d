// The one call through which Audrix asks the system to power off, kept in
// its own file so that tests link a recording stand-in in its place.

#include "dshow.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool RequestPowerOff(std::string *reason)
{
    // logind decides whether this user may power off; systemctl is its
    // client. Started by absolute path, without a shell.
    const char *tool = ::access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl" : "/bin/systemctl";
    char arg0[] = "systemctl";
    char arg1[] = "--no-ask-password";
    char arg2[] = "poweroff";
    char *argv[] = { arg0, arg1, arg2, nullptr };
    pid_t pid = 0;
    const int r = ::posix_spawn(&pid, tool, nullptr, nullptr, argv, environ);
    if (r != 0) {
        if (reason)
            *reason = std::string(tool) + ": " + std::strerror(r);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (reason)
        *reason = "systemctl poweroff was refused (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
            + ")";
    return false;
}
