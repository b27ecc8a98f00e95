#include "util/semaphore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/blocking_pool.h"
#include "util/thread_pool.h"

namespace sorvane::util {
namespace {

TEST(Semaphore, NeverHasMoreHoldersThanPermits) {
    constexpr std::size_t permits = 3;
    Semaphore semaphore(permits);
    std::atomic<std::size_t> holders = 0;
    std::atomic<std::size_t> most = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 300; ++i) {
                    auto permit = semaphore.acquire();
                    const std::size_t now = ++holders;
                    std::size_t seen = most;
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                    std::this_thread::yield();
                    --holders;
                }
            });
        }
    }
    EXPECT_LE(most, permits);
    EXPECT_GE(most, 1u);
    EXPECT_EQ(semaphore.available(), permits);
}

TEST(Semaphore, TryAcquireFailsOnlyWhileEveryPermitIsHeld) {
    Semaphore semaphore(2);
    auto first = semaphore.try_acquire();
    auto second = semaphore.try_acquire();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(semaphore.try_acquire());

    first.reset();
    auto third = semaphore.try_acquire();
    ASSERT_TRUE(third);

    // Moving a permit transfers it; assigning over one gives the old one back.
    Semaphore::Permit moved = std::move(*third);
    EXPECT_EQ(semaphore.available(), 0u);
    moved = std::move(*second);
    EXPECT_EQ(semaphore.available(), 1u);
    moved.release();
    EXPECT_EQ(semaphore.available(), 2u);
}

TEST(Semaphore, PermitComesBackWhenATaskEndsByException) {
    Semaphore semaphore(1);
    BlockingPool blocking;
    auto failed = blocking.spawn([permit = semaphore.acquire()] { throw std::runtime_error("decode failed"); });
    EXPECT_THROW(failed.get(), std::runtime_error);
    // The task's captures are gone before its future is ready.
    EXPECT_EQ(semaphore.available(), 1u);

    {
        ThreadPool pool(1);
        pool.spawn([permit = semaphore.acquire()] { throw std::runtime_error("task failure on purpose"); });
        // Waits for the permit the failed task held; hangs if it leaked.
        auto again = semaphore.acquire();
    }
    EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, PermitMayOutliveTheSemaphore) {
    auto semaphore = std::make_unique<Semaphore>(1);
    auto permit = semaphore->acquire();
    auto copy = std::make_unique<Semaphore>(*semaphore);  // copies share the permits
    EXPECT_EQ(copy->available(), 0u);
    semaphore.reset();
    permit.release();
    EXPECT_EQ(copy->available(), 1u);
}

}  // namespace
}  // namespace sorvane::util
