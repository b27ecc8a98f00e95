#include "ai/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "audio/downmix.h"

namespace sorvane::ai {
namespace {

std::vector<float> sine(std::uint32_t rate, double frequency, double seconds, double amplitude = 0.5) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate));
    return samples;
}

double delay_of(std::uint32_t rate) {
    auto resampler = StreamingResampler::create(rate);
    EXPECT_TRUE(resampler);
    return resampler->output_delay();
}

// The largest difference from the ideal sine (shifted by the resampler's delay), away from
// the ramps at both ends.
double worst_error(const std::vector<float>& output, std::uint32_t rate, double frequency, double amplitude) {
    const double delay = delay_of(rate);
    double worst = 0.0;
    for (std::size_t m = 4000; m + 4000 < output.size(); ++m) {
        const double t = (static_cast<double>(m) - delay) / 16000.0;
        const double ideal = amplitude * std::sin(2.0 * std::numbers::pi * frequency * t);
        worst = std::max(worst, std::abs(output[m] - ideal));
    }
    return worst;
}

double rms(const std::vector<float>& output) {
    double sum = 0.0;
    for (std::size_t m = 4000; m + 4000 < output.size(); ++m) sum += double(output[m]) * output[m];
    return std::sqrt(sum / static_cast<double>(output.size() - 8000));
}

// The odd rates have no small common factor with 16 kHz: they take the long transforms.
constexpr std::uint32_t rates[] = {8000, 11025, 22050, 24000, 32000, 44100, 48000, 96000, 192000, 22254, 44101};

TEST(Resampler, KeepsAmplitudeAndFrequencyOfTonesInThePassBand) {
    for (std::uint32_t rate : rates) {
        for (double frequency : {100.0, 1000.0, 3700.0, 7000.0}) {
            if (frequency >= 0.45 * rate) continue;
            auto output = resample_to_16k(sine(rate, frequency, 3.0), rate);
            ASSERT_TRUE(output) << rate;
            // A wrong frequency or amplitude would show here within a few periods.
            EXPECT_LT(worst_error(*output, rate, frequency, 0.5), 2e-4) << rate << " Hz, tone " << frequency;
        }
    }
}

TEST(Resampler, LetsNothingAbove8kHzFoldBack) {
    for (std::uint32_t rate : {22050u, 32000u, 44100u, 48000u, 96000u}) {
        for (double frequency : {8050.0, 9000.0, 10000.0, 15000.0, 20000.0}) {
            if (frequency >= 0.5 * rate) continue;
            auto output = resample_to_16k(sine(rate, frequency, 2.0), rate);
            ASSERT_TRUE(output);
            // 0.5 in, below -90 dB out.
            EXPECT_LT(rms(*output), 1.5e-5) << rate << " Hz, tone " << frequency;
        }
    }
}

TEST(Resampler, FeedingInAnyPiecesGivesExactlyTheOneShotOutput) {
    std::mt19937 random(7);
    for (std::uint32_t rate : {11025u, 44100u, 48000u, 44101u}) {
        const auto input = sine(rate, 440.0, 2.3);
        auto whole = resample_to_16k(input, rate);
        ASSERT_TRUE(whole);

        auto streaming = StreamingResampler::create(rate);
        ASSERT_TRUE(streaming);
        std::vector<float> pieces;
        std::size_t at = 0;
        while (at < input.size()) {
            const std::size_t length = std::min<std::size_t>(input.size() - at, random() % 9000);
            ASSERT_TRUE(streaming->push(std::span(input).subspan(at, length), pieces));
            at += length;
        }
        ASSERT_TRUE(streaming->finish(pieces));
        EXPECT_EQ(pieces, *whole) << rate;
    }
}

TEST(Resampler, CutsTheLastChunkToWhatTheRemainingInputStandsFor) {
    // 8,192 samples at 48 kHz are two whole chunks; one more sample adds a last chunk whose
    // output is cut to ceiling(1 × 16000 / 48000) = 1 frame.
    const auto two_chunks = resample_to_16k(std::vector<float>(8192, 0.25f), 48000);
    const auto one_more = resample_to_16k(std::vector<float>(8193, 0.25f), 48000);
    ASSERT_TRUE(two_chunks && one_more);
    EXPECT_EQ(one_more->size(), two_chunks->size() + 1);

    // Shorter than a chunk: the last-chunk rule alone.
    const auto short_input = resample_to_16k(std::vector<float>(1000, 0.25f), 44100);
    ASSERT_TRUE(short_input);
    EXPECT_EQ(short_input->size(), 363u);  // ceiling(1000 × 16000 / 44100)

    const auto empty = resample_to_16k({}, 44100);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(Resampler, OutputLengthStaysWithinOneBlockOfTheNominal) {
    for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u}) {
        for (double seconds : {0.7, 3.0, 10.01}) {
            const auto input = sine(rate, 440.0, seconds);
            auto output = resample_to_16k(input, rate);
            ASSERT_TRUE(output);
            const double nominal = static_cast<double>(input.size()) * 16000.0 / rate;
            // The converter holds back less than a block when the input ends, and the last
            // chunk's output is cut to the remaining input.
            EXPECT_LE(static_cast<double>(output->size()), std::ceil(nominal)) << rate;
            EXPECT_GT(static_cast<double>(output->size()), nominal - 0.25 * 16000) << rate;
        }
    }
}

TEST(Resampler, RefusesRatesItCannotConvert) {
    for (std::uint32_t rate : {0u, 999u, 768001u, 4000000000u}) {
        auto output = resample_to_16k(std::vector<float>(5000, 0.1f), rate);
        ASSERT_FALSE(output) << rate;
        EXPECT_NE(output.error().find("sample rate"), std::string::npos);
    }
    auto resampler = FftResampler::create(44100, 16000, 4096, 2);
    ASSERT_TRUE(resampler);
    std::vector<float> output;
    EXPECT_FALSE(resampler->process(std::vector<float>(100), output));
}

TEST(Downmix, AveragesEachWholeFrameAndDropsAnIncompleteOne) {
    const std::vector<float> stereo = {1.0f, 0.0f, 0.5f, -0.5f, -1.0f, -0.25f, 0.75f};
    EXPECT_EQ(audio::downmix_to_mono(stereo, 2), (std::vector<float>{0.5f, 0.0f, -0.625f}));
    const std::vector<float> three = {0.3f, 0.6f, 0.9f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(audio::downmix_to_mono(three, 3), (std::vector<float>{(0.3f + 0.6f + 0.9f) / 3.0f, 1.0f}));
}

}  // namespace
}  // namespace sorvane::ai
