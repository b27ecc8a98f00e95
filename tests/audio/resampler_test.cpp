#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "audio/downmix.h"

namespace sorvane::audio {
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

// However the input falls into chunks and blocks, the output holds round(n × 16000 / rate)
// samples, and its end is the input's end (shifted by the delay), not zeros and not lost: a
// steady level reaches the last sample. Odd rates take blocks of a second or more.
TEST(Resampler, OutputHoldsWhatTheWholeInputStandsForUpToItsLastSample) {
    constexpr std::uint32_t odd_and_usual_rates[] = {1000,  8000,  11025, 11127, 22050, 22254,
                                                     44100, 44101, 47999, 48000, 96000, 768000};
    for (std::uint32_t rate : odd_and_usual_rates) {
        const std::size_t whole_chunks = 8192;
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, whole_chunks, whole_chunks + 1,
                              std::size_t{rate} * 23 / 10 + 7}) {
            auto output = resample_to_16k(std::vector<float>(n, 0.25f), rate);
            ASSERT_TRUE(output) << rate;
            const std::uint64_t expected = (std::uint64_t{n} * 16000 + rate / 2) / rate;
            ASSERT_EQ(output->size(), expected) << rate << " Hz, " << n << " samples";
            // Past the ramp at the front, the level holds to the end.
            const auto settled = static_cast<std::size_t>(2.0 * delay_of(rate)) + 1;
            for (std::size_t m = settled; m < output->size(); ++m)
                ASSERT_NEAR((*output)[m], 0.25f, 1e-3) << rate << " Hz, " << n << " samples, at " << m;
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
}  // namespace sorvane::audio
