/*
 * Tests the indexing worker's concurrency setting and the worker itself, against the shared
 * fixture's fresh database, recording app handle and generated WAV files. The first tests pin how
 * the setting's text is parsed, how it is capped by the blocking pool's size and how it is read
 * from the settings table. The worker tests run `indexing_worker` either on the test thread, where
 * it blocks until it ends, or in a `std::jthread`, or through `start_indexing_worker`. They then
 * check the emitted events, each file's `indexing_status` and the stored rows. Model downloads go
 * to a loopback server named by an environment variable that is set before the worker starts and
 * unset afterwards. Hooks on the app run under the test's own mutex, so a test can hold a run at
 * its start and count how many run at once.
 */
#include "core/indexing_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/model_manager.h"
#include "indexing_fixture.h"
#include "support/loopback_http_server.h"
#include "support/test_data.h"

namespace sorvane::core {
namespace {

using test::Emitted;

// The parser takes at most one leading '+' followed by ASCII digits only, anything up to the
// largest `uint64_t`; any other text gives `nullopt`.
TEST(MaxConcurrentIndexing, AcceptsAnOptionalPlusAndDigitsOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> parsed;
    };
    // Leading zeros are accepted ("007" gives 7), while one past the maximum overflows and gives
    // `nullopt` instead of wrapping.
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
    // The text is streamed into the failure message so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(parse_max_concurrent_indexing(c.text), c.parsed) << c.text;
}

// Pins the permit count: an unset setting and zero both give 2, and a set value is used as it
// stands. Any value is capped at a quarter of the pool, rounded down, but never below one permit.
TEST(MaxConcurrentIndexing, TheSettingOrTwoButNoMoreThanAQuarterOfThePool) {
    struct Case {
        std::optional<std::uint64_t> setting;
        std::size_t pool_threads;
        std::size_t permits;
    };
    // Traces: 510 on 512 threads is capped at 512 / 4 = 128; 3 on 7 threads gives 7 / 4 = 1; and 3
    // on 1 thread still gives 1, because 1 / 4 = 0 is raised to the floor of one.
    const std::vector<Case> cases{
        {std::nullopt, 512, 2},
        {0, 512, 2},
        {1, 512, 1},
        {4, 512, 4},
        {128, 512, 128},
        {510, 512, 128},
        {std::numeric_limits<std::uint64_t>::max(), 512, 128},
        {std::nullopt, 4, 1},
        {3, 7, 1},
        {3, 1, 1},
    };
    // `value_or(0)` prints an unset setting as 0, the same as a stored zero, which gets the same
    // result anyway.
    for (const auto& c : cases)
        EXPECT_EQ(indexing_permits(c.setting, c.pool_threads), c.permits)
            << c.setting.value_or(0) << " on " << c.pool_threads;
}

// Adds nothing to the database fixture; it only groups the settings test under its own name.
class ReadSetting : public test::IndexingDatabase {};

// The stored text goes through the same parser: a fresh database seeds a value that reads as 2,
// '+3' reads as 3, and both '-1' and a missing row read as nothing.
TEST_F(ReadSetting, ReadsTheStoredTextOrNothing) {
    EXPECT_EQ(read_max_concurrent_indexing(*pool), 2u) << "the seeded value";
    execute("UPDATE settings SET value = '+3' WHERE key = 'max_concurrent_indexing'");
    EXPECT_EQ(read_max_concurrent_indexing(*pool), 3u);
    execute("UPDATE settings SET value = '-1' WHERE key = 'max_concurrent_indexing'");
    EXPECT_EQ(read_max_concurrent_indexing(*pool), std::nullopt);
    execute("DELETE FROM settings WHERE key = 'max_concurrent_indexing'");
    EXPECT_EQ(read_max_concurrent_indexing(*pool), std::nullopt);
}

// Worker tests add an app handle that records every emitted event and a blocking pool for the
// worker to run on.
class Worker : public test::IndexingDatabase {
protected:
    std::filesystem::path data_dir_with_models() {
        return test::data_dir_with_models(folder.path() / "data", test::stand_in_class_names());
    }

