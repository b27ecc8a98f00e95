#include "util/side_by_side.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using sorvane::util::side_by_side;

// Three calls that each wait until all three have begun can end only if they run at once;
// the wait is bounded, so a run one after another fails instead of hanging. No more than the
// width run together, and every number is called exactly once.
TEST(SideBySide, CallsEachNumberOnceWithUpToWidthAtOnce) {
    std::mutex guard;
    std::condition_variable changed;
    int running = 0, most = 0, begun = 0;
    bool all_met = true;
    std::vector<std::atomic<int>> calls(10);
    side_by_side(3, calls.size(), [&](std::size_t i) {
        ++calls[i];
        std::unique_lock lock(guard);
        most = std::max(most, ++running);
        ++begun;
        changed.notify_all();
        if (i < 3 && !changed.wait_for(lock, std::chrono::seconds(10), [&] { return begun >= 3; })) all_met = false;
        --running;
    });
    EXPECT_TRUE(all_met);
    EXPECT_EQ(most, 3);
    for (const auto& count : calls) EXPECT_EQ(count.load(), 1);
}

TEST(SideBySide, AThrowingCallIsThrownAfterEveryOtherHasEnded) {
    std::atomic<int> ended = 0;
    EXPECT_THROW(side_by_side(4, 8,
                              [&](std::size_t i) {
                                  if (i == 1) throw std::runtime_error("read failed");
                                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                  ++ended;
                              }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 7);
}
