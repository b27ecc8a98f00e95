// A program run to its end as a child process, for the benchmarks that time whole processes
// side by side.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "processor_time.h"

extern char** environ;

namespace sorvane::bench {

struct Measured {
    double seconds = 0.0;
    double peak_mb = 0.0;
    double processor_seconds = 0.0;
};

// The wall time from the start to the end, the peak resident memory and the processor time of
// `args` (the program looked up on the PATH), its output and errors written to the two files
// (by default thrown away). Throws when it cannot start or does not end well.
inline Measured run_process(const std::vector<std::string>& args, const std::string& output = "/dev/null",
                            const std::string& errors = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(fmt::format("failed: {}", fmt::join(args, " ")));
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, processor_seconds(usage)};
}

}  // namespace sorvane::bench