    // Formats the text straight into the SQL, so it is only given literal strings from these
    // tests.
    void set_limit(std::string_view text) {
        execute(fmt::format("UPDATE settings SET value = '{}' WHERE key = 'max_concurrent_indexing'", text));
    }

    // Shared, because the worker keeps its own reference to the app while it runs.
    std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
    util::BlockingPool blocking;  // before the worker, which runs on it
};

// With no stop token and no retry signal, a failed model load ends the worker, so the call below
// returns by itself.
TEST_F(Worker, AModelThatCannotBeDownloadedEndsTheWorkerWithAnError) {
    // Every request is answered with 404, so every download fails.
    test::LoopbackHttpServer server([](const test::RecordedRequest&) {
        return std::optional<test::ScriptedReply>(test::ScriptedReply{.status = 404, .body = "gone"});
    });
    // The environment is process-wide, so it is set just before the worker fetches and unset as
    // soon as that fetch is over.
    setenv(ai::model_base_url_variable, server.base_url().c_str(), 1);
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);

    indexing_worker(app, folder.path() / "data", *pool, std::move(jobs), blocking);
    unsetenv(ai::model_base_url_variable);

    // The error is the last event, and its payload is a JSON string that starts with the HTTP
    // status.
    auto events = app->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "indexing-worker-error");
    auto error = nlohmann::json::parse(events.back().payload);
    ASSERT_TRUE(error.is_string());
    EXPECT_TRUE(error.get<std::string>().starts_with("HTTP 404")) << error;
    for (const auto& e : events) EXPECT_NE(e.event, "indexing-worker-ready");
    // `send` fails once the receiving end has been destroyed along with the worker.
    EXPECT_FALSE(queue.send(IndexingJob{1, "/a.wav"})) << "the queue closes with the worker";
    // A failed download leaves no model file behind.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "data" / "models" / "yamnet.onnx"));
}

