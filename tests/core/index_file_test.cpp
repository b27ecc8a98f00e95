#include "core/index_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ai/mel_spec.h"
#include "audio/hash.h"
#include "core/chunk_feed.h"
#include "core/file_content.h"
#include "indexing_fixture.h"

namespace sorvane::core {
namespace {

using test::Emitted;

// Each test gets the IndexingDatabase pool, a fresh RecordingApp, the rule model and a blocking
// pool for index_file.
class IndexFile : public test::IndexingDatabase {
protected:
    void index(std::int64_t file_id, const std::filesystem::path& path) {
        // Runs the whole job on the test thread, so every event and row is final when this
        // returns.
        index_file(IndexingJob{file_id, path.string()}, *pool, *app, *model, blocking);
    }

    std::vector<test::StoredEvent> stored_events(std::int64_t file_id) { return test::stored_events(*pool, file_id); }

    // The names and the progress values, in the order emitted.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& e : app->events()) names.push_back(e.event);
        return names;
    }
    // Besides collecting the fractions in order, checks that each progress payload names this
    // file.
    std::vector<double> progress_values(std::int64_t file_id) {
        std::vector<double> values;
        for (const auto& e : app->events()) {
            if (e.event != "indexing-progress") continue;
            auto payload = nlohmann::json::parse(e.payload);
            EXPECT_EQ(payload["file_id"], file_id);
            values.push_back(payload["progress"].get<double>());
        }
        return values;
    }

    std::string status(std::int64_t file_id) {
        return query<std::string>(fmt::format("SELECT indexing_status FROM files WHERE id = {}", file_id));
    }
    std::string stored_error(std::int64_t file_id) {
        return query<std::string>(fmt::format("SELECT indexing_error FROM files WHERE id = {}", file_id));
    }

    // ordered_json keeps "file_id" before "error", so the text equals the emitted payload byte for
    // byte.
    std::string error_payload(std::int64_t file_id, std::string_view error) {
        return nlohmann::ordered_json{{"file_id", file_id}, {"error", error}}.dump();
    }

    // A row as adding the file leaves it: its real hash, probe values and size, with a transcript
    // of that content.
    std::int64_t add_as_queued(const std::filesystem::path& path) {
        // Reads the real content so the row gets the hash, duration and size an unchanged file
        // would have. A transcript marked ready, with one 'old words' segment, lets tests see
        // whether it survives.
        auto content = core::read_file_content(path);
        EXPECT_TRUE(content) << content.error();
        const auto id = add_file(path);
        execute(fmt::format("UPDATE files SET file_hash = '{}', duration_sec = {}, file_size_bytes = {}, "
                            "transcription_status = 'ready' WHERE id = {}; INSERT INTO transcriptions (file_id, "
                            "segment_index, start_sec, end_sec, text) VALUES ({}, 0, 0.0, 1.0, 'old words')",
                            content->hash, content->probe.duration_sec, content->size_bytes, id, id));
        return id;
    }

