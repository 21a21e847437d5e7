#pragma once

#include <juce_core/juce_core.h>

#include <fstream>
#include <string>

/** The benchmarks' view of their own process's memory. */
namespace velt::bench
{
/** A value of /proc/self/status given in kB ("VmRSS:", "VmHWM:"), in bytes; -1 when it is
    not there. Any thread. */
inline juce::int64 statusValue (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::stoll (line.substr (std::string (key).size())) * 1024;

    return -1;
}
}