// Given a retry signal, a failed start does not end the worker: it keeps the queue open and waits
// for a retry request.
TEST_F(Worker, AfterAFailedStartARetryLoadsTheModelAndServesWhatWasQueuedMeanwhile) {
    test::LoopbackHttpServer server([](const test::RecordedRequest&) {
        return std::optional<test::ScriptedReply>(test::ScriptedReply{.status = 404, .body = "gone"});
    });
    setenv(ai::model_base_url_variable, server.base_url().c_str(), 1);
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    util::RetrySignal retry;
    const auto data_dir = folder.path() / "data";
    // The receiver is moved into the thread. At the end of the test the `jthread` destructor
    // requests a stop and joins, and that stop is what ends the worker.
    std::jthread worker([&, jobs = std::move(jobs)](std::stop_token stop) mutable {
        indexing_worker(app, data_dir, *pool, std::move(jobs), blocking, stop, &retry);
    });
    // The worker does not end after this error; the queue stays open below, which shows it.
    ASSERT_TRUE(app->wait_for("indexing-worker-error", 1));
    unsetenv(ai::model_base_url_variable);

    auto path = folder.path() / "short.wav";
    test::write_wav(path, 32'000);
    const auto id = add_file(path);
    ASSERT_TRUE(queue.send(IndexingJob{id, path.string()})) << "the queue stays open while the worker waits";
    // The model files are written only after the error, so the retry finds them on disk and needs
    // no download.
    test::data_dir_with_models(data_dir, test::stand_in_class_names());
    retry.request();

    // The file queued while the worker was waiting is indexed once the retry has loaded the model.
    ASSERT_TRUE(app->wait_for("indexing-done", 1));
    EXPECT_TRUE(app->wait_for("indexing-worker-ready", 1));
    EXPECT_EQ(query<std::string>(fmt::format("SELECT indexing_status FROM files WHERE id = {}", id)), "ready");
}

// What is not the sound-event model in its place: a page a captive portal answered before
// downloads were checked, and files that load as ONNX models but would fail every file with the
// runtime's complaint. Each is refused before "ready", set aside and fetched again on Retry.
TEST_F(Worker, AnotherModelInPlaceOfTheSoundEventModelIsRefusedSetAsideAndFetchedAgain) {
    // `error` is the expected prefix of the reported error. The HTML case's empty prefix matches
    // any text, so that case only checks that some error is reported.
    struct Case {
        const char* what;
        std::string content;
        const char* error;
    };
    const Case cases[] = {
        {"an HTML page", "<!DOCTYPE html><html>Sign in</html>", ""},
        {"minilm/sentence.onnx", test::read_text(test::test_data("minilm/sentence.onnx")),
         "yamnet.onnx is not the sound-event model: it takes 3 inputs [\"input_ids\", \"attention_mask\", "
         "\"token_type_ids\"], not one"},
        {"minilm/tokens.onnx", test::read_text(test::test_data("minilm/tokens.onnx")),
         "yamnet.onnx is not the sound-event model: it takes 3 inputs"},
    };
    // Each case gets its own app, data folder, server and worker, so events and request counts
    // never mix between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app = std::make_shared<test::RecordingApp>();
        const auto data_dir = folder.path() / c.what;
        const auto models = test::data_dir_with_models(data_dir, test::stand_in_class_names()) / "models";
        // The fixture's rule model is read out before it is overwritten, so that the server can
        // serve it.
        const std::string rule_model = test::read_text(models / "yamnet.onnx");
        std::ofstream(models / "yamnet.onnx", std::ios::binary | std::ios::trunc) << c.content;
        // Answers every request with the rule model's bytes, using the reply's default status.
        test::LoopbackHttpServer server([&](const test::RecordedRequest&) {
            return std::optional<test::ScriptedReply>(test::ScriptedReply{.body = rule_model});
        });
        setenv(ai::model_base_url_variable, server.base_url().c_str(), 1);
        auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
        util::RetrySignal retry;
        util::WorkerState state;
        // Declared after the server, so at the end of each iteration the worker is stopped and
        // joined before the server is destroyed.
        std::jthread worker([&, jobs = std::move(jobs)](std::stop_token stop) mutable {
            indexing_worker(app, data_dir, *pool, std::move(jobs), blocking, stop, &retry, &state);
        });
        ASSERT_TRUE(app->wait_for("indexing-worker-error", 1));
        ASSERT_TRUE(state.view().error);
        EXPECT_THAT(*state.view().error, testing::StartsWith(c.error));
        EXPECT_FALSE(state.view().ready);
        // The refused file is renamed to `yamnet.onnx.bad` with its content unchanged, so the
        // retry finds no model and downloads it again.
        EXPECT_FALSE(std::filesystem::exists(models / "yamnet.onnx"));
        EXPECT_EQ(test::read_text(models / "yamnet.onnx.bad"), c.content);

        retry.request();
        ASSERT_TRUE(app->wait_for("indexing-worker-ready", 1));
        unsetenv(ai::model_base_url_variable);
        EXPECT_TRUE(state.view().ready);
        EXPECT_FALSE(state.view().error);
        EXPECT_EQ(test::read_text(models / "yamnet.onnx"), rule_model);
        // Exactly one download: the retry fetched the model once, and the earlier refusal made no
        // request.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(Worker, AStopEndsAFileBeingIndexedAtTheNextChunkAndLeavesItForTheNextStart) {
    auto path = folder.path() / "long.wav";
    // 400,000 frames at 16 kHz is 25 seconds of audio.
    test::write_wav(path, 400'000);  // three chunks
    const auto id = add_file(path);
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    ASSERT_TRUE(queue.send(IndexingJob{id, path.string()}));
    std::stop_source stop;
    // Requests the stop on the first progress event, which is after the first chunk, so the file
    // is still unfinished.
    app->hook = [&](const Emitted& e) {
        if (e.event == "indexing-progress") stop.request_stop();
    };

    // The queue's sender is still there: only the stop can end the worker.
    indexing_worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking, stop.get_token());

    std::vector<std::string> names;
    for (const auto& e : app->events()) names.push_back(e.event);
    // The exact list shows that nothing was emitted after the stop: no further progress, done or
    // error event.
    EXPECT_EQ(names, (std::vector<std::string>{"indexing-worker-ready", "indexing-started", "indexing-progress"}));
    // The row stays 'processing' and is not marked as ended.
    EXPECT_EQ(query<std::string>(fmt::format("SELECT indexing_status FROM files WHERE id = {}", id)), "processing");
    EXPECT_TRUE(queue.is_closed()) << "the worker let go of the queue";
}

// The limit is 3 and there are four files; most_running records the largest count of
// started-but-unfinished files seen at any start.
TEST_F(Worker, RunsAsManyFilesAtOnceAsTheSettingAllows) {
    set_limit("3");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        auto path = folder.path() / fmt::format("quiet_{}.wav", i);
        test::write_wav(path, 400'000 + i);  // another length, another content: one row each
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
            // Holds each of the first two starts until a third has started. The fourth start
            // passes at once, because started is then 4. The minute timeout keeps a broken cap
            // from hanging the test.
            changed.wait_for(lock, std::chrono::minutes(1), [&] { return started >= 3; });
        } else if (e.event == "indexing-done" || e.event == "indexing-error") {
            ++finished;
        }
    };

    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    auto worker = start_indexing_worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_TRUE(queue.send(IndexingJob{ids[i], (folder.path() / fmt::format("quiet_{}.wav", i)).string()}));
    // Waits until four done events have been recorded, one per file.
    ASSERT_TRUE(app->wait_for("indexing-done", 4));

    EXPECT_EQ(most_running, 3);
    // The first event is the ready event, and its payload is the JSON text "null".
    EXPECT_EQ(app->events().front(), (Emitted{"indexing-worker-ready", "null"}));
    for (auto id : ids) EXPECT_EQ(query<std::string>(fmt::format("SELECT indexing_status FROM files WHERE id = {}", id)), "ready");
}

