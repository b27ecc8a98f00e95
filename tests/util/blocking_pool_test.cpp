/*
 * Tests of BlockingPool and StoppableTask. The pool tests check that futures carry plain values,
 * move-only values, void and exceptions, and that threads are added past the processor count.
 * Beyond the pool's thread limit, tasks queue rather than start, idle threads end and the pool
 * still works afterwards, and destruction still runs tasks whose futures were dropped. Conditions
 * that depend on timing are polled with eventually instead of fixed sleeps.
 */
#include "util/blocking_pool.h"
#include "util/stoppable_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventually.h"

namespace sorvane::util {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(BlockingPool, DeliversResultsAndExceptionsThroughFutures) {
    BlockingPool pool;
    auto number = pool.spawn([] { return 42; });
    auto text = pool.spawn([prefix = std::string("dec")] { return prefix + "oded"; });
    // A move-only result checks that the future hands over the value without copying it.
    auto owned = pool.spawn([] { return std::make_unique<int>(7); });
    bool ran = false;
    auto nothing = pool.spawn([&ran] { ran = true; });
    // The explicit int return type lets the lambda body be nothing but a throw.
    auto failure = pool.spawn([]() -> int { throw std::runtime_error("model run failed"); });

    EXPECT_EQ(number.get(), 42);
    EXPECT_EQ(text.get(), "decoded");
    EXPECT_EQ(*owned.get(), 7);
    nothing.get();
    EXPECT_TRUE(ran);
    try {
        failure.get();
        ADD_FAILURE() << "the exception did not reach the future";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "model run failed");
    }
}

TEST(BlockingPool, RunsMoreBlockedTasksAtOnceThanThereAreProcessors) {
    BlockingPool pool;
    // More tasks than processors, e.g. 20 on 8 processors, so a pool capped at the processor count
    // would leave some tasks unstarted and blocked would never reach tasks.
    const std::size_t tasks = 2 * std::max(1u, std::thread::hardware_concurrency()) + 4;
    std::atomic<std::size_t> blocked = 0;
    std::latch release(1);
    std::vector<std::future<void>> futures;
    for (std::size_t i = 0; i < tasks; ++i) {
        futures.push_back(pool.spawn([&] {
            ++blocked;
            release.wait();
        }));
    }
    // Every task must be running, each on its own thread, while all of them still wait.
    EXPECT_TRUE(eventually([&] { return blocked == tasks; }));
    EXPECT_EQ(pool.thread_count(), tasks);
    release.count_down();
    for (auto& future : futures) future.get();
}

TEST(BlockingPool, QueuesInOrderOnceTheThreadLimitIsReached) {
    BlockingPool pool(2);
    std::latch release(1);
    std::atomic<int> started = 0;
    auto first = pool.spawn([&] { ++started; release.wait(); });
    auto second = pool.spawn([&] { ++started; release.wait(); });
    ASSERT_TRUE(eventually([&] { return started == 2; }));

    // Both threads are held, so this one cannot have started, whatever the timing.
    auto third = pool.spawn([&] { return started.load(); });
    // A zero wait checks the state without sleeping.
    EXPECT_EQ(third.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(pool.thread_count(), 2u);

    release.count_down();
    // The third task reads 2 because it only starts after one of the two held tasks finishes.
    EXPECT_EQ(third.get(), 2);
}

TEST(BlockingPool, IdleThreadsEndAndThePoolStillWorksAfterwards) {
    // A 10 ms idle time lets the single thread end soon after its task.
    BlockingPool pool(BlockingPool::default_max_threads, 10ms);
    pool.spawn([] {}).get();
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
    EXPECT_EQ(pool.spawn([] { return 5; }).get(), 5);
}

TEST(BlockingPool, DestructorRunsQueuedTasksWhoseFuturesWereDropped) {
    std::atomic<int> runs = 0;
    {
        BlockingPool pool(2);
        // With 50 tasks on at most 2 threads, most are still queued when the pool goes; runs
        // reaching 50 shows the destructor drained the queue.
        for (int i = 0; i < 50; ++i) (void)pool.spawn([&] { ++runs; });
    }
    EXPECT_EQ(runs, 50);
}

TEST(StoppableTask, LettingGoRequestsTheStopAndWaitsForTheBodyAndWhatItOwns) {
    BlockingPool blocking;
    auto owned = std::make_shared<int>(0);
    std::atomic<bool> body_ended = false;
    {
        StoppableTask task(blocking, [owned, &body_ended](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any stopped;
            std::unique_lock lock(mutex);
            // The stop token wakes this wait when a stop is requested, so the body ends only
            // through the task's stop.
            stopped.wait(lock, stop, [] { return false; });  // only the stop ends the wait
            body_ended = true;
        });
        StoppableTask moved = std::move(task);  // the moved-from task stops nothing when it goes
    }
    // Destroying `moved` requested the stop and waited for the body, so body_ended is already true
    // here.
    EXPECT_TRUE(body_ended);
    // A count of 1 means the body's lambda, and the copy of owned it captured, were destroyed
    // before the task's destructor returned.
    EXPECT_EQ(owned.use_count(), 1) << "the body's captures are gone too";
}

}  // namespace
}  // namespace sorvane::util
