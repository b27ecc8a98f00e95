#include "core/indexing_worker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "ai/model_manager.h"
#include "indexing_fixture.h"
#include "support/loopback_http_server.h"

namespace sorvane::core {
namespace {

using test::Emitted;

TEST(MaxConcurrentIndexing, AcceptsAnOptionalPlusAndDigitsOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> parsed;
    };
    const std::vector<Case> cases{
        {"2", 2},
        {"+4", 4},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},  // must not wrap round to 2^64 - 1
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++4", std::nullopt},
        {"+-4", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"2.0", std::nullopt},
        {"0x4", std::nullopt},
        {"four", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // an Arabic-Indic three is no ASCII digit
    };
    for (const auto& c : cases) EXPECT_EQ(parse_max_concurrent_indexing(c.text), c.parsed) << c.text;
}

TEST(MaxConcurrentIndexing, NoUsableSettingOrZeroGivesTwoPermits) {
    EXPECT_EQ(indexing_permits(std::nullopt), 2u);
    EXPECT_EQ(indexing_permits(0), 2u);
    EXPECT_EQ(indexing_permits(1), 1u);
    EXPECT_EQ(indexing_permits(4), 4u);
}

class ReadSetting : public test::IndexingDatabase {};

TEST_F(ReadSetting, ReadsTheStoredTextOrNothing) {
    EXPECT_EQ(read_max_concurrent_indexing(*pool), 2u) << "the seeded value";
    execute("UPDATE settings SET value = '+3' WHERE key = 'max_concurrent_indexing'");
    EXPECT_EQ(read_max_concurrent_indexing(*pool), 3u);
    execute("UPDATE settings SET value = '-1' WHERE key = 'max_concurrent_indexing'");
    EXPECT_EQ(read_max_concurrent_indexing(*pool), std::nullopt);
    execute("DELETE FROM settings WHERE key = 'max_concurrent_indexing'");
    EXPECT_EQ(read_max_concurrent_indexing(*pool), std::nullopt);
}

class Worker : public test::IndexingDatabase {
protected:
    std::filesystem::path data_dir_with_models() {
        return test::data_dir_with_models(folder.path() / "data", test::stand_in_class_names());
    }

    void set_limit(std::string_view text) {
        execute(fmt::format("UPDATE settings SET value = '{}' WHERE key = 'max_concurrent_indexing'", text));
    }

    std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
    util::BlockingPool blocking;  // before the worker, which runs on it
};

TEST_F(Worker, AModelThatCannotBeDownloadedEndsTheWorkerWithAnError) {
    test::LoopbackHttpServer server([](const test::RecordedRequest&) {
        return std::optional<test::ScriptedReply>(test::ScriptedReply{.status = 404, .body = "gone"});
    });
    setenv(ai::model_base_url_variable, server.base_url().c_str(), 1);
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);

    indexing_worker(app, folder.path() / "data", *pool, std::move(jobs), blocking);
    unsetenv(ai::model_base_url_variable);

    auto events = app->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "indexing-worker-error");
    auto error = nlohmann::json::parse(events.back().payload);
    ASSERT_TRUE(error.is_string());
    EXPECT_TRUE(error.get<std::string>().starts_with("HTTP 404")) << error;
    for (const auto& e : events) EXPECT_NE(e.event, "indexing-worker-ready");
    EXPECT_FALSE(queue.send(IndexingJob{1, "/a.wav"})) << "the queue closes with the worker";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "data" / "models" / "yamnet.onnx"));
}

TEST_F(Worker, AStopEndsAFileBeingIndexedAtTheNextChunkAndLeavesItForTheNextStart) {
    auto path = folder.path() / "long.wav";
    test::write_wav(path, 400'000);  // three chunks
    const auto id = add_file(path);
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    ASSERT_TRUE(queue.send(IndexingJob{id, path.string()}));
    std::stop_source stop;
    app->hook = [&](const Emitted& e) {
        if (e.event == "indexing-progress") stop.request_stop();
    };

    // The queue's sender is still there: only the stop can end the worker.
    indexing_worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking, stop.get_token());

    std::vector<std::string> names;
    for (const auto& e : app->events()) names.push_back(e.event);
    EXPECT_EQ(names, (std::vector<std::string>{"indexing-worker-ready", "indexing-started", "indexing-progress"}));
    EXPECT_EQ(query<std::string>(fmt::format("SELECT indexing_status FROM files WHERE id = {}", id)), "processing");
    EXPECT_TRUE(queue.is_closed()) << "the worker let go of the queue";
}

TEST_F(Worker, RunsAsManyFilesAtOnceAsTheSettingAllows) {
    set_limit("3");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        auto path = folder.path() / fmt::format("quiet_{}.wav", i);
        test::write_wav(path, 400'000);
        ids.push_back(add_file(path));
    }

    // Each file waits at its start until three have started: only three running at once get
    // past this, and the fourth must not start before one of them has finished.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0, finished = 0, most_running = 0;
    app->hook = [&](const Emitted& e) {
        std::unique_lock lock(mutex);
        if (e.event == "indexing-started") {
            ++started;
            most_running = std::max(most_running, started - finished);
            changed.notify_all();
            changed.wait_for(lock, std::chrono::minutes(1), [&] { return started >= 3; });
        } else if (e.event == "indexing-done" || e.event == "indexing-error") {
            ++finished;
        }
    };

    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    IndexingWorkerHandle worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_TRUE(queue.send(IndexingJob{ids[i], (folder.path() / fmt::format("quiet_{}.wav", i)).string()}));
    ASSERT_TRUE(app->wait_for("indexing-done", 4));

    EXPECT_EQ(most_running, 3);
    EXPECT_EQ(app->events().front(), (Emitted{"indexing-worker-ready", "null"}));
    for (auto id : ids) EXPECT_EQ(query<std::string>(fmt::format("SELECT indexing_status FROM files WHERE id = {}", id)), "ready");
}

TEST_F(Worker, JobsQueuedBeforeTheModelIsReadyRunInQueueOrder) {
    set_limit("+1");
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    std::vector<Emitted> expected;
    for (int i = 0; i < 3; ++i) {
        auto path = folder.path() / fmt::format("quiet_{}.wav", i);
        test::write_wav(path, 20'000);
        auto id = add_file(path);
        ASSERT_TRUE(queue.send(IndexingJob{id, path.string()}));
        expected.push_back({"indexing-started", std::to_string(id)});
        expected.push_back({"indexing-done", std::to_string(id)});
    }

    IndexingWorkerHandle worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking);
    ASSERT_TRUE(app->wait_for("indexing-done", 3));

    std::vector<Emitted> seen;
    for (const auto& e : app->events())
        if (e.event == "indexing-started" || e.event == "indexing-done") seen.push_back(e);
    EXPECT_EQ(seen, expected) << "one permit: each file ends before the next starts";
}

}  // namespace
}  // namespace sorvane::core
