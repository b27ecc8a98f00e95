/*
 * Tests RwLock<T>, which guards a value and hands out read and write guards that dereference to
 * it: many readers at once, or one writer alone. try_read and try_write return an empty result
 * instead of waiting. One case shows that a waiting writer holds back new readers. Another shows
 * that concurrent writers and readers never see a half-written pair.
 */
#include "util/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"

namespace sorvane::util {
namespace {

using testing::eventually;

TEST(RwLock, ReadersShareAndWritersExclude) {
    RwLock<std::string> lock("first");
    {
        auto reader = lock.read();
        std::optional<std::string> seen_by_other_reader;
        std::jthread([&] {
            // try_read from another thread succeeds while this thread holds a read guard, so
            // readers share.
            if (auto other = lock.try_read()) seen_by_other_reader = **other;
        }).join();
        EXPECT_EQ(seen_by_other_reader, "first");
        // try_write fails while any reader holds the lock.
        EXPECT_FALSE(lock.try_write());
    }
    {
        auto writer = lock.write();
        *writer = "second";
        EXPECT_FALSE(lock.try_read());
        EXPECT_FALSE(lock.try_write());
    }
    EXPECT_EQ(*lock.read(), "second");
    // The guards from the line above are gone by now, so a write is free again.
    EXPECT_EQ(lock.try_write().has_value(), true);
}

TEST(RwLock, AWaitingWriterHoldsBackNewReaders) {
    RwLock<int> lock(1);
    std::jthread writer;  // declared first so that a failed assertion releases the reader before joining
    // Kept in an optional so the first reader can be released at a chosen point with reset.
    auto first_reader = std::make_optional(lock.read());

    writer = std::jthread([&] { *lock.write() = 2; });
    // The writer is waiting once new readers stop being admitted; with a reader-preferring
    // lock that never happens and the wait fails.
    ASSERT_TRUE(eventually([&] { return !lock.try_read(); }));

    std::latch reader_started(1);
    int seen_by_late_reader = 0;
    // The late reader asks after the writer is queued and must see 2, so it waits behind the
    // writer instead of reading 1 beside the first reader.
    std::jthread late_reader([&] {
        reader_started.count_down();
        seen_by_late_reader = *lock.read();
    });
    reader_started.wait();
    // Releasing the only reader lets the writer in first, then the late reader.
    first_reader.reset();
    writer.join();
    late_reader.join();
    EXPECT_EQ(seen_by_late_reader, 2);
}

TEST(RwLock, WritersNeverOverlapReadersOrEachOther) {
    struct Pair {
        long a = 0;
        long b = 0;
    };
    RwLock<Pair> lock;
    std::atomic<bool> torn = false;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    auto pair = lock.write();
                    // The yield between the two increments widens the window in which a reader
                    // could see a differ from b.
                    ++pair->a;
                    std::this_thread::yield();
                    ++pair->b;
                }
            });
        }
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    auto pair = lock.read();
                    if (pair->a != pair->b) torn = true;
                }
            });
        }
    }
    // The jthreads were joined when their vector left its block, so every write is finished here.
    EXPECT_FALSE(torn);
    // 3 writers × 2000 increments each = 6000; a lost update would show as a smaller count.
    EXPECT_EQ(lock.read()->a, 3 * 2000);
    EXPECT_EQ(lock.read()->b, 3 * 2000);
}

}  // namespace
}  // namespace sorvane::util
