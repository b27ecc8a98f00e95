// The transcription worker: real runs through whisper.cpp on the stand-in model (fetched from a
// loopback model host, as a first run fetches the real one), and a stand-in recogniser for what
// only the worker decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include <fmt/format.h>

#include "ai/transcription_progress.h"
#include "ai/whisper_log.h"
#include "audio/audio_path.h"
#include "core/transcription_worker.h"
#include "indexing_fixture.h"
#include "log/log_buffer.h"
#include "ai/whisper_stand_ins.h"
#include "support/captured_log.h"
#include "support/loopback_http_server.h"
#include "support/model_host_override.h"

namespace sorvane::core {
namespace {

namespace fs = std::filesystem;
using test::Emitted;

// Reads the whole file as raw bytes. Binary mode keeps every byte, and a file that cannot be
// opened gives an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The 32-bit value widened to 64 bits, in its shortest form; a whole number keeps ".0".
std::string progress(std::int64_t file_id, float value) {
    std::string number = fmt::format("{}", static_cast<double>(value));
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
    return fmt::format("{{\"file_id\":{},\"progress\":{}}}", file_id, number);
}

// Payloads are compared as whole strings, so this must match the worker's text byte for byte, key
// order included.
std::string result(std::int64_t file_id, std::size_t count, std::string_view language) {
    return fmt::format("{{\"file_id\":{},\"language\":\"{}\",\"segment_count\":{}}}", file_id, language, count);
}

// One transcriptions row. The defaulted == lets whole vectors of rows go to EXPECT_EQ, and PrintTo
// below makes a mismatch readable in the failure output.
struct StoredSegment {
    std::int64_t index;
    double start;
    double end;
    std::string text;
    bool operator==(const StoredSegment&) const = default;
};

// gtest finds this overload through argument-dependent lookup, because it sits in the same
// namespace as the struct.
void PrintTo(const StoredSegment& s, std::ostream* out) { *out << s.index << " " << s.start << "-" << s.end << " " << s.text; }

class TranscriptionWorkerTest : public test::IndexingDatabase {
protected:
    // The log is captured, and whisper.cpp's own messages are sent into it, before any test starts
    // a worker. logged() can then count lines by their text.
    void SetUp() override {
        IndexingDatabase::SetUp();
        test::captured_log();
        ai::forward_whisper_log();
    }

