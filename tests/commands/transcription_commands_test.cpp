// The transcription commands as the interface reaches them: through the dispatcher, with the
// transcription worker running a stand-in recogniser that records what it was asked.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "log/log_buffer.h"
#include "support/captured_log.h"
#include "support/recording_app.h"

namespace sorvane::app {
namespace {

using nlohmann::json;

// What the stand-in recogniser was asked: (file path, language), in order. `during`, when set,
// runs inside the first run, before it ends.
struct Asked {
    std::mutex mutex;
    // One (audio path, language) pair per call in call order; tests compare the whole vector,
    // which checks both which runs happened and that no extra run did.
    std::vector<std::pair<std::string, std::string>> runs;
    // Taken and cleared under the lock by the first call, so the hook fires once even when more
    // runs follow.
    std::function<void()> during;
};

class TranscriptionCommands : public ::testing::Test {
protected:
    void SetUp() override {
        test::captured_log();
        // Files 1 and 2 get paths /audio/1.wav and /audio/2.wav, which asked->runs records; their
        // transcription columns keep the table's defaults, which the refusal test reads as status
        // 'none' and language 'he'.
        for (int id : {1, 2})
            sql(fmt::format("INSERT INTO files (id, file_path, file_name, file_hash, duration_sec, format, "
                            "indexing_status) VALUES ({0}, '/audio/{0}.wav', '{0}.wav', 'h{0}', 60.0, 'wav', 'ready')",
                            id));
    }

    // The result's .ok tells success and .json holds the reply as JSON text, "null" for a command
    // with no value and a JSON string for an error message.
    test::Settled call(std::string name, json args) { return app.settle(std::move(name), std::move(args)); }

    void sql(const std::string& text) { app.sql(text); }

    // Reads one column of a files row as text through the app's own pool; a NULL value or a failed
    // read comes back as "NULL", so a comparison fails instead of crashing. The column name goes
    // straight into the SQL, so only fixed names are passed.
    std::string column_of(int id, std::string_view column) {
        auto connection = app.state->pool.get();
        auto statement = (*connection)->prepare(fmt::format("SELECT {} FROM files WHERE id = {}", column, id));
        // EXPECT and not ASSERT, because gtest's ASSERT can only be used in functions returning
        // void.
        EXPECT_TRUE(statement && statement->step().value_or(false));
        return statement->column<std::optional<std::string>>(0).value_or(std::nullopt).value_or("NULL");
    }

