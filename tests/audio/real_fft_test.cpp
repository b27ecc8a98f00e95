/*
 * Checks RealFft at each listed length against a direct double-precision DFT of a fixed real
 * signal. It then checks that inverse returns the signal once divided by n, so inverse applies no
 * 1/n scaling.
 */
#include "audio/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sorvane::audio {
namespace {

// Lengths of every radix, of the resampler's usual sizes (44.1 kHz: 3528, 48 kHz: 3600), and
// with prime factors the butterflies do not cover (Bluestein).
constexpr std::size_t lengths[] = {2, 4, 6, 10, 14, 16, 30, 210, 1024, 1280, 3528, 3600, 22, 2 * 101, 2 * 5507};

TEST(RealFft, MatchesTheDirectTransformAndInvertsIt) {
    for (std::size_t n : lengths) {
        std::vector<float> time(n);
        for (std::size_t i = 0; i < n; ++i)
            time[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) + 0.1 * static_cast<double>(i % 7));
        RealFft fft(n);
        std::vector<std::complex<float>> spectrum(n / 2 + 1);
        fft.forward(time, spectrum);

        double worst = 0.0, largest = 0.0;
        for (std::size_t k = 0; k <= n / 2; ++k) {
            std::complex<double> exact;
            // The angle uses k × i mod n, which is the same root of unity but keeps the argument
            // under 2π. For example, n = 4, k = 3, i = 3 uses 1.
            for (std::size_t i = 0; i < n; ++i)
                exact += static_cast<double>(time[i]) *
                         std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * i % n) / static_cast<double>(n));
            worst = std::max(worst, std::abs(exact - std::complex<double>(spectrum[k])));
            largest = std::max(largest, std::abs(exact));
        }
        // The error is taken relative to the largest bin, so the bound does not depend on the
        // signal's scale.
        EXPECT_LT(worst / largest, 1e-6) << n;

        std::vector<float> back(n);
        fft.inverse(spectrum, back);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(back[i] / static_cast<float>(n), time[i], 1e-5) << n << " at " << i;
    }
}

}  // namespace
}  // namespace sorvane::audio