    std::unique_ptr<test::RecordingApp> app = std::make_unique<test::RecordingApp>();
    std::shared_ptr<ai::YamnetModel> model = test::load_rule_model();
    util::BlockingPool blocking;
};

// What the rule stand-in finds in digital silence: one "Speech" event at 1.0 per patch.
std::vector<test::StoredEvent> silence_events(std::size_t samples) {
    // Worked example: 1,040,000 samples give k = 0..5 full chunks of chunk_samples and a 7th of
    // 80,000 samples starting at 60 s. A tail shorter than minimum_samples is not analysed, so it
    // adds no events.
    std::vector<test::StoredEvent> events;
    for (std::size_t k = 0; k * chunk_samples < samples; ++k) {
        std::size_t length = std::min(chunk_samples, samples - k * chunk_samples);
        if (length < minimum_samples) break;
        std::vector<float> chunk(length, 0.0f);
        // Patch count comes from the same mel front end the indexer uses, so a short tail gets
        // fewer patches than a full chunk.
        std::size_t patches = ai::log_mel_patches(chunk).size();
        for (std::size_t p = 0; p < patches; ++p) {
            // Chunk k starts at 10·k seconds; within it, patches start patch_hop_sec apart and
            // each event spans patch_duration_sec.
            double start = static_cast<double>(k) * 10.0 + ai::patch_hop_sec * static_cast<double>(p);
            events.push_back({start, start + ai::patch_duration_sec, "Speech",
                              static_cast<std::int64_t>(test::rule_silence_class), 1.0});
        }
    }
    return events;
}

TEST_F(IndexFile, SilenceEndsReadyWithItsEventsSpeechSegmentAndEventsInOrder) {
    // 65 s: six full chunks, whose events pass the batch threshold once, and a 5 s tail.
    constexpr std::uint32_t samples = 1'040'000;
    auto path = folder.path() / "quiet.wav";
    test::write_wav(path, samples);
    auto id = add_file(path);
    // A file indexed before: its old events and segments must not survive.
    execute(fmt::format("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
                        "VALUES ({0}, 1.0, 2.0, 'Old', 7, 0.9); INSERT INTO speech_segments (file_id, start_sec, "
                        "end_sec, confidence) VALUES ({0}, 100.0, 200.0, 0.5);",
                        id));

    index(id, path);

    // Started, then one progress event for each of the seven chunks, then done; the first and last
    // carry the id as their payload.
    std::vector<std::string> expected_names{"indexing-started"};
    for (int k = 0; k < 7; ++k) expected_names.push_back("indexing-progress");
    expected_names.push_back("indexing-done");
    EXPECT_EQ(event_names(), expected_names);
    EXPECT_EQ(app->events().front().payload, std::to_string(id));
    EXPECT_EQ(app->events().back().payload, std::to_string(id));
    std::vector<double> expected_progress;
    // Progress is chunks done over chunks in all: 1/7 up to 7/7.
    for (int k = 1; k <= 7; ++k) expected_progress.push_back(k / 7.0);
    EXPECT_EQ(progress_values(id), expected_progress);

    auto expected = silence_events(samples);
    // Ensures the run crossed event_batch_threshold, so events are written in more than one batch
    // and still match exactly.
    ASSERT_GT(expected.size(), event_batch_threshold);
    EXPECT_EQ(stored_events(id), expected);
    EXPECT_EQ(status(id), "ready");
    EXPECT_EQ(query<double>(fmt::format("SELECT indexing_progress FROM files WHERE id = {}", id)), 1.0);
    EXPECT_EQ(query<std::int64_t>(fmt::format("SELECT indexed_at IS NOT NULL FROM files WHERE id = {}", id)), 1);

    // Continuous silence yields a single speech segment from 0 s to the end of the last event,
    // with confidence 1.0.
    EXPECT_EQ(query<std::int64_t>(fmt::format("SELECT COUNT(*) FROM speech_segments WHERE file_id = {}", id)), 1);
    EXPECT_EQ(query<double>(fmt::format("SELECT start_sec FROM speech_segments WHERE file_id = {}", id)), 0.0);
    EXPECT_DOUBLE_EQ(query<double>(fmt::format("SELECT end_sec FROM speech_segments WHERE file_id = {}", id)),
                     expected.back().end_sec);
    EXPECT_EQ(query<double>(fmt::format("SELECT confidence FROM speech_segments WHERE file_id = {}", id)), 1.0);
}

// One length in samples, the progress fractions it must emit, and whether it ends done or too
// short.
struct LengthCase {
    std::uint32_t samples;
    std::vector<double> progress;
    bool done;
};

TEST_F(IndexFile, LengthDecidesTheChunksAndTheShortestFileFails) {
    // 15,360 samples indexes and one fewer fails as too short. 160,001 is one full chunk plus a
    // 1-sample tail that counts in the total but is not analysed, so its only progress is 0.5.
    // 175,360 has a tail long enough to analyse.
    const std::vector<LengthCase> cases{
        {15'359, {}, false},
        {15'360, {1.0}, true},
        {160'001, {0.5}, true},  // the 1-sample tail is not analysed
        {175'360, {0.5, 1.0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        app = std::make_unique<test::RecordingApp>();
        auto path = folder.path() / fmt::format("saw_{}.wav", c.samples);
        // Non-silent samples, so the outcome is decided by length and not by the content.
        test::write_wav(path, c.samples, /*silent=*/false);
        auto id = add_file(path);
        index(id, path);

        EXPECT_EQ(progress_values(id), c.progress);
        auto last = app->events().back();
        // Even when no progress event reaches 1.0, as at 160,001 samples, a finished file stores
        // progress 1.0.
        if (c.done) {
            EXPECT_EQ(last, (Emitted{"indexing-done", std::to_string(id)}));
            EXPECT_EQ(status(id), "ready");
            EXPECT_EQ(query<double>(fmt::format("SELECT indexing_progress FROM files WHERE id = {}", id)), 1.0);
        } else {
            EXPECT_EQ(last, (Emitted{"indexing-error", error_payload(id, audio_too_short_error)}));
            EXPECT_EQ(status(id), "error");
            EXPECT_EQ(stored_error(id), audio_too_short_error);
        }
    }
}

// The chunk count behind the progress is the one the file announces until the decoding ends;
// the decoded length then holds. Both files hold 35 s (four chunks, the last one of 5 s).
TEST_F(IndexFile, ProgressFollowsTheAnnouncedLengthUntilTheDecodedOneIsKnown) {
    const struct {
        const char* name;
        std::vector<double> progress;
    } cases[] = {
        {"flac_overstated.flac", {1 / 5.0, 2 / 5.0, 3 / 5.0, 1.0}},  // announces 50 s
        // Announces 15 s: until the end, one chunk more than those seen, never 1.0 early.
        {"flac_understated.flac", {1 / 2.0, 2 / 3.0, 3 / 4.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app = std::make_unique<test::RecordingApp>();
        const auto path = test::test_data(std::string("audio/") + c.name);
        const auto id = add_file(path);
        index(id, path);

        EXPECT_EQ(progress_values(id), c.progress);
        EXPECT_EQ(app->events().back(), (Emitted{"indexing-done", std::to_string(id)}));
        EXPECT_EQ(query<double>(fmt::format("SELECT indexing_progress FROM files WHERE id = {}", id)), 1.0);
    }
}

// The file at a queued path is replaced before its job runs (longer noise, or cut short): the
// row takes the new content's hash, duration and size with the events found in it, and loses
// the transcript of the old.
TEST_F(IndexFile, ContentChangedBeforeIndexingBringsTheRowToTheContentItsEventsCameFrom) {
    struct Case {
        std::string name;
        std::uint32_t new_samples;
    };
    // Both files start at 48,000 samples (3 s) and become 80,000 (5 s) or 24,000 (1.5 s) of noise.
    for (const Case& c : {Case{"replaced by longer noise", 80'000}, Case{"truncated", 24'000}}) {
        SCOPED_TRACE(c.name);
        const auto path = folder.path() / (c.name + ".wav");
        test::write_wav(path, 48'000);
        const auto id = add_as_queued(path);
        // Rewritten after the row was filled, so the row still holds the old hash when the job
        // runs.
        test::write_wav(path, c.new_samples, /*silent=*/false);

        index(id, path);

        EXPECT_EQ(status(id), "ready");
        const auto row = fmt::format(" FROM files WHERE id = {}", id);
        EXPECT_EQ(query<std::string>("SELECT file_hash" + row), *audio::hash_file_sha256(path));
        // New duration at 16 kHz, e.g. 80,000 / 16,000 = 5.0 s.
        EXPECT_EQ(query<double>("SELECT duration_sec" + row), c.new_samples / 16000.0);
        EXPECT_EQ(query<std::int64_t>("SELECT file_size_bytes" + row),
                  static_cast<std::int64_t>(std::filesystem::file_size(path)));
        // The old transcript belongs to the old content: status goes back to 'none' and its
        // segments are removed.
        EXPECT_EQ(query<std::string>("SELECT transcription_status" + row), "none");
        EXPECT_EQ(query<std::int64_t>(fmt::format("SELECT COUNT(*) FROM transcriptions WHERE file_id = {}", id)), 0);
        const auto events = stored_events(id);
        ASSERT_FALSE(events.empty());
        // No event runs past the new length, so the events came from the new content.
        EXPECT_LE(events.back().end_sec, c.new_samples / 16000.0);
    }
}

// Indexing the same content again keeps its transcript and its row as they were.
TEST_F(IndexFile, UnchangedContentKeepsItsRowAndTranscript) {
    const auto path = folder.path() / "same.wav";
    test::write_wav(path, 48'000);
    const auto id = add_as_queued(path);
    index(id, path);
    EXPECT_EQ(status(id), "ready");
    // The transcript set up by add_as_queued stays marked ready, with its one segment.
    EXPECT_EQ(query<std::string>(fmt::format("SELECT transcription_status FROM files WHERE id = {}", id)), "ready");
    EXPECT_EQ(query<std::int64_t>(fmt::format("SELECT COUNT(*) FROM transcriptions WHERE file_id = {}", id)), 1);
}

// Changed into the content of another stored file: two rows cannot describe one content.
TEST_F(IndexFile, ContentChangedIntoAnotherStoredFilesFailsTheFile) {
    const auto first = folder.path() / "first.wav";
    const auto second = folder.path() / "second.wav";
    test::write_wav(first, 48'000);
    test::write_wav(second, 40'000);
    add_as_queued(first);
    const auto id = add_as_queued(second);
    // The second file now holds the first file's exact bytes while its row still has its own old
    // hash.
    std::filesystem::copy_file(first, second, std::filesystem::copy_options::overwrite_existing);

    index(id, second);
    EXPECT_EQ(status(id), "error");
    EXPECT_EQ(stored_error(id),
              "The file has changed since it was added and now holds the same audio as another file in the library");
    // The failed file keeps no events from the run.
    EXPECT_TRUE(stored_events(id).empty());
}

// A file put in place of a queued one that no reader can ever finish (a FIFO) fails at once
// instead of holding its indexing slot for good.
TEST_F(IndexFile, AFifoInPlaceOfTheQueuedFileFailsItWithoutWaiting) {
    const auto path = folder.path() / "take.wav";
    test::write_wav(path, 48'000);
    const auto id = add_as_queued(path);
    std::filesystem::remove(path);
    // Opening a FIFO for reading blocks until a writer appears; this test finishing at all shows
    // index_file does not open it that way.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

    index(id, path);
    EXPECT_EQ(status(id), "error");
    // The error names only the file name, not the full path.
    EXPECT_EQ(stored_error(id), "Not a regular file: take.wav");
    EXPECT_EQ(app->events().back(), (Emitted{"indexing-error", error_payload(id, "Not a regular file: take.wav")}));
}

// A file that failed once and is indexed to the end keeps no error of the failed run.
TEST_F(IndexFile, ReadyClearsTheErrorOfAnEarlierRun) {
    const auto path = folder.path() / "again.wav";
    test::write_wav(path, 48'000);
    // The stored hash is the content's, so the run takes the unchanged content's way, which
    // clears nothing before the file is marked ready.
    const auto id = add_as_queued(path);
    // Leaves an error from an earlier run in the row.
    execute(fmt::format("UPDATE files SET indexing_status = 'error', indexing_error = 'Audio too short' WHERE id = {}", id));
    index(id, path);
    EXPECT_EQ(status(id), "ready");
    EXPECT_EQ(query<std::int64_t>(fmt::format("SELECT indexing_error IS NULL FROM files WHERE id = {}", id)), 1);
}

TEST_F(IndexFile, ADecodingFailureIsTheFilesError) {
    auto path = folder.path() / "not_audio.wav";
    // Text under a .wav name, so decoding fails after indexing-started; whatever message the
    // decoder gives is stored as the file's error.
    folder.write("not_audio.wav", "plain text, no audio here at all");
    auto id = add_file(path);
    index(id, path);

    auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "indexing-started");
    EXPECT_EQ(events[1].event, "indexing-error");
    auto error = nlohmann::json::parse(events[1].payload)["error"].get<std::string>();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(status(id), "error");
    EXPECT_EQ(stored_error(id), error);
}

TEST_F(IndexFile, OldEventsThatCannotBeDeletedFailTheFileInsteadOfMixingWithNewOnes) {
    auto path = folder.path() / "quiet.wav";
    test::write_wav(path, 160'000);
    auto id = add_file(path);
    // The trigger aborts every delete from audio_events, so clearing the file's old events fails.
    execute(fmt::format("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
                        "VALUES ({}, 1.0, 2.0, 'Old', 7, 0.9);"
                        "CREATE TRIGGER keep_events BEFORE DELETE ON audio_events "
                        "BEGIN SELECT RAISE(ABORT, 'events are locked'); END;",
                        id));

    index(id, path);

    // Failure comes before indexing-started; the only event is the error, and the old event is
    // neither replaced nor mixed with new ones.
    ASSERT_EQ(event_names(), (std::vector<std::string>{"indexing-error"}));
    EXPECT_EQ(status(id), "error");
    EXPECT_EQ(stored_error(id), "events are locked");
    ASSERT_EQ(stored_events(id).size(), 1u);
    EXPECT_EQ(stored_events(id)[0].category, "Old");
}

TEST_F(IndexFile, AFailedReadyMarkIsReportedAsAnErrorNotAsDone) {
    auto path = folder.path() / "quiet.wav";
    test::write_wav(path, 160'000);
    auto id = add_file(path);
    // Only the update to 'ready' aborts; the update that records the error still succeeds.
    execute("CREATE TRIGGER refuse_ready BEFORE UPDATE OF indexing_status ON files "
            "WHEN NEW.indexing_status = 'ready' BEGIN SELECT RAISE(ABORT, 'ready refused'); END;");

    index(id, path);

    // 160,000 samples is one chunk, so one progress event comes before the failed ready mark.
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"indexing-started", "indexing-progress", "indexing-error"}));
    EXPECT_EQ(app->events().back().payload, error_payload(id, "ready refused"));
    EXPECT_EQ(status(id), "error");
    EXPECT_EQ(stored_error(id), "ready refused");
}

TEST_F(IndexFile, AFailedBatchWriteFailsTheFileAndKeepsOnlyTheBatchesBefore) {
    // Thirteen chunks of silence, 19 events each: batches are written after chunks 5 and 11.
    auto path = folder.path() / "quiet.wav";
    test::write_wav(path, 13 * 160'000);
    auto id = add_file(path);
    // 114 = 6 × 19 rows, the first batch; every insert after it aborts, so the second batch,
    // written after chunk 11, fails.
    execute("CREATE TRIGGER disk_full BEFORE INSERT ON audio_events WHEN (SELECT COUNT(*) FROM audio_events) >= 114 "
            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");

    index(id, path);

    std::vector<double> expected_progress;
    // Progress for chunks 1 to 11 of 13; the 12th chunk's batch failed, so neither it nor the 13th
    // reports progress.
    for (int k = 1; k <= 11; ++k) expected_progress.push_back(k / 13.0);
    EXPECT_EQ(progress_values(id), expected_progress) << "no progress for the chunk whose batch failed, nor after";
    EXPECT_EQ(app->events().back(), (Emitted{"indexing-error", error_payload(id, "database or disk is full")}));
    EXPECT_EQ(status(id), "error");
    // The first batch is exactly the silence events of the first six chunks.
    auto first_batch = silence_events(6 * 160'000);
    ASSERT_EQ(first_batch.size(), 114u);
    EXPECT_EQ(stored_events(id), first_batch);
}

TEST_F(IndexFile, AFileRemovedWhileIndexedStopsAtTheNextBatchAndKeepsNoEvents) {
    auto path = folder.path() / "quiet.wav";
    test::write_wav(path, 1'120'000);  // seven chunks: the batch is written after the sixth
    auto id = add_file(path);
    // Fires once, on the first progress event, and deletes the file's row while indexing goes on.
    app->hook = [&](const Emitted& e) {
        if (e.event != "indexing-progress" || progress_values(id).size() != 0) return;
        auto connection = pool->get();
        ASSERT_TRUE((*connection)->execute("DELETE FROM files WHERE id = ?1", id));
    };

    index(id, path);

    std::vector<std::string> expected{"indexing-started"};
    // Five progress events: chunks 2 to 5 still report, the sixth's batch finds the row gone and
    // gets none, and the run ends with indexing-done rather than an error.
    for (int k = 0; k < 5; ++k) expected.push_back("indexing-progress");
    expected.push_back("indexing-done");
    EXPECT_EQ(event_names(), expected);
    EXPECT_TRUE(stored_events(id).empty());
    // Nothing of the removed file is kept, not even a speech segment.
    EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM speech_segments"), 0);
}

// flush_audio_events returns an error and keeps the batch when a write fails; it writes and clears
// the batch when the row exists, and clears it without writing when the row is gone.
TEST_F(IndexFile, FlushWritesTheBatchInOneTransactionOnlyWhileTheFileExists) {
    auto id = add_file(folder.path() / "a.wav");
    std::vector<ai::AudioEvent> batch{{0.0, 0.96, "Speech", 494, 0.5}, {0.48, 1.44, "Class 3", 3, 0.75}};

    // Only the second event is refused, to show that the first insert is rolled back too.
    execute("CREATE TRIGGER refuse_second BEFORE INSERT ON audio_events WHEN NEW.category_id = 3 "
            "BEGIN SELECT RAISE(ABORT, 'insert refused'); END;");
    auto refused = flush_audio_events(id, batch, *pool);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "insert refused");
    EXPECT_EQ(batch.size(), 2u) << "a failed batch is kept";
    EXPECT_TRUE(stored_events(id).empty()) << "the first insert is rolled back with the rest";

    execute("DROP TRIGGER refuse_second;");
    auto written = flush_audio_events(id, batch, *pool);
    ASSERT_TRUE(written) << written.error();
    // true means the events were written for an existing file.
    EXPECT_TRUE(*written);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(stored_events(id), (std::vector<test::StoredEvent>{{0.0, 0.96, "Speech", 494, 0.5},
                                                           {0.48, 1.44, "Class 3", 3, 0.75}}));

    batch = {{0.0, 0.96, "Speech", 494, 0.5}};
    // id + 1 has no row, so there is nothing to attach the events to.
    auto gone = flush_audio_events(id + 1, batch, *pool);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(*gone);
    EXPECT_TRUE(batch.empty()) << "the events of a removed file are dropped";
    EXPECT_TRUE(stored_events(id + 1).empty());
}

}  // namespace
}  // namespace sorvane::core
