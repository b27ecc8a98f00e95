#include "db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "db/init_db.h"
#include "db/migrate.h"
#include "db/sql_helpers.h"
#include "util/eventually.h"

namespace sorvane::db {
namespace {

using namespace std::chrono_literals;
using testing::count;
using testing::scalar;

// Checks out connections one at a time and records a non-fatal failure for each one the pool
// refuses, so the result can be shorter than asked and callers compare its size. Every connection
// stays lent until the returned vector is destroyed.
std::vector<PooledConnection> take(const DbPool& pool, std::size_t how_many) {
    std::vector<PooledConnection> taken;
    for (std::size_t i = 0; i < how_many; ++i) {
        auto connection = pool.get();
        EXPECT_TRUE(connection) << connection.error();
        if (connection) taken.push_back(std::move(*connection));
    }
    return taken;
}

TEST(InitDb, FirstStartCreatesFolderAndCurrentFileInWalMode) {
    test::TempDir folder;
    // Two missing folder levels above the file, so init_db must create the parents as well as the
    // file.
    const auto path = folder.path() / "missing" / "Sorvane" / "sorvane.db";
    auto pool = init_db(path);
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_TRUE(std::filesystem::exists(path));

    auto connections = take(*pool, 4);
    ASSERT_EQ(connections.size(), 4u);
    for (auto& connection : connections) {
        EXPECT_EQ(scalar<std::string>(*connection, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(scalar<std::int64_t>(*connection, "PRAGMA foreign_keys"), 1);
        // synchronous=NORMAL
        EXPECT_EQ(scalar<std::int64_t>(*connection, "PRAGMA synchronous"), 1);
        // busy_timeout is in milliseconds, so a locked file is waited on for five seconds before
        // failing.
        EXPECT_EQ(scalar<std::int64_t>(*connection, "PRAGMA busy_timeout"), 5000);
    }
    EXPECT_EQ(read_user_version(*connections[0]), 7);
}

TEST(InitDb, SecondStartChangesNoData) {
    test::TempDir folder;
    const auto path = folder.path() / "sorvane.db";
    {
        auto pool = init_db(path);
        ASSERT_TRUE(pool) << pool.error();
        auto connection = pool->get();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute("UPDATE settings SET value = 'true' WHERE key = 'first_run_completed'"));
    }
    auto pool = init_db(path);
    ASSERT_TRUE(pool) << pool.error();
    auto connection = pool->get();
    ASSERT_TRUE(connection);
    EXPECT_EQ(scalar<std::string>(**connection, "SELECT value FROM settings WHERE key = 'first_run_completed'"), "true");
    // Still 13 rows after the second start, so seeding did not insert again over the existing
    // data.
    EXPECT_EQ(count(**connection, "SELECT COUNT(*) FROM settings"), 13);
}

TEST(InitDb, FailuresCarryTheCause) {
    test::TempDir folder;
    // Three broken targets: a regular file used as a parent folder, a file of 4096 'x' bytes with
    // no database header, and a folder where the database file should be.
    folder.write("plain-file", "x");
    folder.write("not-a-database.db", std::string(4096, 'x'));
    std::filesystem::create_directory(folder.path() / "a-folder.db");

    // The error text is the cause reported by the filesystem or SQLite, passed through unchanged.
    EXPECT_EQ(init_db(folder.path() / "plain-file" / "sorvane.db").error(), "Not a directory");
    EXPECT_EQ(init_db(folder.path() / "a-folder.db").error(), "unable to open database file");
    EXPECT_EQ(init_db(folder.path() / "not-a-database.db").error(), "file is not a database");
}

// Runs `attempt` on many threads released at once, over several new files, and returns the
// first error met, or none.
template <typename Attempt>
std::optional<std::string> first_failure_of_parallel(const test::TempDir& folder, int rounds, int threads,
                                                     Attempt attempt) {
    std::optional<std::string> failure;
    std::mutex failure_mutex;
    for (int round = 0; round < rounds; ++round) {
        // A new file name per round, so every round starts with no file on disk.
        const auto path = folder.path() / ("round-" + std::to_string(round) + ".db");
        // Workers spin on this flag so all of them call attempt as close together as possible;
        // without it early threads could finish before later ones were even created.
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&] {
                while (!go) std::this_thread::yield();
                if (std::expected<void, std::string> done = attempt(path); !done) {
                    // Several workers can fail at once, so the lock guards failure and only the
                    // first error is kept.
                    std::lock_guard lock(failure_mutex);
                    if (!failure) failure = done.error();
                }
            });
        }
        go = true;
        // Joining before the next round matters because the workers capture path, go and the
        // round's locals by reference.
        for (auto& worker : workers) worker.join();
    }
    return failure;
}