    // True when any captured log line contains the text.
    static bool logged(std::string_view text) {
        auto lines = log::snapshot_log_lines(*test::captured_log());
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // Held by shared pointer so the recogniser lambda captures its own copy of the pointer instead
    // of this.
    std::shared_ptr<Asked> asked = std::make_shared<Asked>();
    std::shared_ptr<test::RecordingApp> events = std::make_shared<test::RecordingApp>();
    test::TestApp app{events, [asked = asked](ai::WhisperModel&, const std::filesystem::path&,
                                              const std::filesystem::path& audio,
                                              const std::optional<std::vector<ai::TimeSpan>>&, std::string_view language,
                                              const ai::IsCancelled&, const ai::OnProgress&)
                                  -> std::expected<ai::WhisperTranscript, std::string> {
        // The hook is copied out under the lock and run after it is released, so it can block on
        // commands for as long as it needs while tests still read runs.
        std::function<void()> during;
        {
            std::lock_guard lock(asked->mutex);
            asked->runs.emplace_back(audio.string(), language);
            during = std::exchange(asked->during, nullptr);
        }
        if (during) during();
        // One segment from 1.5 s to 2.5 s; its language echoes the request, so the stored result
        // shows the language the command resolved.
        return ai::WhisperTranscript{{{"שלום", 0, 1.5, 2.5}}, std::string(language)};
    }};
};

TEST_F(TranscriptionCommands, TranscribeFileStoresTheLanguageAndQueuesTheFile) {
    // The command answers null at once; the run happens later on the worker.
    EXPECT_EQ(call("transcribe_file", {{"fileId", 1}, {"language", "en"}}).json, "null");
    // Waits for the run to finish; reading the row before this would race the worker.
    ASSERT_TRUE(events->wait_for("transcription-done", 1));
    EXPECT_EQ(column_of(1, "transcription_language"), "en");
    EXPECT_EQ(column_of(1, "transcription_status"), "ready");
    EXPECT_EQ(asked->runs, (std::vector<std::pair<std::string, std::string>>{{"/audio/1.wav", "en"}}));
    EXPECT_EQ(call("get_transcription", {{"fileId", 1}}).json,
              R"([{"segment_index":0,"start_sec":1.5,"end_sec":2.5,"text":"שלום"}])");
}

TEST_F(TranscriptionCommands, TranscribeFileRefusesWhatItCannotQueue) {
    struct Case {
        json args;
        std::string error;
    };
    // Unknown codes, an empty code and one with an embedded NUL are refused by language, an
    // unknown file by the database error text, and missing keys by argument validation. After the
    // loop, file 1 still shows 'none' and 'he', so no refused request wrote its language or queued
    // it.
    for (const auto& [args, error] : std::initializer_list<Case>{
             {{{"fileId", 1}, {"language", "xx"}}, "Unknown language code \"xx\""},
             {{{"fileId", 1}, {"language", ""}}, "Unknown language code \"\""},
             {{{"fileId", 1}, {"language", "klingon"}}, "Unknown language code \"klingon\""},
             // Whole, however the refused text is made: a NUL would cut it on its way to the page.
             {{{"fileId", 1}, {"language", std::string("he\0x", 4)}}, "Unknown language code \"he\\x00x\""},
             {{{"fileId", 9}, {"language", "he"}}, "Query returned no rows"},
             {{{"fileId", 1}},
              "invalid args `language` for command `transcribe_file`: command transcribe_file missing required key "
              "language"},
             {json::object(), "invalid args `fileId` for command `transcribe_file`: command transcribe_file missing "
                              "required key fileId"}}) {
        auto settled = call("transcribe_file", args);
        EXPECT_FALSE(settled.ok) << args;
        // Error replies are JSON strings, so the reply is parsed before it is compared with the
        // plain message.
        EXPECT_EQ(json::parse(settled.json), error) << args;
    }
    EXPECT_EQ(column_of(1, "transcription_status"), "none");
    EXPECT_EQ(column_of(1, "transcription_language"), "he");
}

TEST_F(TranscriptionCommands, ALanguageNameOfAnEarlierVersionIsTakenAsItsCode) {
    // The row holds an older stored name, and the argument is the name "Hebrew"; both resolve to
    // the code 'he', which is stored and passed to the recogniser.
    sql("UPDATE files SET transcription_language='hebrew' WHERE id=1");
    EXPECT_EQ(call("transcribe_file", {{"fileId", 1}, {"language", "Hebrew"}}).json, "null");
    ASSERT_TRUE(events->wait_for("transcription-done", 1));
    EXPECT_EQ(column_of(1, "transcription_language"), "he");
    EXPECT_EQ(asked->runs, (std::vector<std::pair<std::string, std::string>>{{"/audio/1.wav", "he"}}));
}

TEST_F(TranscriptionCommands, TranscribeSegmentQueuesTheWholeFileInHebrew) {
    // File 1 starts already transcribed in English, to show that a segment request runs a 'ready'
    // file again and replaces its language.
    sql("UPDATE files SET transcription_status='ready', transcription_language='en' WHERE id=1");
    // The span is ignored: 10 to 20.5 s and the empty 0 to 0 span both queue the whole file, in
    // Hebrew, in the order asked.
    EXPECT_EQ(call("transcribe_segment", {{"fileId", 1}, {"startSec", 10}, {"endSec", 20.5}}).json, "null");
    EXPECT_EQ(call("transcribe_segment", {{"fileId", 2}, {"startSec", 0}, {"endSec", 0}}).json, "null");
    ASSERT_TRUE(events->wait_for("transcription-done", 2));
    // The 'ready' file is transcribed again, and says so in its language.
    EXPECT_EQ(column_of(1, "transcription_status"), "ready");
    EXPECT_EQ(column_of(1, "transcription_language"), "he");
    EXPECT_EQ(asked->runs, (std::vector<std::pair<std::string, std::string>>{{"/audio/1.wav", "he"}, {"/audio/2.wav", "he"}}));

    // An unknown file here gives "File N not found", not the database error transcribe_file gives.
    auto missing = call("transcribe_segment", {{"fileId", 42}, {"startSec", 0}, {"endSec", 1}});
    EXPECT_EQ(json::parse(missing.json), "File 42 not found");
    auto no_end = call("transcribe_segment", {{"fileId", 1}, {"startSec", 0}});
    EXPECT_FALSE(no_end.ok);
    EXPECT_EQ(json::parse(no_end.json),
              "invalid args `endSec` for command `transcribe_segment`: command transcribe_segment missing required key "
              "endSec");
}

TEST_F(TranscriptionCommands, ARequestDuringARunNeitherRestartsNorDropsIt) {
    // During an English run: English again changes nothing; Hebrew from a segment follows it.
    std::vector<std::string> during;
    // Runs while the English run of file 1 is inside the recogniser. A repeat English request
    // answers null and leaves the status 'processing' without adding a run. The first Hebrew
    // segment request queues one follow-up run, and the second adds nothing, so two runs happen in
    // all.
    asked->during = [&] {
        during.push_back(call("transcribe_file", {{"fileId", 1}, {"language", "en"}}).json);
        during.push_back(column_of(1, "transcription_status"));
        during.push_back(call("transcribe_segment", {{"fileId", 1}, {"startSec", 0}, {"endSec", 1}}).json);
        during.push_back(call("transcribe_segment", {{"fileId", 1}, {"startSec", 0}, {"endSec", 1}}).json);
    };
    EXPECT_EQ(call("transcribe_file", {{"fileId", 1}, {"language", "en"}}).json, "null");
    // Two done events: the English run and the Hebrew one queued during it.
    ASSERT_TRUE(events->wait_for("transcription-done", 2));
    EXPECT_EQ(during, (std::vector<std::string>{"null", "processing", "null", "null"}));
    EXPECT_EQ(asked->runs, (std::vector<std::pair<std::string, std::string>>{{"/audio/1.wav", "en"}, {"/audio/1.wav", "he"}}));
    EXPECT_EQ(column_of(1, "transcription_status"), "ready");
    // The later Hebrew run is the one the row ends with.
    EXPECT_EQ(column_of(1, "transcription_language"), "he");
}

TEST_F(TranscriptionCommands, ARequestAfterAStopIsNewEvenInTheSameLanguage) {
    // File 1 waits behind file 2's run, is stopped, and asked for again.
    std::vector<std::string> during;
    // These calls come while file 2's run holds the worker, so file 1 is only waiting. The cancel
    // drops it, and the same English request after the cancel must queue it again instead of
    // matching the cancelled one; runs shows file 1 once, in English.
    asked->during = [&] {
        for (const auto& [name, args] : std::initializer_list<std::pair<std::string, json>>{
                 {"transcribe_file", {{"fileId", 1}, {"language", "en"}}},
                 {"cancel_transcription", {{"fileId", 1}}},
                 {"transcribe_file", {{"fileId", 1}, {"language", "en"}}}})
            during.push_back(call(name, args).json);
    };
    // Only file 2 is asked for here; every request for file 1 comes from the hook during file 2's
    // run.
    EXPECT_EQ(call("transcribe_file", {{"fileId", 2}, {"language", "he"}}).json, "null");
    ASSERT_TRUE(events->wait_for("transcription-done", 2));
    EXPECT_EQ(during, (std::vector<std::string>{"null", "null", "null"}));
    EXPECT_EQ(asked->runs, (std::vector<std::pair<std::string, std::string>>{{"/audio/2.wav", "he"}, {"/audio/1.wav", "en"}}));
    EXPECT_EQ(column_of(1, "transcription_status"), "ready");
}

// No run of the file is under way here (as after a restart that left it 'processing'): the
// stop is answered at once, or the page would show it running for good.
TEST_F(TranscriptionCommands, CancelOnlyTouchesWaitingOrRunningTranscriptionsAndAnswersWhenNoRunWill) {
    // Gives the row a language, so the cancelled event's payload shows it.
    sql("UPDATE files SET transcription_language='en' WHERE id=1");
    // Status before and after a cancel: only 'pending' and 'processing' become 'cancelled'; every
    // other status stays as it was.
    for (const auto& [before, after] : std::initializer_list<std::pair<const char*, const char*>>{
             {"pending", "cancelled"}, {"processing", "cancelled"}, {"ready", "ready"}, {"error", "error"},
             {"none", "none"}, {"cancelled", "cancelled"}}) {
        sql(fmt::format("UPDATE files SET transcription_status='{}' WHERE id=1", before));
        EXPECT_EQ(call("cancel_transcription", {{"fileId", 1}}).json, "null") << before;
        EXPECT_EQ(column_of(1, "transcription_status"), after) << before;
    }
    // An unknown file still gets null and adds no event.
    EXPECT_EQ(call("cancel_transcription", {{"fileId", 42}}).json, "null");
    // Exactly two answers, for the pending and processing rows; segment_count is 0 because no run
    // produced segments.
    const test::Emitted answer{"transcription-cancelled", R"({"file_id":1,"language":"en","segment_count":0})"};
    EXPECT_EQ(events->events(), (std::vector<test::Emitted>{answer, answer})) << "one for each stop that changed a row";
}

// A run under way answers the stop with its own end, which alone reaches the page.
TEST_F(TranscriptionCommands, CancellingARunLeavesItsAnswerToTheRun) {
    // running opens once the recogniser is entered; cancelled holds the run until the cancel
    // command has returned, so the stop reaches a run that is truly under way.
    std::latch running(1);
    std::latch cancelled(1);
    auto answers = [&] {
        const auto all = events->events();
        return std::ranges::count_if(all, [](const test::Emitted& e) { return e.event == "transcription-cancelled"; });
    };
    // -1 means the recogniser never reached its count; it overwrites this with the number of
    // cancelled events seen just before the run returns.
    std::ptrdiff_t answered_before_the_run_ended = -1;
    // A second app on the same recorder, whose recogniser waits for the stop instead of returning
    // at once.
    test::TestApp running_app{events, [&](ai::WhisperModel&, const std::filesystem::path&, const std::filesystem::path&,
                                  const std::optional<std::vector<ai::TimeSpan>>&, std::string_view,
                                  const ai::IsCancelled& is_cancelled,
                                  const ai::OnProgress&) -> std::expected<ai::WhisperTranscript, std::string> {
        running.count_down();
        cancelled.wait();
        // The stop check reads the database at most every quarter of a second.
        while (!is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Counted before the run ends: the cancel command must not have answered by itself, so
        // this should be 0.
        answered_before_the_run_ended = answers();
        return ai::WhisperTranscript{{}, "he"};
    }};
    // This app's file 1 is inserted here, before any request for it.
    running_app.sql("INSERT INTO files (id, file_path, file_name, file_hash, duration_sec, format, indexing_status) "
            "VALUES (1, '/audio/1.wav', '1.wav', 'h1', 60.0, 'wav', 'ready')");
    EXPECT_EQ(running_app.settle("transcribe_file", json{{"fileId", 1}, {"language", "he"}}).json, "null");
    running.wait();
    EXPECT_EQ(running_app.settle("cancel_transcription", json{{"fileId", 1}}).json, "null");
    cancelled.count_down();
    ASSERT_TRUE(events->wait_for("transcription-cancelled", 1));
    running_app.state->transcription.reset();  // waits for the worker, whose run has ended
    EXPECT_EQ(answered_before_the_run_ended, 0);
    // After the run's own answer, exactly one cancelled event exists.
    EXPECT_EQ(answers(), 1);
}

TEST_F(TranscriptionCommands, GetTranscriptionListsSegmentsByStartTime) {
    // Rows go in out of order, segment 1 at 30 s before segment 0 at 2 s, plus a row of file 2.
    // The answer holds only file 1's rows sorted by start time, and an unknown file gives an empty
    // list, not an error.
    sql("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES "
        "(1, 1, 30.0, 31.0, 'second'), (1, 0, 2.0, 3.5, 'first'), (2, 0, 0.0, 1.0, 'other file')");
    EXPECT_EQ(call("get_transcription", {{"fileId", 1}}).json,
              R"([{"segment_index":0,"start_sec":2.0,"end_sec":3.5,"text":"first"},)"
              R"({"segment_index":1,"start_sec":30.0,"end_sec":31.0,"text":"second"}])");
    EXPECT_EQ(call("get_transcription", {{"fileId", 42}}).json, "[]");
}

}  // namespace
}  // namespace sorvane::app
