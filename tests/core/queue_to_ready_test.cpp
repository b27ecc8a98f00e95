// The whole road of a file: queue_file stores it and hands it to the running indexing worker,
// which loads the rule stand-in from the data folder and indexes the file to 'ready'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/queue_file.h"
#include "core/indexing_worker.h"
#include "indexing_fixture.h"

namespace sorvane::core {
namespace {

using test::Emitted;

constexpr std::size_t silence_class = 494;
constexpr std::size_t events_per_loud_patch = 5;

// The lowest band's class reads as speech; the silence class keeps its published name.
std::string class_name(std::size_t index) {
    if (index == 0) return "Speech";
    if (index == silence_class) return "Silence";
    return fmt::format("Class {}", index);
}

// 25 s in three chunks (10 s, 10 s, 5 s). Loud noise fills whole patch hops (0.48 s) from the
// start of a chunk: 10 of them in the first chunk, 3 in the last, digital silence elsewhere.
constexpr std::size_t total_samples = 400'000;
constexpr std::size_t samples_per_chunk = 160'000;
constexpr std::size_t samples_per_patch_hop = 7'680;
constexpr std::size_t loud_patches_per_chunk[] = {10, 0, 3};

double patch_start_sec(std::size_t chunk, std::size_t patch) {
    return static_cast<double>(patch) * 0.48 + static_cast<double>(chunk) * 10.0;
}

// Broadband noise, not a tone: a tone's neighbouring bands land between 0 and 1, where only the
// front end itself could say what they score; noise this loud lifts every band far past 1.
std::vector<std::int16_t> recording_samples() {
    std::vector<std::int16_t> samples(total_samples, 0);
    std::uint32_t state = 12345;
    for (std::size_t k = 0; k < std::size(loud_patches_per_chunk); ++k) {
        const std::size_t begin = k * samples_per_chunk;
        for (std::size_t i = begin; i < begin + loud_patches_per_chunk[k] * samples_per_patch_hop; ++i) {
            state = state * 1'664'525u + 1'013'904'223u;
            samples[i] = static_cast<std::int16_t>(static_cast<int>((state >> 8) % 48'001) - 24'000);
        }
    }
    return samples;
}

// What the stand-in's rule gives for recording_samples(). A patch that starts inside the noise
// has whole frames of it, whose log-mel lies far above 1 in every band: each band class scores
// the clip's 1.0, silence 0, and of the equal scores the five lowest class indices are kept.
// A patch that starts past the noise reads only zeros, ln(0.001) in every band: silence 1.0.
std::vector<test::StoredEvent> expected_events() {
    std::vector<test::StoredEvent> events;
    for (std::size_t k = 0; k * samples_per_chunk < total_samples; ++k) {
        const std::size_t length = std::min(samples_per_chunk, total_samples - k * samples_per_chunk);
        const std::size_t frames = (length - 400) / 160 + 1;
        const std::size_t patches = (frames - 96) / 48 + 1;
        for (std::size_t p = 0; p < patches; ++p) {
            const double start = patch_start_sec(k, p);
            if (p < loud_patches_per_chunk[k]) {
                for (std::size_t c = 0; c < events_per_loud_patch; ++c)
                    events.push_back({start, start + 0.96, class_name(c), static_cast<std::int64_t>(c), 1.0});
            } else {
                events.push_back({start, start + 0.96, "Silence", static_cast<std::int64_t>(silence_class), 1.0});
            }
        }
    }
    return events;
}

// Each loud stretch is one segment of "Speech" events at 1.0; the 14.72 s between them is
// far more than the merge gap.
std::vector<test::StoredSegment> expected_segments() {
    return {{0.0, patch_start_sec(0, 9) + 0.96, 1.0}, {20.0, patch_start_sec(2, 2) + 0.96, 1.0}};
}

class QueueToReady : public test::IndexingDatabase {
protected:
    std::filesystem::path data_dir_with_models() {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < ai::yamnet_class_count; ++i) names.push_back(class_name(i));
        return test::data_dir_with_models(folder.path() / "data", names);
    }

    std::vector<test::StoredEvent> stored_events(std::int64_t file_id) { return test::stored_events(*pool, file_id); }

    std::vector<test::StoredSegment> stored_segments(std::int64_t file_id) {
        return test::stored_segments(*pool, file_id);
    }

    // Every event but "indexing-worker-ready", whose place among them is checked on its own:
    // it may come before or after "file-queued".
    std::vector<Emitted> file_events() {
        std::vector<Emitted> events;
        for (const auto& e : app->events())
            if (e.event != "indexing-worker-ready") events.push_back(e);
        return events;
    }

    // One file's journey as the interface sees it: queued, started, one progress per chunk, done.
    static std::vector<Emitted> one_indexing(std::int64_t id) {
        const std::string id_json = std::to_string(id);
        std::vector<Emitted> events{{"file-queued", id_json}, {"indexing-started", id_json}};
        for (std::string_view progress : {"0.3333333333333333", "0.6666666666666666", "1.0"})
            events.push_back({"indexing-progress", fmt::format(R"({{"file_id":{},"progress":{}}})", id, progress)});
        events.push_back({"indexing-done", id_json});
        return events;
    }

    void expect_indexed_once(std::int64_t id) {
        EXPECT_EQ(stored_events(id), expected_events());
        EXPECT_EQ(stored_segments(id), expected_segments());
        EXPECT_EQ(query<std::string>(fmt::format("SELECT indexing_status FROM files WHERE id = {}", id)), "ready");
        EXPECT_EQ(query<double>(fmt::format("SELECT indexing_progress FROM files WHERE id = {}", id)), 1.0);
        EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM files"), 1);
    }

    std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
    util::BlockingPool blocking;  // before the worker, which runs on it
    util::OutsideReads reads;
};

TEST_F(QueueToReady, AQueuedFileIsIndexedByTheWorkerToItsPredictedEventsAndSegments) {
    const auto path = (folder.path() / "recording.wav").string();
    test::write_wav_samples(path, recording_samples());
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    auto worker = start_indexing_worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking);

