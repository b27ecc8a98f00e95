// Real recordings through index_file with the trained model: each must be stored under its own
// class, speech only where someone speaks (scripts/fixtures/real_recordings.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audio/decode.h"
#include "core/chunk_feed.h"
#include "core/index_file.h"
#include "indexing_fixture.h"

namespace sorvane::core {
namespace {

class RealRecordings : public test::IndexingDatabase {
protected:
    static void SetUpTestSuite() { model = test::load_real_model(); }
    static void TearDownTestSuite() { model.reset(); }

    // Indexes the recording into a fresh row and returns its id; the file must end 'ready'.
    std::int64_t index(const std::string& name) {
        const auto path = test::test_data("recordings/" + name);
        const auto id = add_file(path);
        index_file(IndexingJob{id, path.string()}, *pool, app, *model, blocking);
        EXPECT_EQ(query<std::string>(fmt::format("SELECT indexing_status FROM files WHERE id = {}", id)), "ready");
        return id;
    }

    std::vector<std::string> categories(std::int64_t id) {
        std::vector<std::string> names;
        for (const auto& event : test::stored_events(*pool, id)) names.push_back(event.category);
        return names;
    }

    std::vector<test::StoredSegment> segments(std::int64_t id) { return test::stored_segments(*pool, id); }

    static std::shared_ptr<ai::YamnetModel> model;
    test::RecordingApp app;
    util::BlockingPool blocking;
};

std::shared_ptr<ai::YamnetModel> RealRecordings::model;

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

TEST_F(RealRecordings, EachIsStoredUnderItsOwnClassAndOnlySpeechGivesSpeech) {
    struct Case {
        const char* file;
        const char* own_class;
        bool speech;
    };
    // The canary is 0.71 s, padded with silence to one patch: the model hears an animal in it
    // but not the finer bird classes. The voice is 48 kHz, resampled on the way.
    for (const auto& c : {Case{"trumpet.wav", "Trumpet", false}, Case{"canary.wav", "Animal", false},
                          Case{"front_center.wav", "Speech", true}}) {
        SCOPED_TRACE(c.file);
        const auto id = index(c.file);
        const auto stored = categories(id);
        EXPECT_TRUE(contains(stored, c.own_class)) << fmt::format("stored: {}", fmt::join(stored, ", "));
        EXPECT_EQ(contains(stored, "Speech"), c.speech);
        EXPECT_EQ(segments(id).empty(), !c.speech);
    }
}

// 5 s of silence, 7.1 s of reading, 5 s of silence: two chunks (the reading crosses from the
// first to the second) and one speech segment over the reading. A 0.96 s patch that only
// touches the reading may or may not count, so each end may lie up to one patch outside it.
TEST_F(RealRecordings, ASpeechSegmentCoversTheSpokenStretchAndNoMore) {
    constexpr double speech_start = 5.0;
    constexpr double speech_end = 12.1;
    const auto id = index("reading.wav");

    const auto found = segments(id);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GE(found[0].start_sec, speech_start - ai::patch_duration_sec);
    EXPECT_LE(found[0].start_sec, speech_start);
    EXPECT_GE(found[0].end_sec, speech_end);
    EXPECT_LE(found[0].end_sec, speech_end + ai::patch_duration_sec);

    for (const auto& event : test::stored_events(*pool, id)) {
        const bool in_silence = event.end_sec <= speech_start || event.start_sec >= speech_end;
        if (in_silence) {
            EXPECT_NE(event.category, "Speech") << event.start_sec;
        }
    }
    EXPECT_TRUE(contains(categories(id), "Silence"));
}

// index_file decodes a file chunk by chunk beside the model; what it stores must be what the
// whole file, decoded at once and cut into the same chunks, gives. Three minutes of the
// recordings above at 44.1 kHz stereo: the down-mix and the resampler run across every edge.
TEST_F(RealRecordings, ALongRecordingStoresTheEventsOfTheWholeDecodedFile) {
    const auto id = index("long_mix.wav");

    const auto whole = audio::load_audio_16k_mono(test::test_data("recordings/long_mix.wav"));
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_GT(whole->size(), 19 * chunk_samples);
    std::vector<test::StoredEvent> expected;
    for (std::size_t begin = 0; begin < whole->size(); begin += chunk_samples) {
        const std::span chunk(whole->data() + begin, std::min(chunk_samples, whole->size() - begin));
        if (chunk.size() < minimum_samples) break;
        auto events = model->run_yamnet_locked(chunk, static_cast<double>(begin / chunk_samples) * chunk_duration_sec);
        ASSERT_TRUE(events) << events.error();
        for (const auto& e : *events)
            expected.push_back(
                {e.start_sec, e.end_sec, e.category, static_cast<std::int64_t>(e.category_id), e.confidence});
    }
    ASSERT_GT(expected.size(), event_batch_threshold);
    EXPECT_EQ(test::stored_events(*pool, id), expected);
}

}  // namespace
}  // namespace sorvane::core
