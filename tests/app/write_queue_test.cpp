#include "app/write_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::app {
namespace {

Call call_of(std::string_view command) {
    return Call{std::string(command), nlohmann::json::object(), Responder([](bool, std::string) {})};
}

// Only calls of one command asked one after another are taken together, never past a write of
// another command: every write still lands in its place in the order asked.
TEST(WriteQueue, ARunTakesOnlyTheSameCommandAskedRightAfterUpToItsLimit) {
    WriteQueue queue;
    for (std::string_view command : {"remove_file", "remove_file", "remove_file", "set_setting", "remove_file",
                                     "set_setting", "set_setting"})
        queue.push({command, call_of(command)});
    const auto limit = [](std::string_view command) { return command == "remove_file" ? std::size_t{2} : 1; };

    std::vector<std::vector<std::string_view>> runs;
    for (auto run = queue.take_run(limit); !run.empty(); run = queue.take_run(limit)) {
        runs.emplace_back();
        for (const auto& write : run) runs.back().push_back(write.command);
    }
    const std::vector<std::vector<std::string_view>> expected = {
        {"remove_file", "remove_file"}, {"remove_file"}, {"set_setting"}, {"remove_file"}, {"set_setting"}, {"set_setting"}};
    EXPECT_EQ(runs, expected);
}

}  // namespace
}  // namespace sorvane::app
