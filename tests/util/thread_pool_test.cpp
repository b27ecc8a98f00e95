#include "util/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

#include "eventually.h"

namespace sorvane::util {
namespace {

using testing::eventually;

TEST(ThreadPool, RunsEveryTaskIncludingThoseSpawnedDuringShutdown) {
    std::atomic<int> runs = 0;
    {
        ThreadPool pool(3);
        for (int i = 0; i < 500; ++i) {
            pool.spawn([&] {
                ++runs;
                pool.spawn([&] { ++runs; });
            });
        }
    }  // the destructor returns only once the queue is drained
    EXPECT_EQ(runs, 1000);
}

TEST(ThreadPool, SurvivesThrowingTasks) {
    std::atomic<bool> ran_after = false;
    {
        ThreadPool pool(1);  // one worker: it must outlive both failures
        pool.spawn([] { throw std::runtime_error("task failure on purpose"); });
        pool.spawn([] { throw 42; });
        pool.spawn([&] { ran_after = true; });
    }
    EXPECT_TRUE(ran_after);
}

TEST(ThreadPool, HasOneThreadPerProcessorRunningAtOnce) {
    ThreadPool pool;
    const auto processors = std::thread::hardware_concurrency();
    ASSERT_EQ(pool.size(), processors == 0 ? 1u : processors);

    std::atomic<std::size_t> running = 0;
    std::latch release(1);
    for (std::size_t i = 0; i < pool.size(); ++i) {
        pool.spawn([&] {
            ++running;
            release.wait();
        });
    }
    EXPECT_TRUE(eventually([&] { return running == pool.size(); }));
    release.count_down();
}

}  // namespace
}  // namespace sorvane::util