    auto queued = commands::queue_file(path, *pool, queue, *app, reads);
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_EQ(queued->indexing_status, "pending");
    ASSERT_TRUE(app->wait_for("indexing-done", 1)) << "no indexing-done within the wait";

    EXPECT_EQ(file_events(), one_indexing(queued->id));
    const auto all = app->events();
    const auto ready = std::ranges::find(all, Emitted{"indexing-worker-ready", "null"});
    const auto started = std::ranges::find_if(all, [](const Emitted& e) { return e.event == "indexing-started"; });
    ASSERT_NE(ready, all.end()) << "the worker never reported ready";
    EXPECT_LT(ready, started) << "the job ran before the model was loaded";
    EXPECT_EQ(std::ranges::count(all, Emitted{"indexing-worker-ready", "null"}), 1);
    expect_indexed_once(queued->id);
}

TEST_F(QueueToReady, TheSameFileQueuedAgainIsIndexedAgainWithItsEventsReplacedNotDoubled) {
    const auto path = (folder.path() / "recording.wav").string();
    test::write_wav_samples(path, recording_samples());
    auto [queue, jobs] = util::make_channel<IndexingJob>(indexing_queue_capacity);
    auto worker = start_indexing_worker(app, data_dir_with_models(), *pool, std::move(jobs), blocking);

    auto first = commands::queue_file(path, *pool, queue, *app, reads);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(app->wait_for("indexing-done", 1));
    auto second = commands::queue_file(path, *pool, queue, *app, reads);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(app->wait_for("indexing-done", 2));

    EXPECT_EQ(second->id, first->id) << "the stored row is reused";
    auto expected = one_indexing(first->id);
    auto again = one_indexing(first->id);
    expected.insert(expected.end(), again.begin(), again.end());
    EXPECT_EQ(file_events(), expected);
    expect_indexed_once(first->id);
}

}  // namespace
}  // namespace sorvane::core