// Per the permit cases above, `indexing_permits(510, 4)` gives 1, so only one file runs at a time;
// the test passes only if all three done events arrive.
TEST_F(Worker, ASettingBeyondWhatThePoolServesIsCappedSoThatEveryFileEnds) {
    set_limit("510");
    util::BlockingPool small_pool(4);  // room for one file beside the worker
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    auto worker = start_indexing_worker(app, data_dir_with_models(), *pool, std::move(jobs), small_pool);
    for (int i = 0; i < 3; ++i) {
        auto path = folder.path() / fmt::format("quiet_{}.wav", i);
        test::write_wav(path, 20'000 + i);  // another length, another content: one row each
        ASSERT_TRUE(queue.send(IndexingJob{add_file(path), path.string()}));
    }
    ASSERT_TRUE(app->wait_for("indexing-done", 3));
}

// With two permits, `twice` is queued three times and then `other` once. Only the first run of
// `twice` is held at its start.
TEST_F(Worker, JobsForAFileBeingIndexedWaitForThatRunAndOnlyTheLatestOfThemRuns) {
    set_limit("2");
    const auto twice = folder.path() / "twice.wav";
    const auto other = folder.path() / "other.wav";
    test::write_wav(twice, 20'000);
    test::write_wav(other, 20'001);  // not the same content as `twice`
    const auto twice_id = add_file(twice);
    const auto other_id = add_file(other);
    const Emitted twice_started{"indexing-started", std::to_string(twice_id)};
    const Emitted twice_done{"indexing-done", std::to_string(twice_id)};
    const Emitted other_done{"indexing-done", std::to_string(other_id)};

    // The first run of `twice` is held at its start until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    int twice_runs = 0, twice_ends = 0;
    bool released = false, other_ended = false;
    app->hook = [&](const Emitted& e) {
        std::unique_lock lock(mutex);
        // Only the first start of `twice` blocks; twice_runs counts every start of `twice`.
        if (e == twice_started && ++twice_runs == 1) changed.wait(lock, [&] { return released; });
        twice_ends += e == twice_done ? 1 : 0;
        other_ended = other_ended || e == other_done;
        // Notified after every event, so a waiter rechecks its condition under the same mutex.
        changed.notify_all();
    };
    // Returns false after a minute instead of hanging, so the assertion that uses it fails.
    auto wait_until = [&](auto condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), condition);
    };

    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    // Held in an optional so that it can be destroyed before the checks at the end.
    std::optional<util::StoppableTask> worker(
        start_indexing_worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.send(IndexingJob{twice_id, twice.string()}));
    ASSERT_TRUE(queue.send(IndexingJob{other_id, other.string()}));

    // `other` needs the second permit: had another run of `twice` taken it, that run would have
    // ended before `other` could start.
    ASSERT_TRUE(wait_until([&] { return other_ended; }));
    {
        // While the first run is still held, no second run of `twice` has started.
        std::lock_guard lock(mutex);
        EXPECT_EQ(twice_runs, 1);
        released = true;
    }
    changed.notify_all();
    // Two ends of `twice`: the held run and exactly one later run.
    ASSERT_TRUE(wait_until([&] { return twice_ends == 2; }));
    // After this returns, no run of `twice` can still add events, so the counts below are final.
    worker.reset();  // waits for any run still to come

    std::vector<Emitted> twice_events;
    for (const auto& e : app->events())
        if (e == twice_started || e == twice_done) twice_events.push_back(e);
    EXPECT_EQ(twice_events, (std::vector<Emitted>{twice_started, twice_done, twice_started, twice_done}))
        << "one run after the other, and the second waiting job replaced by the third";
    // The two silent files produce equal event rows, so the file run twice holds no duplicate rows
    // from its two runs.
    EXPECT_EQ(test::stored_events(*pool, twice_id), test::stored_events(*pool, other_id)) << "stored once";
}

TEST_F(Worker, JobsQueuedBeforeTheModelIsReadyRunInQueueOrder) {
    // One permit, set with a leading '+' that the parser accepts.
    set_limit("+1");
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    std::vector<Emitted> expected;
    for (int i = 0; i < 3; ++i) {
        auto path = folder.path() / fmt::format("quiet_{}.wav", i);
        test::write_wav(path, 20'000 + i);  // another length, another content: one row each
        auto id = add_file(path);
        ASSERT_TRUE(queue.send(IndexingJob{id, path.string()}));
        expected.push_back({"indexing-started", std::to_string(id)});
        expected.push_back({"indexing-done", std::to_string(id)});
    }

    // All three jobs are queued before the worker starts, so they wait while the model loads.
    auto worker = start_indexing_worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking);
    ASSERT_TRUE(app->wait_for("indexing-done", 3));

    std::vector<Emitted> seen;
    for (const auto& e : app->events())
        if (e.event == "indexing-started" || e.event == "indexing-done") seen.push_back(e);
    EXPECT_EQ(seen, expected) << "one permit: each file ends before the next starts";
}

// What waits for a file's indexing (its transcription, after a restart) is told once the row
// says how it ended, whichever way it did.
TEST_F(Worker, EachFileIsHandedOnOnceItsIndexingHasEnded) {
    // With one permit the files end in the order they were sent.
    set_limit("+1");
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    const auto kept = folder.path() / "quiet.wav";
    test::write_wav(kept, 20'000);
    const auto gone = folder.path() / "gone.wav";
    test::write_wav(gone, 21'000);
    const auto kept_id = add_file(kept);
    const auto gone_id = add_file(gone);
    // The row is added while the file exists, then the file is deleted, so its indexing ends in
    // 'error'.
    std::filesystem::remove(gone);
    ASSERT_TRUE(queue.send(IndexingJob{kept_id, kept.string()}));
    ASSERT_TRUE(queue.send(IndexingJob{gone_id, gone.string()}));

    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::pair<std::int64_t, std::string>> ended;
    // The callback passed last receives the file id once indexing has ended. It reads the row's
    // status at that moment, which shows the row already records the outcome.
    auto worker = start_indexing_worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking, nullptr,
                                        nullptr, [&](std::int64_t file_id) {
                                            // The query runs before the mutex is taken, so it
                                            // never waits on the lock that the test thread holds
                                            // while waiting.
                                            auto status = query<std::string>(fmt::format(
                                                "SELECT indexing_status FROM files WHERE id = {}", file_id));
                                            std::lock_guard lock(mutex);
                                            ended.emplace_back(file_id, status);
                                            added.notify_all();
                                        });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(added.wait_for(lock, std::chrono::minutes(1), [&] { return ended.size() == 2; }));
    // Both files are handed on in the order they were sent, each with its final status.
    EXPECT_EQ(ended, (std::vector<std::pair<std::int64_t, std::string>>{{kept_id, "ready"}, {gone_id, "error"}}));
}

}  // namespace
}  // namespace sorvane::core