    // An indexed file of `seconds`, with the given speech segments.
    std::int64_t add_indexed(double seconds, std::vector<ai::TimeSpan> speech = {}) {
        // The counter keeps two files of the same length from sharing a path.
        const auto path = folder.path() / fmt::format("{}-{}.wav", seconds, ++files_);
        // The count passed is seconds times 16,000; 150 s gives 2,400,000.
        test::write_wav(path, static_cast<std::uint32_t>(seconds * 16'000));
        const std::int64_t id = add_file(path);
        // Sets the state the worker expects of a job: indexing done, transcription pending,
        // duration known.
        execute(fmt::format("UPDATE files SET indexing_status='ready', transcription_status='pending', duration_sec={} "
                            "WHERE id={}",
                            seconds, id));
        // Each span becomes a speech segment row, all at confidence 0.9. With no spans the file
        // has none, and the worker then transcribes the whole file.
        for (const auto& span : speech)
            execute(fmt::format("INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES ({}, {}, {}, 0.9)",
                                id, span.start_sec, span.end_sec));
        return id;
    }

    std::string path_of(std::int64_t id) { return query<std::string>(fmt::format("SELECT file_path FROM files WHERE id={}", id)); }
    std::string status_of(std::int64_t id) {
        return query<std::string>(fmt::format("SELECT transcription_status FROM files WHERE id={}", id));
    }

    // Reads through a pooled connection, in insertion order, which is the order the worker wrote
    // the segments.
    std::vector<StoredSegment> stored(std::int64_t id) {
        auto connection = pool->get();
        auto statement = (*connection)->prepare(
            "SELECT segment_index, start_sec, end_sec, text FROM transcriptions WHERE file_id=?1 ORDER BY id");
        EXPECT_TRUE(statement->bind(1, id));
        std::vector<StoredSegment> rows;
        while (*statement->step())
            rows.push_back({*statement->column<std::int64_t>(0), *statement->column<double>(1),
                            *statement->column<double>(2), *statement->column<std::string>(3)});
        return rows;
    }

    // Keeps the events whose payload is the bare id or holds its "file_id" key. Model download
    // progress is always left out, so the expected lists need not count download steps.
    std::vector<Emitted> events_of(std::int64_t id) {
        std::vector<Emitted> mine;
        for (const auto& event : app->events()) {
            if (event.event == "model-download-progress") continue;
            const bool is_mine = event.payload == std::to_string(id) ||
                                 event.payload.find(fmt::format("\"file_id\":{}", id)) != std::string::npos;
            if (is_mine) mine.push_back(event);
        }
        return mine;
    }

    // A models folder whose Whisper file passes the size test without being read.
    void sparse_model() {
        fs::create_directories(folder.path() / "models");
        const auto model = folder.path() / "models" / ai::whisper_model_file_name;
        std::ofstream(model).put('x');
        // Extending the one-byte file to exactly the minimum size makes the worker take the model
        // as present, so no download starts. The recogniser passed in never reads the file.
        fs::resize_file(model, ai::whisper_min_bytes);
    }

    // A new worker is built before the old one is destroyed by the assignment. An empty Transcribe
    // is what the RealRuns tests use for whisper.cpp itself.
    void start(Transcribe transcribe = {}, TranscriptionWorkerTimings timings = {}) {
        worker = std::make_unique<TranscriptionWorker>(app, *pool, folder.path(), std::move(transcribe), timings);
    }

    // The path is read from the files row at call time. after_stop marks a request made after a
    // cancel of the same file.
    void enqueue(std::int64_t id, std::string language = "he", bool after_stop = false) {
        worker->enqueue(id, path_of(id), std::move(language), after_stop);
    }

    std::string language_of(std::int64_t id) {
        return query<std::string>(fmt::format("SELECT transcription_language FROM files WHERE id={}", id));
    }

    static bool logged(std::string_view text) { return logged_times(text) > 0; }

    // Counts the captured lines that contain the text. The log outlives each test, so callers
    // compare against a count taken before they act.
    static std::ptrdiff_t logged_times(std::string_view text) {
        auto lines = log::snapshot_log_lines(*test::captured_log());
        return std::ranges::count_if(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // For what only the log shows (the worker meeting a locked database, freeing its model):
    // polled, within a minute.
    static void wait_until_logged_times(std::string_view text, std::ptrdiff_t times) {
        // Polls every 20 ms for up to a minute. If the count is still short, the test fails with
        // the text it waited for.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (logged_times(text) < times && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(logged_times(text), times) << text;
    }

    std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
    std::unique_ptr<TranscriptionWorker> worker;
    int files_ = 0;
    // Read and written only on the worker's thread; the tests reset the worker before they read
    // what that thread recorded.
    int recogniser_calls_ = 0;  // only ever touched on the worker's thread
    // Set before the job is enqueued and read on the worker's thread, so the recogniser can tell
    // the file that is to be removed.
    std::string path_of_removed_;
};

// The real recogniser, its model served by a loopback host.
class RealRuns : public TranscriptionWorkerTest {
protected:
    // Read once per test. The loopback host below sends these bytes as the body of every request
    // it gets.
    std::string model_bytes = read_bytes(test::whisper_stand_in("says_shalom.bin"));
    test::LoopbackHttpServer host{[this](const test::RecordedRequest&) { return test::ScriptedReply{.body = model_bytes}; }};
    // For the fixture's lifetime, model downloads go to the loopback host.
    test::ModelHostOverride override_host{host.base_url()};
};

TEST_F(RealRuns, SpeechSegmentsAreTranscribedStoredAndAnnounced) {
    // The speech is 1.66 s plus 45 s, 46.66 s in all, which the log shows rounded as 47s of 150s.
    // The old row must be replaced.
    const auto id = add_indexed(150.0, {{12.34, 14.0}, {100.0, 145.0}});
    execute(fmt::format("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) "
                        "VALUES ({}, 0, 1.0, 2.0, 'old words')", id));
    start();
    enqueue(id);
    ASSERT_TRUE(app->wait_for("transcription-done", 1));

    // 0.05 comes before any chunk, each of the three chunks reports its own share, and 1.0 follows
    // the last chunk.
    EXPECT_EQ(events_of(id), (std::vector<Emitted>{
                                 {"transcription-started", std::to_string(id)},
                                 {"transcription-progress", progress(id, 0.05f)},
                                 {"transcription-progress", progress(id, ai::chunk_progress(1, 3))},
                                 {"transcription-progress", progress(id, ai::chunk_progress(2, 3))},
                                 {"transcription-progress", progress(id, ai::chunk_progress(3, 3))},
                                 {"transcription-progress", progress(id, 1.0f)},
                                 {"transcription-done", result(id, 3, "he")},
                             }));
    EXPECT_EQ(events_of(id)[1].payload, fmt::format("{{\"file_id\":{},\"progress\":0.05000000074505806}}", id));
    // The 45 s span is cut at 30 s into 100–130 and 130–145. Two spans therefore give three
    // chunks, and each chunk gives one row, numbered from 0.
    EXPECT_EQ(stored(id), (std::vector<StoredSegment>{{0, 12.34, 14.0, "שלום עולם"},
                                                      {1, 100.0, 130.0, "שלום עולם"},
                                                      {2, 130.0, 145.0, "שלום עולם"}}));
    EXPECT_EQ(status_of(id), "ready");
    // The full-text index follows.
    EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM transcriptions_fts WHERE transcriptions_fts MATCH 'עולם'"), 3);
    EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM transcriptions_fts WHERE transcriptions_fts MATCH 'old'"), 0);
    // The model came through the download, with its progress events.
    EXPECT_EQ(app->events().front().event, "transcription-started");
    // transcription-started comes first and download progress follows, so the model is fetched
    // inside the job, not when the worker is built.
    EXPECT_EQ(app->events()[1].event, "model-download-progress");
    EXPECT_TRUE(logged(fmt::format("Transcribing 2 segments (47s speech out of 150s total) for file {}", id)));
    EXPECT_TRUE(logged(fmt::format("[INFO] sorvane_lib::core::transcription_worker: Transcription completed: 3 segments, lang=he")));
}

TEST_F(RealRuns, AFileWithoutSpeechSegmentsIsTranscribedWholeInItsLanguage) {
    const auto id = add_indexed(40.0);
    start();
    enqueue(id, "auto");
    ASSERT_TRUE(app->wait_for("transcription-done", 1));
    // The 40 s file is cut into 30 s and 10 s chunks. The done payload reports en, the language
    // that was detected.
    EXPECT_EQ(events_of(id).back(), (Emitted{"transcription-done", result(id, 2, "en")}));
    EXPECT_EQ(stored(id), (std::vector<StoredSegment>{{0, 0.0, 30.0, "שלום עולם"}, {1, 30.0, 40.0, "שלום עולם"}}));
    // The stored language is the one asked for, not the one detected.
    EXPECT_EQ(language_of(id), "auto");
    EXPECT_TRUE(logged(fmt::format("Transcribing full file {} (no speech segments available)", id)));
}

TEST_F(RealRuns, CancellingDuringAChunkKeepsTheChunksDone) {
    const auto id = add_indexed(120.0);
    // Cancelled as chunk 2 of 4 ends: seen before chunk 3.
    app->hook = [&](const Emitted& e) {
        if (e.payload == progress(id, ai::chunk_progress(2, 4)))
            execute(fmt::format("UPDATE files SET transcription_status='cancelled' WHERE id={}", id));
    };
    start();
    enqueue(id);
    ASSERT_TRUE(app->wait_for("transcription-cancelled", 1));
    // The cancel is seen after two of the four 30 s chunks, so two segments are stored and
    // reported, and the status stays cancelled.
    EXPECT_EQ(events_of(id).back(), (Emitted{"transcription-cancelled", result(id, 2, "he")}));
    EXPECT_EQ(stored(id).size(), 2u);
    EXPECT_EQ(status_of(id), "cancelled");
    EXPECT_TRUE(logged("Transcription cancelled (partial): 2 segments, lang=he"));
}

TEST_F(RealRuns, CancellingBeforeTheFirstChunkKeepsTheOldTranscript) {
    const auto id = add_indexed(40.0);
    execute(fmt::format("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) "
                        "VALUES ({}, 0, 1.0, 2.0, 'old words')", id));
    // The cancel comes at the first progress, 0.05, before any chunk finishes. The result counts 0
    // segments and the old row is not deleted.
    app->hook = [&](const Emitted& e) {
        if (e.payload == progress(id, 0.05f))
            execute(fmt::format("UPDATE files SET transcription_status='cancelled' WHERE id={}", id));
    };
    start();
    enqueue(id);
    ASSERT_TRUE(app->wait_for("transcription-cancelled", 1));
    EXPECT_EQ(events_of(id).back(), (Emitted{"transcription-cancelled", result(id, 0, "he")}));
    EXPECT_EQ(stored(id), (std::vector<StoredSegment>{{0, 1.0, 2.0, "old words"}}));
    EXPECT_EQ(status_of(id), "cancelled");
}

TEST_F(RealRuns, DestroyingTheWorkerStopsTheRunAndStoresNothing) {
    const auto id = add_indexed(120.0);
    std::latch first_chunk_done(1);
    // The latch lets the test destroy the worker while the second chunk runs, after one chunk's
    // progress has been sent.
    app->hook = [&](const Emitted& e) {
        if (e.payload == progress(id, ai::chunk_progress(1, 4))) first_chunk_done.count_down();
    };
    start();
    enqueue(id);
    first_chunk_done.wait();
    worker.reset();  // returns once the worker has stopped
    for (const auto& e : events_of(id)) EXPECT_NE(e.event, "transcription-done");
    EXPECT_TRUE(stored(id).empty());
    EXPECT_EQ(status_of(id), "processing");  // for the next start's recovery
}

// Counts loads and keeps by the log lines. A first worker handles two queued files, then a second
// worker with a short idle time frees the model between files.
TEST_F(RealRuns, TheModelStaysLoadedWhileFilesWaitAndIsFreedWhenNoneDo) {
    // The model lines name this test's own folder.
    const std::string model = audio::debug_quoted(folder.path() / "models" / ai::whisper_model_file_name);
    const auto loads = [&] { return logged_times("transcribe(): loading whisper.cpp model from " + model); };
    const auto kept = [&] { return logged_times("transcribe(): whisper.cpp model kept loaded from " + model); };
    const auto frees_before = logged_times("Whisper model freed: no transcription waiting");
    const auto first = add_indexed(5.0);
    const auto second = add_indexed(5.0);
    const auto third = add_indexed(5.0);
    // Queued together: the second finds the model the first loaded (a minute of idling is far
    // longer than a run of this stand-in).
    start();
    enqueue(first);
    enqueue(second);
    ASSERT_TRUE(app->wait_for("transcription-done", 2));
    // The second job found the model already loaded: one load and one keep, and nothing freed.
    EXPECT_EQ(loads(), 1);
    EXPECT_EQ(kept(), 1);
    EXPECT_EQ(logged_times("Whisper model freed: no transcription waiting"), frees_before);

    // With a short idle time it is freed once the queue stays empty, and the next file loads it
    // again.
    start({}, TranscriptionWorkerTimings{.model_idle = std::chrono::milliseconds(50)});
    // first ended ready, so it is put back to pending, as a new request would leave it.
    execute(fmt::format("UPDATE files SET transcription_status='pending' WHERE id={}", first));
    enqueue(first);
    ASSERT_TRUE(app->wait_for("transcription-done", 3));
    wait_until_logged_times("Whisper model freed: no transcription waiting", frees_before + 1);
    enqueue(third);
    ASSERT_TRUE(app->wait_for("transcription-done", 4));
    // Three loads in all: one by the first worker, and two by the second, before and after the
    // idle free.
    EXPECT_EQ(loads(), 3);
}

TEST_F(RealRuns, AModelThatCannotBeFetchedFailsTheJob) {
    // This override is made after the fixture's, and it is the one in force for this test's
    // download.
    test::LoopbackHttpServer missing{[](const test::RecordedRequest&) { return test::ScriptedReply{.status = 404}; }};
    test::ModelHostOverride nowhere{missing.base_url()};
    const auto id = add_indexed(5.0);
    start();
    enqueue(id);
    ASSERT_TRUE(app->wait_for("transcription-error", 1));
    const auto events = events_of(id);
    // Exactly two events: the job is announced as started, and the failed download ends it with no
    // progress.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "transcription-started");
    EXPECT_TRUE(events[1].payload.starts_with("{\"error\":\"HTTP 404 Not Found downloading ")) << events[1].payload;
    EXPECT_EQ(status_of(id), "error");
    // The debug log carries the cause too.
    EXPECT_TRUE(logged(fmt::format("[ERROR] sorvane_lib::core::transcription_worker: Transcription failed for file {}: "
                                   "HTTP 404 Not Found downloading ", id)));
}

// A recogniser that gives two segments per call, records what it was asked, and can be told to
// fail or throw. Like the real one it asks whether to stop after `before`: a yes gives what the
// chunks before gave, `part`.
struct FakeRecogniser {
    // Runs once per call, before the result is chosen. The tests use it to cancel, to enqueue
    // again, or to block the worker's thread.
    std::function<void()> before{};
    std::optional<std::string> error{};
    std::vector<ai::WhisperSegment> part{};
    // Shared, so that every copy the worker holds records into the list the test reads.
    std::shared_ptr<std::vector<std::string>> languages = std::make_shared<std::vector<std::string>>();

    std::expected<ai::WhisperTranscript, std::string> operator()(ai::WhisperModel&, const fs::path&, const fs::path&,
                                                                 const std::optional<std::vector<ai::TimeSpan>>&,
                                                                 std::string_view language,
                                                                 const ai::IsCancelled& is_cancelled,
                                                                 const ai::OnProgress&) const {
        // Recorded first, so calls that then fail or are cancelled still show which language was
        // asked.
        languages->emplace_back(language);
        if (before) before();
        if (error) return std::unexpected(*error);
        // Cancellation is checked only after before() has run, so a before() that cancels makes
        // the call return part.
        if (is_cancelled()) return ai::WhisperTranscript{part, std::string(language)};
        return ai::WhisperTranscript{{{"one", 0, 0.0, 1.0}, {"two", 1, 1.0, 2.0}}, std::string(language)};
    }
};

TEST_F(TranscriptionWorkerTest, OnlyAJobCancelledWhileItWaitedIsSkipped) {
    sparse_model();
    FakeRecogniser recogniser;
    start(recogniser);
    const auto cancelled = add_indexed(5.0);
    const auto finished = add_indexed(5.0);
    const auto waiting = add_indexed(5.0);
    // Only a job whose file is cancelled is skipped. The ready file is queued as well, to show
    // that a finished status does not stop its job.
    execute(fmt::format("UPDATE files SET transcription_status='cancelled' WHERE id={}", cancelled));
    // What transcribe_segment leaves on a file that is done: its job runs all the same.
    execute(fmt::format("UPDATE files SET transcription_status='ready', transcription_language='en' WHERE id={}", finished));
    enqueue(cancelled);
    enqueue(finished);
    enqueue(waiting, "de");
    ASSERT_TRUE(app->wait_for("transcription-done", 2));
    EXPECT_TRUE(events_of(cancelled).empty());
    // The cancelled file's job never reaches the recogniser; only the other two jobs' languages
    // are recorded, in queue order.
    EXPECT_EQ(*recogniser.languages, (std::vector<std::string>{"he", "de"}));
    EXPECT_EQ(status_of(cancelled), "cancelled");
    EXPECT_EQ(status_of(finished), "ready");
    // The row's language is the transcript's.
    EXPECT_EQ(query<std::string>(fmt::format("SELECT transcription_language FROM files WHERE id={}", finished)), "he");
    EXPECT_TRUE(logged(fmt::format("Transcription job for file {} skipped", cancelled)));
}

TEST_F(TranscriptionWorkerTest, ACancelFollowedByANewRequestStopsTheRunAndOnlyTheNewOneIsHeard) {
    sparse_model();
    const auto id = add_indexed(5.0);
    FakeRecogniser recogniser{.before = [&] {
        // Acts only on the first call; the second call is the re-run in English.
        if (recogniser_calls_++ > 0) return;
        // What cancel_transcription and then transcribe_file in English do, while the run goes on.
        execute(fmt::format("UPDATE files SET transcription_status='cancelled' WHERE id={}", id));
        execute(fmt::format("UPDATE files SET transcription_status='pending', transcription_language='en' WHERE id={}", id));
        enqueue(id, "en", true);
    }};
    start(recogniser);
    enqueue(id);
    ASSERT_TRUE(app->wait_for("transcription-done", 1));
    // Resetting stops the worker's thread before the test reads what that thread recorded.
    worker.reset();
    EXPECT_EQ(*recogniser.languages, (std::vector<std::string>{"he", "en"}));
    const auto events = events_of(id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Emitted{"transcription-done", result(id, 2, "en")}));
    EXPECT_EQ(std::ranges::count_if(events, [](const Emitted& e) { return e.event == "transcription-done"; }), 1);
    // The stopped run is dropped silently: the new request wins, and no cancelled event is sent.
    for (const auto& e : events) EXPECT_NE(e.event, "transcription-cancelled");
    EXPECT_EQ(status_of(id), "ready");
    EXPECT_TRUE(logged(fmt::format("Transcription of file {} dropped: it was asked for again", id)));
}

TEST_F(TranscriptionWorkerTest, AStoppedRunKeepsAWholeOldTranscriptAndAFirstRunItsPart) {
    sparse_model();
    struct Case {
        bool had_transcript;
        std::vector<StoredSegment> kept;
        std::string language;
    };
    // In the first case an old transcript exists; in the second this is the file's first run, and
    // the stop keeps the part made so far.
    for (const auto& [had_transcript, kept, language] : std::initializer_list<Case>{
             {true, {{0, 1.0, 2.0, "old words"}, {1, 200.0, 201.0, "old end"}}, "he"},
             {false, {{0, 0.0, 1.0, "part"}}, "en"}}) {
        const auto id = add_indexed(5.0);
        if (had_transcript)
            execute(fmt::format("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text, language) "
                                "VALUES ({0}, 0, 1.0, 2.0, 'old words', 'he'), ({0}, 1, 200.0, 201.0, 'old end', 'he')",
                                id));
        // Asked for in English, as transcribe_file leaves it, then stopped halfway.
        execute(fmt::format("UPDATE files SET transcription_language='en' WHERE id={}", id));
        // id is captured by value, so each iteration's callback cancels its own file.
        start(FakeRecogniser{
            .before = [&, id] { execute(fmt::format("UPDATE files SET transcription_status='cancelled' WHERE id={}", id)); },
            .part = {{"part", 0, 0.0, 1.0}}});
        enqueue(id, "en");
        // app keeps its events across both iterations, so the second case waits for the second
        // cancelled event.
        ASSERT_TRUE(app->wait_for("transcription-cancelled", had_transcript ? 1 : 2));
        worker.reset();
        EXPECT_EQ(stored(id), kept) << had_transcript;
        // With an old transcript the row's language returns to that transcript's he, even though
        // en was asked. A first run keeps en.
        EXPECT_EQ(language_of(id), language) << had_transcript;
        EXPECT_EQ(status_of(id), "cancelled");
        // Both cases report one segment, the part's size, even when the old transcript is what
        // stays stored.
        EXPECT_EQ(events_of(id).back(), (Emitted{"transcription-cancelled", result(id, 1, "en")}));
    }
}

TEST_F(TranscriptionWorkerTest, ARequestDuringARunWaitsForItAndTheSameLanguageIsAskedAlready) {
    sparse_model();
    const auto id = add_indexed(5.0);
    std::vector<bool> asked;  // during the first run: en, de, then de after the request
    FakeRecogniser recogniser{.before = [&] {
        if (recogniser_calls_++ > 0) {
            // The run before was stored, and the file waits for this one in its language.
            EXPECT_EQ(stored(id).size(), 2u);
            EXPECT_EQ(language_of(id), "de");
            return;
        }
        // During the English run, en counts as asked and de does not. After the German request is
        // enqueued, de counts as asked, giving true, false, true.
        asked = {worker->is_asked(id, "en"), worker->is_asked(id, "de")};
        // What transcribe_file in German does while the English run goes on.
        execute(fmt::format("UPDATE files SET transcription_status='pending', transcription_language='de' WHERE id={}", id));
        enqueue(id, "de");
        asked.push_back(worker->is_asked(id, "de"));
    }};
    start(recogniser);
    enqueue(id, "en");
    ASSERT_TRUE(app->wait_for("transcription-done", 2));
    worker.reset();
    EXPECT_EQ(asked, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(*recogniser.languages, (std::vector<std::string>{"en", "de"}));
    const auto events = events_of(id);
    EXPECT_EQ(std::ranges::count_if(events, [](const Emitted& e) { return e.event == "transcription-started"; }), 2);
    EXPECT_EQ(events.back(), (Emitted{"transcription-done", result(id, 2, "de")}));
    EXPECT_EQ(status_of(id), "ready");
    EXPECT_EQ(language_of(id), "de");
    // Only German rows remain: the second run's result replaced the first's.
    EXPECT_EQ(query<std::string>(fmt::format("SELECT DISTINCT language FROM transcriptions WHERE file_id={}", id)), "de");
}

TEST_F(TranscriptionWorkerTest, AJobAskedForAgainWhileItWaitsRunsOnceInTheLatestLanguage) {
    sparse_model();
    const auto id = add_indexed(5.0);
    std::latch running(1);
    std::latch release(1);
    const auto blocker = add_indexed(5.0);
    start(FakeRecogniser{.before = [&] {
        // Only the first call blocks. The test holds it until both requests for id are waiting
        // behind it.
        if (recogniser_calls_++ > 0) return;
        running.count_down();
        release.wait();
    }});
    enqueue(blocker);
    running.wait();
    enqueue(id, "he");
    enqueue(id, "de");
    release.count_down();
    ASSERT_TRUE(app->wait_for("transcription-done", 2));
    // The two requests for id gave one run, in de, the later language; the earlier waiting job is
    // skipped.
    EXPECT_EQ(events_of(id).back(), (Emitted{"transcription-done", result(id, 2, "de")}));
    EXPECT_TRUE(logged(fmt::format("Transcription job for file {} skipped: it was asked for again", id)));
}

TEST_F(TranscriptionWorkerTest, AFileRemovedDuringItsRunIsDroppedQuietly) {
    sparse_model();
    const auto removed = add_indexed(5.0);
    const auto next = add_indexed(5.0);
    auto asked_after_removal = std::make_shared<std::optional<bool>>();
    start([&, asked_after_removal](ai::WhisperModel& model, const fs::path& models, const fs::path& audio,
                                   const std::optional<std::vector<ai::TimeSpan>>& speech, std::string_view language,
                                   const ai::IsCancelled& is_cancelled, const ai::OnProgress& on_progress)
              -> std::expected<ai::WhisperTranscript, std::string> {
        // Deleting the file's row during its own run makes is_cancelled report true. The run still
        // returns a transcript, which the worker must not store.
        if (audio.string() == path_of_removed_) {
            execute(fmt::format("DELETE FROM files WHERE id={}", removed));
            *asked_after_removal = is_cancelled();
            // A run that ends all the same, as one whose last chunk was under way.
            return ai::WhisperTranscript{{{"one", 0, 0.0, 1.0}}, "he"};
        }
        // The next file goes through the default recogniser's two-segment answer.
        return FakeRecogniser{}(model, models, audio, speech, language, is_cancelled, on_progress);
    });
    path_of_removed_ = path_of(removed);
    enqueue(removed);
    enqueue(next);
    ASSERT_TRUE(app->wait_for("transcription-done", 1));
    EXPECT_EQ(*asked_after_removal, std::optional<bool>(true));
    const auto events = events_of(removed);
    // Only the start is announced: no done, error or cancelled event follows for the removed file.
    ASSERT_EQ(events.size(), 1u);  // started, and nothing after it
    EXPECT_EQ(events[0].event, "transcription-started");
    EXPECT_EQ(query<std::int64_t>(fmt::format("SELECT COUNT(*) FROM transcriptions WHERE file_id={}", removed)), 0);
    EXPECT_TRUE(logged(fmt::format("Transcription of file {} dropped: the file was removed", removed)));
    EXPECT_EQ(status_of(next), "ready");
}

// After a restart a transcription may wait for its file's indexing; once that has ended the job
// is sent, in the stored language, unless the file was asked for in this run (its job is on
// its way: a second would start it over).
TEST_F(TranscriptionWorkerTest, AWaitingTranscriptionIsSentUnlessTheFileWasAskedForInThisRun) {
    sparse_model();
    const auto asked = add_indexed(5.0);
    const auto left = add_indexed(5.0);
    const auto idle = add_indexed(5.0);
    // left looks like a job cut off by an ended program: processing, in en. idle was never asked
    // for transcription.
    execute(fmt::format("UPDATE files SET transcription_status='processing', transcription_language='en' WHERE id={}", left));
    execute(fmt::format("UPDATE files SET transcription_status='none' WHERE id={}", idle));
    std::latch running(1);
    std::latch release(1);
    FakeRecogniser recogniser{.before = [&] {
        if (recogniser_calls_++ > 0) return;
        running.count_down();
        release.wait();
    }};
    start(recogniser);
    enqueue(asked, "de");
    running.wait();  // asked's run is under way, its file 'processing'
    // asked was requested in this run and is skipped. left is sent in its stored en. idle is not
    // sent, because its status is none.
    for (const auto id : {asked, left, idle}) send_waiting_transcription(*pool, *worker, id);
    release.count_down();
    ASSERT_TRUE(app->wait_for("transcription-done", 2));
    worker.reset();
    // Only two runs happen: asked in de, then left in en.
    EXPECT_EQ(*recogniser.languages, (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(status_of(asked), "ready");
    EXPECT_EQ(status_of(left), "ready");
    EXPECT_EQ(status_of(idle), "none");
}

TEST_F(TranscriptionWorkerTest, AStoredLanguageNameRunsInItsCodeAndAnythingElseFailsWithItsWholeText) {
    // The start-up recovery hands on whatever an older version stored.
    sparse_model();
    const auto id = add_indexed(5.0);
    FakeRecogniser recogniser;
    start(recogniser);
    // The row holds the name hebrew; the job runs with the code he, and he is then stored.
    execute(fmt::format("UPDATE files SET transcription_language='hebrew' WHERE id={}", id));
    enqueue(id, "hebrew");
    ASSERT_TRUE(app->wait_for("transcription-done", 1));
    EXPECT_EQ(language_of(id), "he");
    // The second string holds an embedded NUL, which the four-character length keeps. It appears
    // in the error text as \x00, and that backslash is escaped again in the JSON.
    for (const std::string& language : {std::string("klingon"), std::string("xx\0y", 4)}) {
        execute(fmt::format("UPDATE files SET transcription_status='pending' WHERE id={}", id));
        enqueue(id, language);
        ASSERT_TRUE(app->wait_for("transcription-error", language == "klingon" ? 1 : 2));
        EXPECT_EQ(status_of(id), "error");
    }
    // Neither unknown language reached the recogniser.
    EXPECT_EQ(*recogniser.languages, std::vector<std::string>{"he"});
    const auto events = events_of(id);
    // The first run gave two events, and each failing job gives a start and an error. The klingon
    // error is therefore at index 3 and the other at index 5.
    EXPECT_EQ(events[3], (Emitted{"transcription-error",
                                  fmt::format("{{\"error\":\"Unknown language code \\\"klingon\\\"\",\"file_id\":{}}}", id)}));
    EXPECT_EQ(events[5], (Emitted{"transcription-error",
                                  fmt::format("{{\"error\":\"Unknown language code \\\"xx\\\\x00y\\\"\",\"file_id\":{}}}", id)}));
}

// Another connection holds the database's write lock from the end of the run on, as a vacuum
// or a factory reset would, until the test lets go.
class HeldDatabase : public TranscriptionWorkerTest {
protected:
    void hold_from_the_run_on() {
        // The recogniser's hook starts a thread that takes the write lock, and it waits until the
        // lock is held. The run's result then meets a locked database when the worker tries to
        // store it.
        start(FakeRecogniser{.before = [this] {
            holder_ = std::jthread([this] {
                auto connection = pool->get();
                ASSERT_TRUE(connection);
                ASSERT_TRUE((*connection)->execute_batch("BEGIN IMMEDIATE"));
                held_.count_down();
                release_.wait();
                ASSERT_TRUE((*connection)->execute_batch("COMMIT"));
            });
            held_.wait();
        }});
    }

    void let_go() {
        // exchange makes a second call do nothing, so the latch is never counted down below zero.
        if (!released_.exchange(true)) release_.count_down();
    }

    // The holder is released and joined before the worker is destroyed, so no connection is still
    // held while the fixture's database is torn down.
    void TearDown() override {
        let_go();
        if (holder_.joinable()) holder_.join();
        worker.reset();
        TranscriptionWorkerTest::TearDown();
    }

    std::latch held_{1};
    std::latch release_{1};
    std::atomic<bool> released_{false};
    std::jthread holder_;
};

TEST_F(HeldDatabase, TheFinishedTranscriptWaitsAsLongAsTheDatabaseIsHeld) {
    sparse_model();
    const auto id = add_indexed(5.0);
    // The log outlives the test's database, whose file ids start again at 1: count the lines.
    const std::string waits = fmt::format("The transcript of file {} waits for the database: database is locked", id);
    const auto before = logged_times(waits);
    hold_from_the_run_on();
    enqueue(id);
    wait_until_logged_times(waits, before + 1);
    // Held through many attempts: no time limit gives up on the result.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // While the lock is held the file stays processing, and no error is recorded.
    EXPECT_EQ(status_of(id), "processing");
    let_go();
    ASSERT_TRUE(app->wait_for("transcription-done", 1));
    EXPECT_EQ(status_of(id), "ready");
    EXPECT_EQ(stored(id).size(), 2u);
    for (const auto& e : events_of(id)) EXPECT_NE(e.event, "transcription-error");
}

TEST_F(HeldDatabase, AProgramEndingWhileTheDatabaseIsHeldLeavesTheFileToTheNextStart) {
    sparse_model();
    const auto id = add_indexed(5.0);
    execute(fmt::format("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) "
                        "VALUES ({}, 0, 1.0, 2.0, 'old words')", id));
    const std::string waits = fmt::format("The transcript of file {} waits for the database: database is locked", id);
    const auto before = logged_times(waits);
    hold_from_the_run_on();
    enqueue(id);
    wait_until_logged_times(waits, before + 1);
    worker.reset();  // the stop is honoured while the database is still held
    let_go();
    // Joining lets the holder commit before the file's state is read.
    holder_.join();
    for (const auto& e : events_of(id)) EXPECT_NE(e.event, "transcription-error");
    EXPECT_EQ(status_of(id), "processing");  // the next start's recovery sends it again
    // Nothing was stored and the status is left processing, so the old transcript is untouched.
    EXPECT_EQ(stored(id), (std::vector<StoredSegment>{{0, 1.0, 2.0, "old words"}}));
}

TEST_F(TranscriptionWorkerTest, AFailedRunOrCrashMarksTheFileAndTheWorkerGoesOn) {
    sparse_model();
    const auto failing = add_indexed(5.0);
    const auto crashing = add_indexed(5.0);
    const auto fine = add_indexed(5.0);
    // Shared, so every copy of the lambda counts the same calls. The first call fails, the second
    // throws, and any later call gets two segments.
    auto calls = std::make_shared<int>(0);
    start([calls](auto&&... args) -> std::expected<ai::WhisperTranscript, std::string> {
        switch ((*calls)++) {
            case 0: return std::unexpected(std::string("Whisper inference failed: decoding failed (code -8)"));
            // The exception does not end the worker. Its message becomes the error payload and a
            // "panicked" log line, and the next job still runs.
            case 1: throw std::runtime_error("boom");
            default: return FakeRecogniser{}(args...);
        }
    });
    enqueue(failing);
    enqueue(crashing);
    enqueue(fine);
    ASSERT_TRUE(app->wait_for("transcription-done", 1));
    EXPECT_EQ(events_of(failing).back(),
              (Emitted{"transcription-error",
                       fmt::format("{{\"error\":\"Whisper inference failed: decoding failed (code -8)\",\"file_id\":{}}}", failing)}));
    EXPECT_EQ(events_of(crashing).back(),
              (Emitted{"transcription-error", fmt::format("{{\"error\":\"boom\",\"file_id\":{}}}", crashing)}));
    EXPECT_EQ(status_of(failing), "error");
    EXPECT_EQ(status_of(crashing), "error");
    EXPECT_EQ(status_of(fine), "ready");
    EXPECT_TRUE(logged(fmt::format("[ERROR] sorvane_lib::core::transcription_worker: Transcription failed for file {}: "
                                   "Whisper inference failed: decoding failed (code -8)", failing)));
    EXPECT_TRUE(logged(fmt::format("Transcription task panicked for file {}: boom", crashing)));
}

TEST_F(TranscriptionWorkerTest, ATranscriptThatCannotBeStoredWhollyIsNotStoredAtAll) {
    sparse_model();
    const auto id = add_indexed(5.0);
    execute(fmt::format("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) "
                        "VALUES ({}, 0, 1.0, 2.0, 'old words')", id));
    // The trigger refuses the row with segment_index 1. Of the two rows the recogniser gives, the
    // first insert passes and the second fails.
    execute("CREATE TRIGGER refuse_second BEFORE INSERT ON transcriptions WHEN NEW.segment_index = 1 "
            "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    start(FakeRecogniser{});
    enqueue(id);
    ASSERT_TRUE(app->wait_for("transcription-error", 1));
    EXPECT_EQ(events_of(id).back(),
              (Emitted{"transcription-error",
                       fmt::format("{{\"error\":\"Cannot store the transcript: disk full\",\"file_id\":{}}}", id)}));
    for (const auto& e : events_of(id)) EXPECT_NE(e.event, "transcription-done");
    // The failed second insert also undoes the delete of the old row and the first insert, so only
    // the old transcript remains.
    EXPECT_EQ(stored(id), (std::vector<StoredSegment>{{0, 1.0, 2.0, "old words"}}));
    EXPECT_EQ(status_of(id), "error");
}

TEST_F(TranscriptionWorkerTest, AFullQueueDropsTheJobAndDestructionDropsTheWaitingOnes) {
    sparse_model();
    const auto id = add_indexed(5.0);
    std::latch running(1);
    std::latch release(1);
    start(FakeRecogniser{.before = [&] {
        running.count_down();
        release.wait();
    }});
    enqueue(id);
    running.wait();  // the first job is taken: 10,000 more fill the queue
    // While the first job is blocked in the hook, exactly the queue's capacity of jobs fills the
    // queue.
    for (std::size_t i = 0; i < transcription_queue_capacity; ++i) worker->enqueue(id, "x.wav", "he");
    // One job past the capacity is refused, and the refusal is only logged.
    worker->enqueue(987654, "x.wav", "he");
    EXPECT_TRUE(logged("[ERROR] sorvane_lib::core::transcription_worker: Transcription enqueue failed for file 987654: "
                       "queue full"));
    release.count_down();
    worker.reset();
    // The worker is destroyed right after the blocked job is released. The full queue would give
    // far more than 20 events, so its jobs were discarded without running.
    EXPECT_LE(app->events().size(), 20u);  // the waiting jobs were dropped, not run
}

}  // namespace
}  // namespace sorvane::core
