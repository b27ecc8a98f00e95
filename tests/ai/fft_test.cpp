#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "ai/fft.h"

namespace sorvane::ai {
namespace {

// The definition, summed in long double.
std::vector<std::complex<long double>> direct_dft(const std::vector<std::complex<float>>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<long double>> result(n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t t = 0; t < n; ++t) {
            const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k * t % n) /
                                      static_cast<long double>(n);
            result[k] += std::complex<long double>(x[t].real(), x[t].imag()) *
                         std::complex<long double>(std::cos(angle), std::sin(angle));
        }
    }
    return result;
}

// The transform of a 32-bit buffer, rounded back to 32 bits as the front end rounds it.
std::vector<std::complex<float>> transformed(const ForwardFft& fft, const std::vector<std::complex<float>>& x) {
    std::vector<double> re(x.size()), im(x.size());
    for (std::size_t t = 0; t < x.size(); ++t) {
        re[t] = x[t].real();
        im[t] = x[t].imag();
    }
    fft.transform(re, im);
    std::vector<std::complex<float>> result(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) result[k] = {static_cast<float>(re[k]), static_cast<float>(im[k])};
    return result;
}

// Every bin within a couple of roundings of its own exact value, however small the bin is
// beside the loudest: the property the quiet mel bands depend on.
TEST(ForwardFft, EachBinIsWithinRoundingOfTheExactTransform) {
    for (const std::size_t n : {2u, 8u, 512u}) {
        SCOPED_TRACE(n);
        std::minstd_rand generator(11);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        std::vector<std::complex<float>> buffer(n);
        // A loud low tone over faint noise, so that most bins are tiny next to the peak.
        for (std::size_t t = 0; t < n; ++t) {
            const double phase = 2.0 * std::numbers::pi * static_cast<double>(t) / static_cast<double>(n);
            buffer[t] = {static_cast<float>(1000.0 * std::cos(phase)) + 1e-3f * value(generator), 1e-3f * value(generator)};
        }
        const auto exact = direct_dft(buffer);
        const auto result = transformed(ForwardFft(n), buffer);
        for (std::size_t k = 0; k < n; ++k) {
            const long double error = std::abs(std::complex<long double>(result[k].real(), result[k].imag()) - exact[k]);
            EXPECT_LE(error, 2e-7L * std::abs(exact[k]) + 1e-9L) << "bin " << k;
        }
    }
}

TEST(ForwardFft, IsUnnormalisedAndForward) {
    ForwardFft fft(512);
    const auto ones = transformed(fft, std::vector<std::complex<float>>(512, {1.0f, 0.0f}));
    EXPECT_EQ(ones[0], std::complex<float>(512.0f, 0.0f));
    for (std::size_t k = 1; k < 512; ++k) EXPECT_LT(std::abs(ones[k]), 1e-4f) << k;

    // A delay of one sample turns into e^(-2πik/N): bin 128 of 512 is -i.
    std::vector<std::complex<float>> delayed(512);
    delayed[1] = 1.0f;
    delayed = transformed(fft, delayed);
    EXPECT_NEAR(delayed[128].real(), 0.0f, 1e-7f);
    EXPECT_EQ(delayed[128].imag(), -1.0f);
}

TEST(ForwardFft, RefusesWhatItCannotTransform) {
    for (const std::size_t n : {0u, 1u, 3u, 400u}) EXPECT_THROW(ForwardFft{n}, std::invalid_argument) << n;
    std::vector<double> re(256), im(256), right(512);
    EXPECT_THROW(ForwardFft(512).transform(re, im), std::invalid_argument);
    EXPECT_THROW(ForwardFft(512).transform(right, im), std::invalid_argument);
}

}  // namespace
}  // namespace sorvane::ai
