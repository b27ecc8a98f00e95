/*
 * Tests start_indexing, cancel_indexing and get_audio_events_debug by calling them directly
 * against a fresh database in a temporary folder and a bounded channel of IndexingJob. The fixture
 * opens the pool with a short connection time-out, then splits the channel: the sending end goes
 * to start_indexing and the receiving end is drained by queued_jobs. Helpers insert files and
 * events with bound parameters and read a file's status back, so each test checks both the
 * command's result and what it left in the tables or the queue. A derived fixture with one queue
 * slot and one connection checks waiting on a full queue and on an exhausted pool.
 */
#include "commands/indexing_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "db/init_db.h"
#include "support/error_of.h"
#include "support/short_timeout_db.h"
#include "support/temp_dir.h"
#include "util/eventually.h"

namespace sorvane::commands {
namespace {

using namespace std::chrono_literals;

using test::error_of;

class IndexingCommands : public ::testing::Test {
protected:
    // The defaults are the application's queue capacity and pool size. The constructor throws on a
    // failed open because a constructor cannot use ASSERT.
    explicit IndexingCommands(std::size_t queue_capacity = core::indexing_queue_capacity,
                              std::size_t pool_size = db::PoolSettings{}.max_size) {
        auto opened = test::init_db_with_short_timeout(folder.path() / "sorvane.db", pool_size);
        if (!opened) throw std::runtime_error(opened.error());
        // The pool and both channel ends are optionals so they can be built here, after the
        // temporary folder exists. It also lets a test reset jobs to close the channel.
        pool.emplace(std::move(*opened));
        auto [sender, receiver] = util::make_channel<core::IndexingJob>(queue_capacity);
        queue.emplace(std::move(sender));
        jobs.emplace(std::move(receiver));
    }

    void sql(const std::string& text) {
        auto connection = pool->get();
        ASSERT_TRUE(connection) << connection.error();
        auto done = (*connection)->execute_batch(text);
        ASSERT_TRUE(done) << text << ": " << done.error();
    }

    // The name supplies the path suffix and the hash. The returned id comes from last_insert_rowid
    // on the same connection that did the insert.
    std::int64_t add_file(const std::string& name, const std::string& status = "pending") {
        auto connection = pool->get();
        EXPECT_TRUE(connection);
        auto inserted = (*connection)->execute(
            "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format, indexing_status) "
            "VALUES (?1, ?2, ?3, 10.0, 'wav', ?4)",
            "/audio/" + name, name, "hash-" + name, status);
        EXPECT_TRUE(inserted) << inserted.error();
        return (*connection)->last_insert_rowid();
    }

    // Events start 0.48 s apart and each lasts 0.96 s, so i = 2 gives 0.96 to 1.92. Every event
    // gets category_id 0.
    void add_events(std::int64_t file_id, const std::string& category, const std::vector<double>& confidences) {
        auto connection = pool->get();
        ASSERT_TRUE(connection);
        for (std::size_t i = 0; i < confidences.size(); ++i) {
            auto inserted = (*connection)->execute(
                "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
                "VALUES (?1, ?2, ?3, ?4, 0, ?5)",
                file_id, 0.48 * static_cast<double>(i), 0.48 * static_cast<double>(i) + 0.96, category,
                confidences[i]);
            ASSERT_TRUE(inserted) << inserted.error();
        }
    }

    std::string status_of(std::int64_t id) {
        auto connection = pool->get();
        EXPECT_TRUE(connection);
        auto statement = (*connection)->prepare("SELECT indexing_status FROM files WHERE id = ?1");
        EXPECT_TRUE(statement && statement->bind(1, id) && statement->step().value_or(false));
        return statement->column<std::string>(0).value_or("<unreadable>");
    }

    // Drains with try_recv, which does not block, so it returns only what is waiting now and
    // leaves the receiver empty.
    std::vector<core::IndexingJob> queued_jobs() {
        std::vector<core::IndexingJob> taken;
        while (auto job = jobs->try_recv()) taken.push_back(std::move(*job));
        return taken;
    }