// Many starts on one new file at once, as when the program is launched twice in a hurry: each
// must find the file migrated exactly once.
TEST(InitDb, ParallelStartsOnANewFileAllSucceed) {
    test::TempDir folder;
    // 20 rounds of 8 threads, each round on its own fresh file.
    auto failure = first_failure_of_parallel(folder, 20, 8, [](const std::filesystem::path& path) {
        auto pool = init_db(path);
        if (!pool) return std::expected<void, std::string>(std::unexpected(pool.error()));
        auto connection = pool->get();
        if (!connection) return std::expected<void, std::string>(std::unexpected(connection.error()));
        // Any count other than 13 means the seed ran more than once or not at all under the race.
        if (count(**connection, "SELECT COUNT(*) FROM settings") != 13) {
            return std::expected<void, std::string>(std::unexpected(std::string("settings not seeded once")));
        }
        return std::expected<void, std::string>();
    });
    EXPECT_EQ(failure, std::nullopt);
}

TEST(InitDb, FileIsInWalModeBeforeAnyPooledConnectionOpens) {
    test::TempDir folder;
    const auto path = folder.path() / "sorvane.db";
    ASSERT_TRUE(prepare_database_file(path));
    // The file header's read and write format versions are 2 exactly in WAL mode.
    const std::string header = testing::file_bytes(path).substr(0, 20);
    // Guards the indexing below against a file shorter than the header.
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(header[18], 2);
    EXPECT_EQ(header[19], 2);
}

// The pooled connections of many starts open a freshly prepared file at the same moment.
TEST(InitDb, ParallelFirstOpensOfPooledConnectionsAllSucceed) {
    test::TempDir folder;
    // 20 rounds of 40 threads: one prepares the file, then all open it and run the per-connection
    // setup at once.
    auto failure = first_failure_of_parallel(folder, 20, 40, [](const std::filesystem::path& path) {
        // The first thread to arrive prepares the file, as init_db does before its pool.
        static std::mutex prepare_mutex;
        {
            std::lock_guard lock(prepare_mutex);
            // The existence check runs under the lock, so only the first thread prepares the file
            // and the rest go straight to opening it.
            if (!std::filesystem::exists(path)) {
                if (auto prepared = prepare_database_file(path); !prepared) return prepared;
            }
        }
        auto connection = Connection::open(path);
        if (!connection) return std::expected<void, std::string>(std::unexpected(connection.error()));
        // The worker's outcome is the result of init_pooled_connection on its own fresh
        // connection.
        return init_pooled_connection(*connection);
    });
    EXPECT_EQ(failure, std::nullopt);
}

TEST(DbPool, FifthCheckoutTimesOutWithThePoolsText) {
    test::TempDir folder;
    auto pool = init_db(folder.path() / "sorvane.db");
    ASSERT_TRUE(pool) << pool.error();
    auto held = take(*pool, 4);
    ASSERT_EQ(held.size(), 4u);
    // With all four held, get() waits out the checkout timeout and then fails with this text.
    auto fifth = pool->get();
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error(), "timed out waiting for connection");
}

