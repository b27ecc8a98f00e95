#include "audio/resampling_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ai/resampler.h"

namespace sorvane::audio {
namespace {

std::vector<float> noise(std::size_t count) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = level(random);
    return samples;
}

class KeepingSink : public SampleSink {
public:
    void announce(double) override {}
    std::expected<void, std::string> write(std::span<const float> samples) override {
        kept.insert(kept.end(), samples.begin(), samples.end());
        return {};
    }
    std::vector<float> kept;
};

class FullDiskSink : public SampleSink {
public:
    void announce(double) override {}
    std::expected<void, std::string> write(std::span<const float>) override {
        return std::unexpected(std::string("No space left on device"));
    }
};

// The thread gets the samples in its own batches, whatever pieces the decoder pushes: the
// output must be exactly the one-shot conversion's, its end included.
TEST(ResamplingThread, GivesExactlyTheOneShotOutput) {
    for (std::uint32_t rate : {44100u, 48000u, 22050u}) {
        const auto input = noise(rate * 7 + 123);
        auto whole = ai::resample_to_16k(input, rate);
        ASSERT_TRUE(whole);

        KeepingSink sink;
        auto resampling = ResamplingThread::start(rate, sink);
        ASSERT_TRUE(resampling);
        std::mt19937 random(5);
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t length = std::min<std::size_t>(input.size() - at, random() % 5000);
            ASSERT_TRUE(resampling->push(std::span(input).subspan(at, length)));
            at += length;
        }
        ASSERT_TRUE(resampling->finish());
        EXPECT_EQ(sink.kept, *whole) << rate;
    }
}

// A sink that fails ends the thread; the decoder learns the sink's own text, from a later
// push or at the latest from finish, and never waits for room that will not come.
TEST(ResamplingThread, ASinkErrorReachesTheDecoder) {
    FullDiskSink sink;
    auto resampling = ResamplingThread::start(44100, sink);
    ASSERT_TRUE(resampling);
    const auto second = noise(44100);
    std::expected<void, std::string> outcome;
    for (int pushes = 0; pushes < 60 && outcome; ++pushes) outcome = resampling->push(second);
    if (outcome) outcome = resampling->finish();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "No space left on device");
}

TEST(ResamplingThread, RefusesARateTheResamplerRefuses) {
    KeepingSink sink;
    auto resampling = ResamplingThread::start(999, sink);
    ASSERT_FALSE(resampling);
    EXPECT_EQ(resampling.error(), "Unsupported sample rate conversion: 999 Hz to 16000 Hz");
}

}  // namespace
}  // namespace sorvane::audio
