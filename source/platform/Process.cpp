#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if JUCE_MAC
#include <sys/sysctl.h>
#endif

extern char** environ;

namespace velt::platform
{
namespace
{
    constexpr size_t outputCap = 1024 * 1024;
    constexpr int pollSliceMs = 50;

    /** Owns one end of a pipe. */
    struct Descriptor
    {
        int fd = -1;
        ~Descriptor() { reset(); }

        void reset()
        {
            if (fd >= 0)
                ::close (fd);

            fd = -1;
        }
    };

    /** Reads whatever the pipe holds now, noting in `heard` whether anything came; false
        once it is closed at the other end. */
    bool drain (int fd, juce::MemoryBlock& sink, bool& heard)
    {
        char buffer[16384];

        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));

            if (got > 0)
            {
                heard = true;

                if (sink.getSize() < outputCap)
                    sink.append (buffer, juce::jmin ((size_t) got, outputCap - sink.getSize()));

                continue;
            }

            if (got == 0)
                return false;

            if (errno == EINTR)
                continue;

            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    int exitStatusOf (int status)
    {
        if (WIFEXITED (status))
            return WEXITSTATUS (status);

        return -1; // ended by a signal
    }

    /** When the child is ended: a fixed deadline, or, with a watch, a stretch of its
        limit without output and without a new progress mark. */
    class Limit
    {
    public:
        Limit (int timeoutMs, const ActivityWatch* activity)
            : watch (activity)
            , deadline (now() + (double) juce::jmax (0, timeoutMs))
        {
            if (watch != nullptr)
                mark = probe();
        }

        /** Notes what happened since the last call; answers the milliseconds left. */
        double left (bool heard)
        {
            if (watch == nullptr)
                return deadline - now();

            const auto t = now();

            if (heard)
                lastActive = t;

            if (t >= nextProbe)
            {
                nextProbe = t + (double) juce::jmax (1, watch->probeEveryMs);

                if (auto next = probe(); next != mark)
                {
                    mark = std::move (next);
                    lastActive = t;
                }
            }

            return lastActive + (double) juce::jmax (0, watch->idleLimitMs) - t;
        }

    private:
        static double now() { return juce::Time::getMillisecondCounterHiRes(); }

        juce::String probe() const { return watch->progress ? watch->progress() : juce::String(); }

        const ActivityWatch* watch;
        double deadline;
        double lastActive = now();
        double nextProbe = now();
        juce::String mark;
    };

    ProcessOutcome run (const juce::StringArray& arguments, int timeoutMs, const ActivityWatch* activity)
    {
        ProcessOutcome outcome;

        if (arguments.isEmpty())
            return outcome;

        int ends[2];

        // Closed on exec from the start where the system allows it, so a child that another
        // thread starts meanwhile never inherits this pipe and holds it open.
#if JUCE_LINUX
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return outcome;
#else
        if (::pipe (ends) != 0)
            return outcome;
#endif

        Descriptor readEnd { ends[0] }, writeEnd { ends[1] };
        ::fcntl (readEnd.fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (writeEnd.fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (readEnd.fd, F_SETFL, ::fcntl (readEnd.fd, F_GETFL) | O_NONBLOCK);

        // Every argument as it is, empty ones too.
        std::vector<std::string> storage;
        for (auto& a : arguments)
            storage.emplace_back (a.toStdString());

        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, writeEnd.fd, 1);
        posix_spawn_file_actions_adddup2 (&actions, writeEnd.fd, 2);

        // Its own process group, so a time-out ends what it started as well; signals as a
        // freshly started program expects them, whatever this process ignores or blocks.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none, defaults;
        sigemptyset (&none);
        sigemptyset (&defaults);
        for (auto s : { SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT })
            sigaddset (&defaults, s);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t pid = 0;
        const auto spawnError = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);

        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        writeEnd.reset();

        if (spawnError != 0)
            return outcome;

        outcome.started = true;

        juce::MemoryBlock captured;
        Limit limit (timeoutMs, activity);
        bool pipeOpen = true, heard = false;
        int status = 0;

        for (;;)
        {
            const auto ended = ::waitpid (pid, &status, WNOHANG);

            if (ended == pid || (ended < 0 && errno != EINTR))
            {
                // Whatever it wrote before it ended is in the pipe now; a child it left
                // behind holding the pipe open is not waited for.
                if (pipeOpen)
                    drain (readEnd.fd, captured, heard);

                outcome.exitCode = ended == pid ? exitStatusOf (status) : -1;
                break;
            }

            const auto left = limit.left (heard);
            heard = false;

            if (left <= 0)
            {
                ::kill (-pid, SIGKILL);
                ::kill (pid, SIGKILL);

                while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
                {
                }

                if (pipeOpen)
                    drain (readEnd.fd, captured, heard);

                outcome.timedOut = true;
                outcome.exitCode = -1;
                break;
            }

            const auto slice = (int) juce::jmin ((double) pollSliceMs, left);

            if (pipeOpen)
            {
                pollfd watch { readEnd.fd, POLLIN, 0 };

                if (::poll (&watch, 1, slice) > 0)
                    pipeOpen = drain (readEnd.fd, captured, heard);
            }
            else
            {
                juce::Thread::sleep (juce::jmin (slice, 10));
            }
        }

        outcome.output = juce::String::fromUTF8 ((const char*) captured.getData(), (int) captured.getSize());
        return outcome;
    }
}

//==============================================================================
ProcessOutcome runProcess (const juce::StringArray& arguments, int timeoutMs)
{
    return run (arguments, timeoutMs, nullptr);
}

ProcessOutcome runProcessWhileActive (const juce::StringArray& arguments, const ActivityWatch& watch)
{
    return run (arguments, 0, &watch);
}

bool processExists (int pid)
{
    if (pid <= 0)
        return false;

    return ::kill ((pid_t) pid, 0) == 0 || errno == EPERM;
}

juce::Time processStartTime (int pid)
{
    if (pid <= 0)
        return {};

#if JUCE_MAC
    kinfo_proc info {};
    size_t size = sizeof (info);
    int name[] = { CTL_KERN, KERN_PROC, KERN_PROC_PID, pid };

    if (::sysctl (name, 4, &info, &size, nullptr, 0) != 0 || size == 0)
        return {};

    const auto& started = info.kp_proc.p_starttime;
    return juce::Time ((juce::int64) started.tv_sec * 1000 + (juce::int64) started.tv_usec / 1000);
#else
    // The 22nd field of /proc/PID/stat is the start in clock ticks after the boot, whose
    // time /proc/stat gives as "btime". The command name (field 2) may hold spaces and
    // parentheses, so the fields are counted after its last ")".
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

    if (fields.size() < 20)
        return {};

    juce::int64 bootSeconds = 0;

    for (auto& line : juce::StringArray::fromLines (juce::File ("/proc/stat").loadFileAsString()))
        if (line.startsWith ("btime "))
            bootSeconds = line.fromFirstOccurrenceOf (" ", false, false).trim().getLargeIntValue();

    const auto ticksPerSecond = ::sysconf (_SC_CLK_TCK);

    if (bootSeconds <= 0 || ticksPerSecond <= 0)
        return {};

    // fields[0] is the state (field 3), so the start time (field 22) is fields[19].
    const auto ticks = fields[19].getLargeIntValue();
    return juce::Time (bootSeconds * 1000 + ticks * 1000 / (juce::int64) ticksPerSecond);
#endif
}
}