TEST(DbPool, ReturnedConnectionIsLentAgainToAWaiter) {
    test::TempDir folder;
    auto pool = init_db(folder.path() / "sorvane.db");
    ASSERT_TRUE(pool) << pool.error();
    auto held = take(*pool, 4);
    std::thread giver([&] {
        // The connection must come back while the main thread is already waiting in get(), so the
        // test covers the waiting path rather than a free slot.
        util::testing::let_other_thread_reach_its_wait();
        // Destroying the popped PooledConnection returns it to the pool, which hands it to the
        // waiting get().
        held.pop_back();
    });
    auto fifth = pool->get();
    giver.join();
    EXPECT_TRUE(fifth) << fifth.error();
}

TEST(DbPool, BuildingFailsWithTheLastConnectionError) {
    test::TempDir folder;
    folder.write("garbage.db", std::string(4096, 'x'));
    // A 300ms checkout timeout keeps this failing build short; the expected error puts the timeout
    // text before the cause from the failed open.
    auto pool = DbPool::open(folder.path() / "garbage.db", PoolSettings{.checkout_timeout = 300ms});
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error(), "timed out waiting for connection: file is not a database");
}

// temp.sqlite_master lists only this connection's temporary objects, so a count of 1 means this is
// the connection that created the marker.
bool has_marker(Connection& connection) {
    return count(connection, "SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'marker'") == 1;
}

// name becomes the test-name suffix; settings is passed straight to init_db.
struct ExpiryCase {
    const char* name;
    PoolSettings settings;
};

class Maintenance : public ::testing::TestWithParam<ExpiryCase> {};

// A temporary table lives only in its own connection, so a connection that no longer finds
// its table was closed and replaced by a new one.
TEST_P(Maintenance, ReplacesExpiredIdleConnections) {
    test::TempDir folder;
    auto pool = init_db(folder.path() / "sorvane.db", GetParam().settings);
    ASSERT_TRUE(pool) << pool.error();
    {
        // Leaving this scope returns all four connections to the pool idle, each holding its own
        // marker table.
        auto all = take(*pool, 4);
        for (auto& connection : all) ASSERT_TRUE(connection->execute_batch("CREATE TEMP TABLE marker (x);"));
    }
    EXPECT_TRUE(util::testing::eventually([&] {
        // Borrowing makes a connection busy again, so each look first leaves them idle long
        // enough to expire.
        std::this_thread::sleep_for(100ms);
        auto all = take(*pool, 4);
        // Getting fewer than four counts as not replaced yet.
        bool replaced = all.size() == 4;
        for (auto& connection : all) {
            // Foreign keys must be on too, showing the replacements got the same setup as the
            // originals.
            replaced = replaced && !has_marker(*connection) &&
                       scalar<std::int64_t>(*connection, "PRAGMA foreign_keys") == 1;
        }
        return replaced;
    }));
}

// Each case expires connections after 50ms and checks every 10ms, so the 100ms idle pause per look
// outlasts either limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Maintenance,
    ::testing::Values(ExpiryCase{"IdleTooLong", {.idle_timeout = 50ms, .maintenance_interval = 10ms}},
                      ExpiryCase{"LivedTooLong", {.max_lifetime = 50ms, .maintenance_interval = 10ms}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(DbPool, LentConnectionIsNotTakenAway) {
    test::TempDir folder;
    // A 10ms lifetime with maintenance every 5ms: holding the connection for 100ms spans ten
    // lifetimes, yet the marker must survive because a lent connection is never closed.
    auto pool = init_db(folder.path() / "sorvane.db", {.max_lifetime = 10ms, .maintenance_interval = 5ms});
    ASSERT_TRUE(pool) << pool.error();
    auto connection = pool->get();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute_batch("CREATE TEMP TABLE marker (x);"));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(has_marker(**connection));
}

}  // namespace
}  // namespace sorvane::db