    test::TempDir folder;
    std::optional<db::DbPool> pool;
    std::optional<core::IndexingQueueHandle> queue;
    std::optional<util::Receiver<core::IndexingJob>> jobs;
};

// The first file makes the tested id differ from 1. Two starts for the same id queue two jobs with
// the stored path, and the 'processing' status is left as it was.
TEST_F(IndexingCommands, StartIndexingQueuesTheStoredPathEveryTimeAndLeavesTheStatus) {
    add_file("first.wav", "ready");
    const auto id = add_file("second.mp3", "processing");

    ASSERT_TRUE(start_indexing(id, *pool, *queue));
    ASSERT_TRUE(start_indexing(id, *pool, *queue));

    const auto taken = queued_jobs();
    ASSERT_EQ(taken.size(), 2u);
    for (const auto& job : taken) {
        EXPECT_EQ(job.file_id, id);
        EXPECT_EQ(job.file_path, "/audio/second.mp3");
    }
    EXPECT_EQ(status_of(id), "processing");
}

TEST_F(IndexingCommands, StartIndexingFailsWithoutQueueingForAnUnknownIdOrAnEndedWorker) {
    // Id 42 has no row, so the command fails at the lookup and nothing reaches the queue.
    EXPECT_EQ(error_of(start_indexing(42, *pool, *queue)), "Query returned no rows");
    EXPECT_TRUE(queued_jobs().empty());

    const auto id = add_file("song.flac");
    // Dropping the receiver closes the channel, so the lookup succeeds but the send fails with
    // "channel closed".
    jobs.reset();
    EXPECT_EQ(error_of(start_indexing(id, *pool, *queue)), "channel closed");
}

TEST_F(IndexingCommands, AStatementThatCannotRunFailsWithSqlitesText) {
    sql("DROP TABLE audio_events;");
    EXPECT_EQ(error_of(get_audio_events_debug(1, *pool)), "no such table: audio_events");
}

// The statement prepares, and fails only once it runs: the summary must not come back as an
// empty or cut list.
TEST_F(IndexingCommands, AFailedStepFailsTheSummaryWithSqlitesText) {
    // Taking abs of the smallest 64-bit integer overflows only when a row is computed, which is
    // what makes preparing succeed and stepping fail.
    sql("DROP TABLE audio_events;"
        "CREATE VIEW audio_events AS SELECT 1 AS file_id, 'Speech' AS category,"
        " abs(-9223372036854775807 - 1) AS confidence;");
    EXPECT_EQ(error_of(get_audio_events_debug(1, *pool)), "integer overflow");
}

class IndexingCommandsOneConnection : public IndexingCommands {
protected:
    // Capacity 1 and pool size 1: one queued job fills the queue, and one held connection exhausts
    // the pool.
    IndexingCommandsOneConnection() : IndexingCommands(1, 1) {}
};

TEST_F(IndexingCommandsOneConnection, AFullQueueIsWaitedOnWithoutHoldingAConnection) {
    const auto id = add_file("waiting.wav");
    // Fills the only slot so that the command's own send has to wait.
    ASSERT_TRUE(queue->send(core::IndexingJob{.file_id = 99, .file_path = "earlier.wav"}));

    // Runs the command on another thread because it blocks until the slot frees.
    auto pending = std::async(std::launch::async, [&] { return start_indexing(id, *pool, *queue); });
    util::testing::let_other_thread_reach_its_wait();
    // After the pause the command must still be blocked on the send.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    {
        auto connection = pool->get();  // the one connection is free while the command waits
        EXPECT_TRUE(connection) << connection.error();
    }

    // Taken whatever happened above, so that the command ends and the test cannot hang.
    EXPECT_EQ(jobs->recv()->file_id, 99);
    // Receiving job 99 freed the slot, so the command's send completes and it returns success.
    auto started = pending.get();
    ASSERT_TRUE(started) << started.error();
    const auto taken = queued_jobs();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].file_id, id);
}

TEST_F(IndexingCommandsOneConnection, NoConnectionWithinTheTimeOutFailsEachCommand) {
    const auto id = add_file("busy.wav");
    // Holding the only connection makes every command's pool get fail with the pool's time-out;
    // the short time-out keeps this test quick.
    auto held = pool->get();
    ASSERT_TRUE(held);
    EXPECT_TRUE(error_of(start_indexing(id, *pool, *queue)).starts_with("timed out waiting for connection"));
    EXPECT_TRUE(error_of(cancel_indexing(id, *pool)).starts_with("timed out waiting for connection"));
    EXPECT_TRUE(error_of(get_audio_events_debug(id, *pool)).starts_with("timed out waiting for connection"));
    EXPECT_TRUE(queued_jobs().empty());
}

// Only 'pending' and 'processing' become 'cancelled'; the other statuses stay as they were. An
// unknown id such as 12345 still succeeds and changes no row.
TEST_F(IndexingCommands, CancelIndexingMarksOnlyWaitingOrRunningFiles) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pending", "cancelled"}, {"processing", "cancelled"}, {"ready", "ready"},
        {"error", "error"},       {"cancelled", "cancelled"},
    };
    for (const auto& [before, after] : cases) {
        const auto id = add_file(before + ".wav", before);
        ASSERT_TRUE(cancel_indexing(id, *pool)) << before;
        EXPECT_EQ(status_of(id), after) << before;
    }
    EXPECT_TRUE(cancel_indexing(12345, *pool));
}

