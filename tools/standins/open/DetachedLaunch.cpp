#include "DetachedLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace velt::standins
{
namespace
{
    // Marks every descriptor above standard error close-on-exec, so the program holds
    // none of ours: a caller reading our output through a pipe sees it close when we end,
    // not when the program does.
    void closeOnExecAboveStandardError()
    {
        if (auto* folder = ::opendir ("/proc/self/fd"))
        {
            const int own = ::dirfd (folder);

            while (auto* item = ::readdir (folder))
            {
                const int fd = std::atoi (item->d_name);

                if (fd > 2 && fd != own)
                    ::fcntl (fd, F_SETFD, FD_CLOEXEC);
            }

            ::closedir (folder);
        }
    }

    [[noreturn]] void becomeProgram (const char* program, int reportFd)
    {
        ::setsid();

        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);

        for (int signal = 1; signal < NSIG; ++signal)
            ::signal (signal, SIG_DFL);

        const int null = ::open ("/dev/null", O_RDWR);

        if (null >= 0)
        {
            ::dup2 (null, 0);
            ::dup2 (null, 1);
            ::dup2 (null, 2);

            if (null > 2)
                ::close (null);
        }

        closeOnExecAboveStandardError();

        [[maybe_unused]] const auto moved = ::chdir ("/");

        char* const arguments[] = { const_cast<char*> (program), nullptr };
        ::execv (program, arguments);

        // Only reached when the program could not be executed: tell the caller why.
        const int error = errno;
        [[maybe_unused]] const auto written = ::write (reportFd, &error, sizeof (error));
        ::_exit (127);
    }
}

juce::String launchDetached (const juce::File& program)
{
    const auto path = program.getFullPathName().toStdString();
    int report[2];

    if (::pipe2 (report, O_CLOEXEC) != 0)
        return "can't start " + program.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ").";

    const pid_t middle = ::fork();

    if (middle < 0)
    {
        ::close (report[0]);
        ::close (report[1]);
        return "can't start " + program.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ").";
    }

    if (middle == 0)
    {
        ::close (report[0]);
        const pid_t grandchild = ::fork();

        if (grandchild == 0)
            becomeProgram (path.c_str(), report[1]);

        ::_exit (grandchild < 0 ? 1 : 0);
    }

    ::close (report[1]);

    int status = 0;
    while (::waitpid (middle, &status, 0) < 0 && errno == EINTR)
    {
    }

    // The pipe closes without a word when execv succeeded (close-on-exec), and carries
    // errno when it failed.
    int error = 0;
    ssize_t got;

    while ((got = ::read (report[0], &error, sizeof (error))) < 0 && errno == EINTR)
    {
    }

    ::close (report[0]);

    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return "can't start " + program.getFullPathName() + ".";

    if (got > 0)
        return "can't start " + program.getFullPathName() + " (" + juce::String (std::strerror (error)) + ").";

    return {};
}
}
