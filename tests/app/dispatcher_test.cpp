/*
 * Drives the command dispatcher through a TestApp: each call goes in by name with a JSON or bytes
 * payload, and comes back as a Settled answer holding ok and a JSON text. The tests pin down exact
 * name matching, the wording of argument errors and what each body returns. They also check that
 * library writes and the factory reset run off the calling thread, in the order asked for, while a
 * settings read is answered inline. Several tests hold the write lock with BEGIN IMMEDIATE on a
 * pooled connection, queue their calls, commit, then wait on each future within a one-minute
 * bound.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

#include "app/arguments.h"
#include "app_fixture.h"
#include "support/pcm_wav.h"
#include "util/path_text.h"

namespace sorvane::app {
namespace {

using nlohmann::json;

// Each test gets a fresh TestApp, so settings, files and counters written by one test are never
// seen by another.
class Dispatcher : public ::testing::Test {
protected:
    test::TestApp app;

    // An empty optional means the dispatcher did not take the name at all; a present one is the
    // settled answer, which may still be a failure.
    std::optional<test::Settled> call(std::string name, CallPayload payload) {
        return app.call(std::move(name), std::move(payload));
    }
};

TEST_F(Dispatcher, NamesMatchExactly) {
    // Case, a trailing space, the empty name and a longer name all miss, and get_audio_events is
    // not a command either.
    for (std::string name : {"get_audio_events", "Get_files", "get_files ", "", "get_files_x"})
        EXPECT_FALSE(call(name, json::object())) << name;
    // The message text for an unknown name, built by command_not_found.
    EXPECT_EQ(command_not_found("get_audio_events"), "Command get_audio_events not found");
}

TEST_F(Dispatcher, RejectsArgumentsItCannotTake) {
    struct Case {
        std::string command;
        CallPayload payload;
        std::string error;
    };
    // The error is the JSON string held in the answer. Integers must be exact i64: 5.0 is refused
    // as a float, and 9223372036854775808 is one past i64's largest value, so it is reported as an
    // out-of-range integer. 1e20 is past the JSON parser's unsigned 64-bit range and arrives as a
    // floating point. A bytes payload or an array gives no keys to read.
    std::vector<Case> cases = {
        {"get_setting", json::object(),
         "invalid args `key` for command `get_setting`: command get_setting missing required key key"},
        // parameters are taken in order: the first missing one is named
        {"set_setting", json::object(),
         "invalid args `key` for command `set_setting`: command set_setting missing required key key"},
        {"set_setting", json{{"key", "theme"}},
         "invalid args `value` for command `set_setting`: command set_setting missing required key value"},
        {"remove_file", json{{"fileId", 5}},
         "invalid args `id` for command `remove_file`: command remove_file missing required key id"},
        {"remove_file", json{{"id", "5"}},
         "invalid args `id` for command `remove_file`: invalid type: string \"5\", expected i64"},
        {"remove_file", json{{"id", 5.0}},
         "invalid args `id` for command `remove_file`: invalid type: floating point `5.0`, expected i64"},
        {"remove_file", json{{"id", 5.5}},
         "invalid args `id` for command `remove_file`: invalid type: floating point `5.5`, expected i64"},
        {"remove_file", json{{"id", nullptr}}, "invalid args `id` for command `remove_file`: invalid type: null, expected i64"},
        {"remove_file", json::parse(R"({"id": 9223372036854775808})"),
         "invalid args `id` for command `remove_file`: invalid value: integer `9223372036854775808`, expected i64"},
        {"remove_file", json::parse(R"({"id": 100000000000000000000})"),
         "invalid args `id` for command `remove_file`: invalid type: floating point `1e20`, expected i64"},
        {"get_setting", json{{"key", true}}, "invalid args `key` for command `get_setting`: invalid type: boolean `true`, expected a string"},
        {"get_setting", std::vector<std::uint8_t>{1, 2},
         "invalid args `key` for command `get_setting`: command get_setting expected a value for key key but the IPC call used a bytes payload"},
        {"get_setting", json::array(), "invalid args `key` for command `get_setting`: command get_setting missing required key key"},
    };
    // Every case is taken by the dispatcher (settled is present) and still fails.
    for (const auto& c : cases) {
        auto settled = call(c.command, c.payload);
        ASSERT_TRUE(settled) << c.command;
        EXPECT_FALSE(settled->ok) << c.error;
        // The answer is a JSON-encoded string, so it is parsed before being compared with the
        // plain text.
        EXPECT_EQ(json::parse(settled->json), c.error);
    }
}

TEST_F(Dispatcher, RunsBodiesAndWritesTheirResults) {
    // An unknown key reads as null, not as an error.
    auto missing = call("get_setting", json{{"key", "no_such_key"}});
    EXPECT_TRUE(missing->ok);
    EXPECT_EQ(missing->json, "null");

    // Keys a command does not take, like "ignored", are passed over.
    auto stored = call("set_setting", json{{"key", "theme"}, {"value", "dark"}, {"ignored", 1}});
    EXPECT_TRUE(stored->ok);
    EXPECT_EQ(stored->json, "null");
    EXPECT_EQ(call("get_setting", json{{"key", "theme"}})->json, "\"dark\"");

    // get_files takes no arguments and ignores any it is given.
    auto files = call("get_files", json{{"anything", "at all"}});
    EXPECT_TRUE(files->ok);
    EXPECT_EQ(files->json, "[]");

    // An id with no row still succeeds.
    EXPECT_TRUE(call("remove_file", json{{"id", -1}})->ok);
    auto cleared = call("clear_search_history", json::object());
    EXPECT_TRUE(cleared->ok);
    EXPECT_EQ(cleared->json, "null");
    EXPECT_TRUE(json::parse(call("get_db_stats", json::object())->json).contains("files_count"));
    // An empty bytes payload is accepted by a command that takes no arguments.
    EXPECT_TRUE(json::parse(call("get_storage_info", std::vector<std::uint8_t>{})->json).contains("models_dir"));

    EXPECT_EQ(call("model_setup_failures", json::object())->json, "[]");
    // The count is taken before the call, so exactly one more request proves that
    // retry_model_setup asked once.
    const auto retries = app.state->model_retry->requests();
    EXPECT_EQ(call("retry_model_setup", json::object())->json, "null");
    EXPECT_EQ(app.state->model_retry->requests(), retries + 1) << "the model workers are asked to try again";
}

TEST_F(Dispatcher, FileExistsTellsAStoredFileInPlaceFromOneMovedOrDeleted) {
    // A non-ASCII name in UTF-8, so the stored text and the file on disk must agree past plain
    // ASCII.
    const auto kept = app.folder.path() / "ערב שבת.wav";
    test::write_pcm_wav(kept, 16000, 1, 4000);
    const auto gone = app.folder.path() / "gone.wav";
    const auto folder = app.folder.path();
    // A Windows-1255 name, stored as its file URI.
    const auto legacy = app.folder.path() / "\xF9\xE9\xF8.wav";
    test::write_pcm_wav(legacy, 16000, 1, 4000);
    // Ids 1 to 4 follow the order kept, gone, folder, legacy; gone is never written, so its row
    // points at nothing.
    int id = 0;
    for (const auto& path : {kept, gone, folder, legacy}) {
        ++id;
        // The path goes in as text from path_to_text, with a different hash for each row.
        app.sql("INSERT INTO files (id, file_path, file_name, file_hash, duration_sec, format, indexing_status) VALUES (" +
                std::to_string(id) + ", '" + util::path_to_text(path) + "', 'f', 'h" + std::to_string(id) +
                "', 1.0, 'wav', 'ready')");
    }
    EXPECT_EQ(call("file_exists", json{{"fileId", 1}})->json, "true");
    EXPECT_EQ(call("file_exists", json{{"fileId", 2}})->json, "false");
    EXPECT_EQ(call("file_exists", json{{"fileId", 3}})->json, "false") << "a folder is no recording";
    EXPECT_EQ(call("file_exists", json{{"fileId", 4}})->json, "true") << "a name that is not UTF-8";

    // An id with no row is an error rather than false.
    auto unknown = call("file_exists", json{{"fileId", 99}});
    EXPECT_FALSE(unknown->ok);
    EXPECT_EQ(json::parse(unknown->json), "Query returned no rows");
}

TEST_F(Dispatcher, ModelWorkersStatusIsReadableAfterTheirEventsWentOut) {
    // Before any worker reports, both read not ready with a null error.
    EXPECT_EQ(call("model_workers_status", json::object())->json,
              R"({"indexing":{"ready":false,"error":null},"embeddings":{"ready":false,"error":null}})");
    // As the workers leave it, long before a page may be listening.
    app.state->indexing_worker_state->ready();
    // A failure keeps ready false and records the message as the error.
    app.state->embeddings_worker_state->failed("Could not resolve host: huggingface.co");
    EXPECT_EQ(call("model_workers_status", json::object())->json,
              R"({"indexing":{"ready":true,"error":null},)"
              R"("embeddings":{"ready":false,"error":"Could not resolve host: huggingface.co"}})");
    // Starting again clears the earlier error.
    app.state->embeddings_worker_state->starting();
    EXPECT_EQ(json::parse(call("model_workers_status", json::object())->json)["embeddings"]["error"], nullptr);
}

TEST_F(Dispatcher, TaskCommandsSettleFromTheRunTime) {
    // No email.conf in the data folder: the body's own error comes back unchanged.
    auto settled = call("send_debug_logs", json::object());
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->ok);
    // Only the mention of email.conf is required, not the whole wording.
    EXPECT_NE(json::parse(settled->json).get<std::string>().find("email.conf"), std::string::npos) << settled->json;
}

// A library of 40 files with 2,000 events each, as on a heavy user's machine in small.
void seed_library(test::TestApp& app) {
    // Ids 1 to 40, then i from 0 to 79999 spread by 1 + i % 40, so each file gets 2,000 events,
    // 0.48 s apart and 0.96 s long. One transcription sits on file 1. first_run_completed is set
    // to true so that the reset's return to false shows.
    app.sql(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
        INSERT INTO files (id, file_path, file_name, file_hash, duration_sec, format, indexing_status)
        SELECT i, '/recordings/' || i || '.wav', i || '.wav', 'hash-' || i, 600.0, 'wav', 'ready' FROM n;
        WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 79999)
        INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence)
        SELECT 1 + i % 40, i * 0.48, i * 0.48 + 0.96, 'Speech', 0, 0.5 FROM n;
        INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES (1, 0, 0.0, 2.0, 'שלום');
        UPDATE settings SET value = 'true' WHERE key = 'first_run_completed';
    )");
}

// Reads column 0 of the first row, so it fits single-value queries such as COUNT(*); the step's
// result is not checked.
std::int64_t count_of(test::TestApp& app, const std::string& sql) {
    auto connection = app.state->pool.get();
    auto statement = (*connection)->prepare(sql);
    (void)statement->step();
    return *statement->column<std::int64_t>(0);
}

// Removing files and the factory reset hold the database's write lock for seconds on a large
// library. They run off the window's thread: a settings read called after them is answered
// while they wait, and they end as they would have inline, one after the other in order.
TEST(DispatcherLibraryWrites, RemovalsAndTheResetLeaveTheCallingThreadFreeAndEndAsBefore) {
    test::TestApp app;
    seed_library(app);
    std::vector<std::future<test::Settled>> removals;
    std::future<test::Settled> reset;
    {
        // Another writer holds the lock, so that the commands below are certainly still waiting
        // when the settings read is called (they would have waited for it on this thread).
        auto blocker = app.state->pool.get();
        ASSERT_TRUE(blocker);
        // BEGIN IMMEDIATE takes the write lock at once, not at the first write, so every write
        // queued below must wait.
        ASSERT_TRUE((*blocker)->execute_batch("BEGIN IMMEDIATE;"));

        // Files 1 to 39 are removed one call each; the reset queued after them removes the rest.
        for (int id = 1; id <= 39; ++id) {
            auto [responder, settled] = test::recording_responder();
            // Handled comes back at once; the answer arrives later through the future.
            ASSERT_EQ(invoke_handler(Call{"remove_file", json{{"id", id}}, responder}, app.state), Dispatch::Handled);
            removals.push_back(std::move(settled));
        }
        auto [reset_responder, reset_settled] = test::recording_responder();
        ASSERT_EQ(invoke_handler(Call{"factory_reset", json::object(), reset_responder}, app.state), Dispatch::Handled);
        reset = std::move(reset_settled);

        // Inline, on this thread, as the window's settings read is.
        auto [read_responder, read] = test::recording_responder();
        ASSERT_EQ(invoke_handler(Call{"get_setting", json{{"key", "first_run_completed"}}, read_responder}, app.state),
                  Dispatch::Handled);
        // A zero wait only asks whether the answer is already there, without blocking.
        ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "answered before returning";
        EXPECT_EQ(read.get().json, "\"true\"");
        // The reset is still waiting behind the held lock.
        EXPECT_EQ(reset.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        // Releasing the lock lets the queued removals and the reset run; the blocker returns to
        // the pool at the end of the scope.
        ASSERT_TRUE((*blocker)->execute_batch("COMMIT;"));
    }

    for (auto& removal : removals) {
        ASSERT_EQ(removal.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        // Each removal answers null, as it would have inline.
        EXPECT_EQ(removal.get().json, "null");
    }
    ASSERT_EQ(reset.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const test::Settled reset_answer = reset.get();
    EXPECT_TRUE(reset_answer.ok) << reset_answer.json;
    // The reset emptied all three seeded tables.
    EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM audio_events"), 0);
    EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM transcriptions"), 0);
    // The reset puts first_run_completed back to false, undoing the seeded true.
    EXPECT_EQ(app.settle("get_setting", json{{"key", "first_run_completed"}}).json, "\"false\"");
    EXPECT_EQ(app.settle("get_files", json::object()).json, "[]");
}

// A write asked for while the factory reset holds the database's write lock (for seconds on a
// large library) neither holds the window's thread nor fails on the lock: it waits for the
// reset and then lands, after it, in the order asked for.
TEST(DispatcherLibraryWrites, WritesCalledDuringTheResetWaitForItThenSucceed) {
    test::TestApp app;
    seed_library(app);
    // File 2 is marked as transcribing, so cancel_transcription meets a running transcription
    // unless the reset lands first.
    app.sql("UPDATE files SET transcription_status='processing' WHERE id=2");
    struct Asked {
        std::string name;
        json args;
        std::future<test::Settled> settled{};
    };
    std::vector<Asked> writes;
    // The reset is queued first, so every write after it lands on the emptied library.
    writes.push_back({"factory_reset", json::object()});
    // Each of these would hold the calling thread for the whole busy time-out, then fail.
    writes.push_back({"set_setting", {{"key", "first_run_completed"}, {"value", "true"}}});
    writes.push_back({"clear_search_history", json::object()});
    writes.push_back({"cancel_indexing", {{"fileId", 1}}});
    writes.push_back({"cancel_transcription", {{"fileId", 2}}});
    writes.push_back({"transcribe_segment", {{"fileId", 3}, {"startSec", 0}, {"endSec", 1}}});
    writes.push_back({"transcribe_file", {{"fileId", 3}, {"language", "he"}}});
    {
        // The reset's long hold of the lock, made certain: another writer holds it first.
        auto blocker = app.state->pool.get();
        ASSERT_TRUE(blocker);
        ASSERT_TRUE((*blocker)->execute_batch("BEGIN IMMEDIATE;"));
        for (auto& write : writes) {
            auto [responder, settled] = test::recording_responder();
            ASSERT_EQ(invoke_handler(Call{write.name, write.args, responder}, app.state), Dispatch::Handled);
            write.settled = std::move(settled);
            // Still pending right after invoke_handler returns: none of these ran on the calling
            // thread.
            EXPECT_EQ(write.settled.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
                << write.name << " answered on the calling thread";
        }
        ASSERT_TRUE((*blocker)->execute_batch("COMMIT;"));
    }
    std::vector<std::string> answers;
    for (auto& write : writes) {
        ASSERT_EQ(write.settled.wait_for(std::chrono::minutes(1)), std::future_status::ready) << write.name;
        answers.push_back(write.settled.get().json);
    }
    // The files went with the reset: what needs one says plainly that it is not there.
    EXPECT_EQ(answers, (std::vector<std::string>{"null", "null", "null", "null", "null", "\"File 3 not found\"",
                                                 "\"Query returned no rows\""}));
    EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(app.settle("get_setting", json{{"key", "first_run_completed"}}).json, "\"true\"")
        << "the setting written after the reset stands";
}

// An event channel that fails on every emit: queue_file's body throws after its row is in.
class ThrowingEvents : public util::EventSink {
public:
    // Every emit throws, so any body that reports an event fails at that point.
    void emit(std::string_view, std::string) override { throw std::runtime_error("event channel closed"); }
};

TEST(DispatcherTasks, ABodyThatThrowsStillSettlesItsCallWithTheReason) {
    // The app is built on the throwing sink instead of the usual events.
    test::TestApp app(std::make_shared<ThrowingEvents>());
    const auto path = app.folder.path() / "memo.wav";
    test::write_pcm_wav(path, 16000, 1, 4000);

    auto [responder, settled] = test::recording_responder();
    ASSERT_EQ(invoke_handler(Call{"queue_file", json{{"path", path.string()}}, responder}, app.state), Dispatch::Handled);
    // Bounded, so that a call left unsettled fails here instead of hanging the run.
    ASSERT_EQ(settled.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const test::Settled answer = settled.get();
    EXPECT_FALSE(answer.ok);
    // The thrown message comes back wrapped as "command queue_file failed: " followed by the
    // exception text.
    EXPECT_EQ(json::parse(answer.json), "command queue_file failed: event channel closed");
}

TEST(Arguments, ReadEachKind) {
    CallPayload payload = json::parse(R"({"startSec": 3, "endSec": 2.5, "fileIds": [], "ids": [1, -2],
                                          "mixed": [1, "2"], "fractions": [1, 2.0], "text": "3"})");
    // The command name is used only in the wording of errors.
    Arguments args("transcribe_segment", payload);
    // The integer 3 read as a number gives 3.0.
    EXPECT_EQ(args.number("startSec"), 3.0);
    EXPECT_EQ(args.number("endSec"), 2.5);
    // An empty array gives an empty list, not an error.
    EXPECT_TRUE(args.integers("fileIds").empty());
    EXPECT_EQ(args.integers("ids"), (std::vector<std::int64_t>{1, -2}));

    // Runs one read and returns the ArgumentError's message, or "no error" when the read passes.
    auto error_of = [&](auto read) -> std::string {
        try {
            read();
        } catch (const ArgumentError& error) {
            return error.message;
        }
        return "no error";
    };
    EXPECT_EQ(error_of([&] { args.number("text"); }),
              "invalid args `text` for command `transcribe_segment`: invalid type: string \"3\", expected f64");
    // One bad element fails the whole list, and the error quotes that element.
    EXPECT_EQ(error_of([&] { args.integers("mixed"); }),
              "invalid args `mixed` for command `transcribe_segment`: invalid type: string \"2\", expected i64");
    // 2.0 is refused as an integer even though it has no fraction.
    EXPECT_EQ(error_of([&] { args.integers("fractions"); }),
              "invalid args `fractions` for command `transcribe_segment`: invalid type: floating point `2.0`, expected i64");
    // A single value where a list is expected.
    EXPECT_EQ(error_of([&] { args.integers("text"); }),
              "invalid args `text` for command `transcribe_segment`: invalid type: string \"3\", expected a sequence");
    EXPECT_EQ(error_of([&] { args.number("missing"); }),
              "invalid args `missing` for command `transcribe_segment`: command transcribe_segment missing required key missing");
}

TEST(Responder, SettlesExactlyOnce) {
    auto [responder, settled] = test::recording_responder();
    // The reject settles the call, so the later resolve is dropped.
    responder.reject("first");
    responder.resolve("\"second\"");  // would throw from the promise if it went through
    // The future holds the first answer, with the rejection text encoded as a JSON string.
    auto first = settled.get();
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.json, "\"first\"");
}

// A select-all delete asks for every file at once: the removals land together, each call is
// answered for its own file, and a call whose id cannot be read is refused alone.
TEST(DispatcherLibraryWrites, RemovalsAskedTogetherAreEachAnsweredAndABadIdIsRefusedAlone) {
    test::TestApp app;
    seed_library(app);
    std::vector<std::future<test::Settled>> removals;
    {
        // Held, so that every call below is waiting when the first run is taken.
        auto blocker = app.state->pool.get();
        ASSERT_TRUE(blocker);
        ASSERT_TRUE((*blocker)->execute_batch("BEGIN IMMEDIATE;"));
        // The third id is the string "3", which the remove_file argument cannot read as an
        // integer.
        for (const json& id : {json(1), json(2), json("3"), json(4)}) {
            auto [responder, settled] = test::recording_responder();
            ASSERT_EQ(invoke_handler(Call{"remove_file", json{{"id", id}}, responder}, app.state), Dispatch::Handled);
            removals.push_back(std::move(settled));
        }
        ASSERT_TRUE((*blocker)->execute_batch("COMMIT;"));
    }
    std::vector<test::Settled> answers;
    for (auto& removal : removals) {
        ASSERT_EQ(removal.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        answers.push_back(removal.get());
    }
    EXPECT_EQ(answers[0].json, "null");
    EXPECT_EQ(answers[1].json, "null");
    EXPECT_FALSE(answers[2].ok);
    EXPECT_EQ(json::parse(answers[2].json),
              "invalid args `id` for command `remove_file`: invalid type: string \"3\", expected i64");
    EXPECT_EQ(answers[3].json, "null");
    // Of ids 1 to 4, only file 3, whose call was refused, is left.
    EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM files WHERE id <= 4"), 1);
    // The events of the removed files went with them.
    EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM audio_events WHERE file_id IN (1, 2, 4)"), 0);
}

}  // namespace
}  // namespace sorvane::app
