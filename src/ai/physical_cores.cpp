/*
 * Counts physical cores from the Linux sysfs CPU topology, falling back to the logical processor
 * count when no topology can be read.
 */
#include "ai/physical_cores.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace sorvane::ai {

namespace {

namespace fs = std::filesystem;

std::optional<long> read_number(const fs::path& path) {
    std::ifstream in(path);
    long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// "cpu0", "cpu17"; not "cpufreq" or "cpuidle".
bool is_cpu_folder(const std::string& name) {
    return name.size() > 3 && name.starts_with("cpu") &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::size_t physical_core_count(const fs::path& cpu_dir) {
    // A set of (package, core) pairs folds together the hardware threads that share a core. Two
    // threads with core_id 0 in package 0 count once, while core 0 of package 1 is another core.
    std::set<std::pair<long, long>> cores;
    std::error_code error;
    // A folder that cannot be opened sets error and yields no entries, which leads to the
    // fallback.
    for (const auto& entry : fs::directory_iterator(cpu_dir, error)) {
        if (!is_cpu_folder(entry.path().filename().string())) continue;
        auto package = read_number(entry.path() / "topology" / "physical_package_id");
        auto core = read_number(entry.path() / "topology" / "core_id");
        if (package && core) cores.emplace(*package, *core);
    }
    if (!cores.empty()) return cores.size();
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace sorvane::ai
