// Processor time, user and system together, for the benchmarks that set it beside wall time:
// work spread over more threads can take less wall time and more processor time.
#pragma once

#include <sys/resource.h>

namespace sorvane::bench {

inline double processor_seconds(const rusage& usage) {
    auto seconds = [](timeval time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Every thread of this process so far.
inline double processor_seconds_of_this_process() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return processor_seconds(usage);
}

}  // namespace sorvane::bench
