#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"
#include "util/exit_deadline.h"

namespace sorvane::util {
namespace {

using namespace std::chrono_literals;

// Called off in time, the deadline ends nothing later: the process outlives its bound and ends
// with its own code, not the deadline's.
TEST(ExitDeadlineDeathTest, CalledOffInTimeItEndsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            { ExitDeadline deadline(200ms, 3); }
            std::this_thread::sleep_for(1s);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

// A thread stuck opening a FIFO nobody writes to, as one stuck on a hung network mount: it can
// neither be woken nor joined, and the process ends all the same once the bound has passed.
TEST(ExitDeadlineDeathTest, EndsTheProcessPastTheBoundWhateverIsStuck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir folder;
    const auto fifo = folder.path() / "never written.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            ExitDeadline deadline(200ms, 0);
            std::thread stuck([&] { ::open(fifo.c_str(), O_RDONLY); });
            stuck.join();
        },
        ::testing::ExitedWithCode(0), "background work did not stop within 200 ms; ending without it");
}

}  // namespace
}  // namespace sorvane::util
