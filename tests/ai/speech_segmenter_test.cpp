/*
 * Tests the two free functions that turn sound-event results into speech segments: is_speech_event
 * decides from a class name whether an event counts as speech, and merge_speech_candidates joins
 * timed candidates into segments. The merge cases are kept in a table, each with its candidates
 * and the segments expected from them. Each case checks the segment count and then compares start,
 * end and confidence one field at a time.
 */
#include "ai/speech_segmenter.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::ai {
namespace {

// Both lists run through the same function; voice classes such as shouting or singing count as
// speech, while crying, laughter and whistling do not, and an empty name is never speech.
TEST(IsSpeechEvent, SpeechLikeClassNamesInAnyLetterCase) {
    for (const char* name : {"Speech", "Children playing", "Children shouting", "Child singing", "Whispering", "Yell",
                             "Shout", "Screaming", "CONVERSATION", "Narration, monologue", "Female speech, woman speaking",
                             "Speech synthesizer"}) {
        EXPECT_TRUE(is_speech_event(name)) << name;
    }
    for (const char* name : {"Crying, sobbing", "Music", "Silence", "Laughter", "Whistling", ""}) {
        EXPECT_FALSE(is_speech_event(name)) << name;
    }
}

// The bridging threshold is strict: a gap of exactly 1.5 seconds keeps the two segments apart.
TEST(MergeSpeechCandidates, GapsShorterThanOneAndAHalfSecondsAreBridged) {
    struct Case {
        const char* what;
        std::vector<SpeechCandidate> candidates;
        std::vector<SpeechSegment> segments;
    };
    // A merged segment's confidence is the mean of its candidates, for example 0.6 and 0.9 give
    // 0.75. The gap is measured from the latest end seen so far: with {0,5} and then {1,2}, the
    // next start of 6.0 is 1.0 after 5.0, so all three join into {0, 7}.
    const std::vector<Case> cases{
        {"no candidate", {}, {}},
        {"overlapping patches", {{0.0, 0.96, 0.5}, {0.48, 1.44, 0.7}}, {{0.0, 1.44, 0.6}}},
        {"gap 0.48", {{0.0, 0.96, 1.0}, {1.44, 2.40, 1.0}}, {{0.0, 2.40, 1.0}}},
        {"gap 1.44, just under", {{0.0, 0.96, 1.0}, {2.40, 3.36, 1.0}}, {{0.0, 3.36, 1.0}}},
        {"gap of exactly 1.5", {{0.0, 1.0, 0.4}, {2.5, 3.5, 0.8}}, {{0.0, 1.0, 0.4}, {2.5, 3.5, 0.8}}},
        {"gap 1.92, just over", {{0.0, 0.96, 0.4}, {2.88, 3.84, 0.8}}, {{0.0, 0.96, 0.4}, {2.88, 3.84, 0.8}}},
        {"confidence is the mean", {{0.0, 0.96, 0.9}, {0.0, 0.96, 0.5}}, {{0.0, 0.96, 0.7}}},
        {"an event inside another keeps the later end", {{0.0, 5.0, 0.6}, {1.0, 2.0, 0.6}}, {{0.0, 5.0, 0.6}}},
        {"gap measured from the latest end, not the last event's",
         {{0.0, 5.0, 0.3}, {1.0, 2.0, 0.3}, {6.0, 7.0, 0.3}},
         {{0.0, 7.0, 0.3}}},
        {"three segments in start order",
         {{0.0, 0.96, 0.3}, {3.0, 3.96, 0.6}, {3.48, 4.44, 0.9}, {8.0, 8.96, 0.5}},
         {{0.0, 0.96, 0.3}, {3.0, 4.44, 0.75}, {8.0, 8.96, 0.5}}},
    };
    for (const auto& [what, candidates, expected] : cases) {
        SCOPED_TRACE(what);
        auto segments = merge_speech_candidates(candidates);
        ASSERT_EQ(segments.size(), expected.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            // The expected times and means come from decimal literals, so exact equality would be
            // too strict; EXPECT_DOUBLE_EQ allows a few units of rounding.
            EXPECT_DOUBLE_EQ(segments[i].start_sec, expected[i].start_sec);
            EXPECT_DOUBLE_EQ(segments[i].end_sec, expected[i].end_sec);
            EXPECT_DOUBLE_EQ(segments[i].confidence, expected[i].confidence);
        }
    }
}

}  // namespace
}  // namespace sorvane::ai