// Cancelling changes only the stored status; the job already queued stays in the channel.
TEST_F(IndexingCommands, CancelIndexingLeavesTheQueuedJob) {
    const auto id = add_file("queued.wav");
    ASSERT_TRUE(start_indexing(id, *pool, *queue));
    ASSERT_TRUE(cancel_indexing(id, *pool));
    EXPECT_EQ(queued_jobs().size(), 1u);
}

// Lines are ordered by count: Music 12, Speech 11, the Hebrew category 2, Dog 1. Music's best
// confidence of 0.876 shows as 88%. The other file's Music event at 0.99 is left out, and the
// non-Latin category name is kept as written.
TEST_F(IndexingCommands, EventSummaryHasOneLinePerCategoryMostFrequentFirst) {
    const auto id = add_file("street.wav");
    const auto other = add_file("other.wav");
    add_events(id, "Speech", std::vector<double>(11, 0.5));
    add_events(id, "Music", {0.3, 0.876, 0.4, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3});
    add_events(id, "Dog", {1.0});
    add_events(id, "דיבור", {0.31, 0.3});
    add_events(other, "Music", {0.99});

    auto lines = get_audio_events_debug(id, *pool);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, (std::vector<std::string>{
                          "Music (\u00d712, max 88%)",
                          "Speech (\u00d711, max 50%)",
                          "דיבור (\u00d72, max 31%)",
                          "Dog (\u00d71, max 100%)",
                      }));
}

TEST_F(IndexingCommands, EventSummaryRoundsThePercentToAWholeNumber) {
    // 0.125 and 0.375 are exact in binary: their percents are true ties, which go to the even
    // neighbour. The others are the nearest doubles to their decimals.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.125, "12"}, {0.375, "38"}, {0.004, "0"}, {0.006, "1"}, {0.3049, "30"}, {0.9951, "100"}, {0.0, "0"},
    };
    for (const auto& [confidence, percent] : cases) {
        sql("DELETE FROM audio_events;");
        // Putting the percent and confidence in the name gives each pass its own file, and the
        // DELETE above leaves exactly one event per pass.
        const auto id = add_file("tone-" + percent + "-" + std::to_string(confidence) + ".wav");
        add_events(id, "Sine wave", {confidence});
        auto lines = get_audio_events_debug(id, *pool);
        ASSERT_TRUE(lines) << lines.error();
        EXPECT_EQ(*lines, std::vector<std::string>{"Sine wave (\u00d71, max " + percent + "%)"}) << confidence;
    }
}

TEST_F(IndexingCommands, EventSummaryStopsAtThirtyCategories) {
    const auto id = add_file("busy.wav");
    // Categories 0 to 29 get two events each and 30 to 44 get one each, so the 30 kept lines must
    // all be the two-event ones, in whatever order.
    for (int category = 0; category < 45; ++category)
        add_events(id, "Class " + std::to_string(category), std::vector<double>(category < 30 ? 2 : 1, 0.5));

    auto lines = get_audio_events_debug(id, *pool);
    ASSERT_TRUE(lines) << lines.error();
    ASSERT_EQ(lines->size(), 30u);
    for (const auto& line : *lines) EXPECT_TRUE(line.find("(\u00d72, max 50%)") != std::string::npos) << line;
}

TEST_F(IndexingCommands, EventSummaryIsEmptyWithoutEvents) {
    const auto id = add_file("quiet.wav");
    // A file with no events and an id with no file both give an empty list rather than an error.
    for (const std::int64_t file_id : {id, std::int64_t{777}}) {
        auto lines = get_audio_events_debug(file_id, *pool);
        ASSERT_TRUE(lines) << lines.error();
        EXPECT_TRUE(lines->empty()) << file_id;
    }
}

TEST_F(IndexingCommands, EventSummarySkipsARowThatDoesNotReadAsText) {
    const auto id = add_file("odd.wav");
    add_events(id, "Bird", {0.7});
    // The category x'00ff' is stored as a blob. The summary drops that row and still reports Bird.
    sql("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
        "VALUES (" + std::to_string(id) + ", 0, 1, x'00ff', 0, 0.9);");

    auto lines = get_audio_events_debug(id, *pool);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, std::vector<std::string>{"Bird (\u00d71, max 70%)"});
}

}  // namespace
}  // namespace sorvane::commands
