// How many threads a model run gets: one per physical core, since a second thread on a core's
// other hardware thread only competes for the same arithmetic units.
#pragma once

#include <cstddef>
#include <filesystem>

namespace sorvane::ai {

// The distinct (package, core) pairs under cpu_dir's cpuN/topology folders; the number of
// logical processors (at least 1) when none can be read.
std::size_t physical_core_count(const std::filesystem::path& cpu_dir = "/sys/devices/system/cpu");

}  // namespace sorvane::ai
