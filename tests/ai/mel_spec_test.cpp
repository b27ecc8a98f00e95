/*
 * Checks the log-mel front end in several ways. log_mel_patches is compared against stored
 * reference values for three recordings, and the frame and patch counts it gives are checked.
 * Sound outside the frames a patch uses must change nothing, and the Hann window, mel edge points
 * and zero-padded frame it is built from are tested on their own. The counts here follow frames of
 * 400 samples every 160 and patches of 96 frames every 48. A silent input makes every band of
 * every patch equal silent_band.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ai/mel_spec.h"
#include "support/test_data.h"

namespace sorvane::ai {
namespace {

// ln(0.001), the value of every band of a silent frame.
constexpr float silent_band = -6.9077554f;

std::filesystem::path reference_dir() { return test::test_data("mel"); }

TEST(LogMelPatches, MatchesTheNumpyReference) {
    for (const std::string name : {"speech", "tone", "silence"}) {
        SCOPED_TRACE(name);
        // Each reference pair holds raw 32-bit samples and the expected patches as 64-bit values,
        // laid out patch after patch, each patch frame by frame with mel_bands values per frame.
        const auto samples = test::read_values<float>(reference_dir() / (name + ".f32"));
        const auto expected = test::read_values<double>(reference_dir() / (name + ".mel.f64"));
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(expected.size() % patch_values, 0u);

        const auto patches = log_mel_patches(samples);
        ASSERT_EQ(patches.size(), expected.size() / patch_values);
        double worst = 0.0;
        std::size_t worst_at = 0;
        for (std::size_t p = 0; p < patches.size(); ++p) {
            ASSERT_EQ(patches[p].size(), patch_values);
            for (std::size_t i = 0; i < patch_values; ++i) {
                const double error = std::abs(static_cast<double>(patches[p][i]) - expected[p * patch_values + i]);
                if (!(error <= worst)) {  // also catches a NaN
                    worst = error;
                    worst_at = p * patch_values + i;
                }
            }
        }
        // Only the worst value is reported, with its flat index split back into patch, frame and
        // band.
        EXPECT_LE(worst, 1e-5) << "patch " << worst_at / patch_values << ", frame "
                               << worst_at % patch_values / mel_bands << ", band " << worst_at % mel_bands;
    }
}

TEST(LogMelPatches, FrameAndPatchCounts) {
    struct Case {
        std::size_t samples, frames, patches;
    };
    // A frame needs 400 samples, then one more per 160: 560 gives 2, and 160,000 gives (160000 -
    // 400) / 160 + 1 = 998, the rest dropped. A patch needs 96 frames, then one more per 48: 144
    // frames give 2, and 998 give 902 / 48 + 1 = 19.
    for (const auto c : {Case{0, 0, 0}, Case{399, 0, 0}, Case{400, 1, 0}, Case{559, 1, 0}, Case{560, 2, 0},
                         Case{15360, 94, 0}, Case{15599, 95, 0}, Case{15600, 96, 1}, Case{23279, 143, 1},
                         Case{23280, 144, 2}, Case{160000, 998, 19}}) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(mel_frame_count(c.samples), c.frames);
        const auto patches = log_mel_patches(std::vector<float>(c.samples, 0.0f));
        ASSERT_EQ(patches.size(), c.patches);
        for (const auto& patch : patches) {
            ASSERT_EQ(patch.size(), patch_values);
            EXPECT_TRUE(std::ranges::all_of(patch, [](float v) { return v == silent_band; }));
        }
    }
}

// Loud noise, the same on every run.
void fill_with_noise(std::vector<float>::iterator begin, std::vector<float>::iterator end) {
    std::minstd_rand generator(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::generate(begin, end, [&] { return noise(generator); });
}

// Sound only where the last full chunk's unused frames (960 to 997) and its unused tail lie:
// every patch must stay silent, and a patch must hold 96 frames from a multiple of 48.
TEST(LogMelPatches, UnusedFramesAndTailLeaveNoTrace) {
    // Nineteen patches starting every 48 frames use frames 0 to 18 * 48 + 95 = 959.
    std::vector<float> samples(160000, 0.0f);
    // Frame 959 ends at sample 153,839; frame 960 is the first to reach sample 153,840.
    fill_with_noise(samples.begin() + 153840, samples.end());
    const auto patches = log_mel_patches(samples);
    ASSERT_EQ(patches.size(), 19u);
    for (const auto& patch : patches) EXPECT_TRUE(std::ranges::all_of(patch, [](float v) { return v == silent_band; }));

    // Starting 160 samples earlier, the noise reaches frame 959 (samples 153,440 to 153,839)
    // but not frame 958: only the last frame of the last patch hears it.
    fill_with_noise(samples.begin() + 153680, samples.end());
    const auto earlier = log_mel_patches(samples);
    ASSERT_EQ(earlier.size(), 19u);
    const auto& last = earlier.back();
    EXPECT_TRUE(std::all_of(last.begin(), last.end() - mel_bands, [](float v) { return v == silent_band; }));
    EXPECT_TRUE(std::all_of(last.end() - mel_bands, last.end(), [](float v) { return v > silent_band; }));
    EXPECT_TRUE(std::ranges::all_of(earlier[17], [](float v) { return v == silent_band; }));
}

TEST(LogMelPatches, HannWindowIsSymmetricWithZeroEnds) {
    const auto window = hann_window();
    EXPECT_EQ(window.front(), 0.0f);
    EXPECT_EQ(window.back(), 0.0f);
    const auto largest = std::ranges::max(window);
    // The peak falls between samples 199 and 200, so both share it and it stays just under 1.
    EXPECT_NEAR(largest, 0.999985f, 1e-6f);
    EXPECT_EQ(window[199], largest);
    EXPECT_EQ(window[200], largest);
    for (std::size_t k = 0; k < window.size(); ++k) {
        if (k != 199 && k != 200) {
            EXPECT_LT(window[k], largest) << k;
        }
        EXPECT_NEAR(window[k], window[399 - k], 1e-6f) << k;
    }
}

TEST(LogMelPatches, MelPointsSpanTheEdgesEvenly) {
    const auto points = collect_mel_points(mel_low_edge, mel_high_edge);
    EXPECT_EQ(points.front(), 185.1686248779296875f);
    EXPECT_FLOAT_EQ(points.back(), 2773.317626953125f);
    // For index 13 to lie a fifth of the way from the first point to the last, the points must be
    // 65 equal steps apart end to end.
    EXPECT_FLOAT_EQ(points[13], 185.1686248779296875f + (2773.317626953125f - 185.1686248779296875f) / 5.0f);
}

TEST(LogMelPatches, WindowedFrameIsZeroPadded) {
    std::vector<float> samples(1000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 1000.0f;
    const auto window = hann_window();
    // The frame from sample 320 holds mel_frame_length samples times the window, then zeros up to
    // mel_fft_length.
    const auto frame = windowed_fft_frame(samples, 320, window);
    for (std::size_t k = 0; k < mel_fft_length; ++k) {
        const float expected = k < mel_frame_length ? samples[320 + k] * window[k] : 0.0f;
        EXPECT_EQ(frame[k].real(), expected) << k;
        EXPECT_EQ(frame[k].imag(), 0.0f) << k;
    }
}

}  // namespace
}  // namespace sorvane::ai
