#include "ai/fft.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "util/vector_clones.h"

namespace sorvane::ai {

ForwardFft::ForwardFft(std::size_t length) : length_(length) {
    if (length < 2 || !std::has_single_bit(length))
        throw std::invalid_argument("ForwardFft: the length must be a power of two, at least 2");
    const int bits = std::countr_zero(length);
    for (std::size_t i = 0; i < length; ++i) {
        std::size_t reversed = 0;
        for (int bit = 0; bit < bits; ++bit) reversed |= ((i >> bit) & 1u) << (bits - 1 - bit);
        if (i < reversed) swaps_.emplace_back(i, reversed);
    }
    twiddle_re_.reserve(length - 1);
    twiddle_im_.reserve(length - 1);
    for (std::size_t half = 1; half < length; half *= 2) {
        for (std::size_t k = 0; k < half; ++k) {
            // Each twiddle straight from its own angle: a recurrence would carry its error along.
            const double angle = -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half);
            twiddle_re_.push_back(std::cos(angle));
            twiddle_im_.push_back(std::sin(angle));
        }
    }
}

// The butterflies are plain loops over arrays, which the compiler vectorises.
SORVANE_VECTOR_CLONES void ForwardFft::transform(std::span<double> re, std::span<double> im) const {
    const std::size_t n = length_;
    if (re.size() != n || im.size() != n)
        throw std::invalid_argument("ForwardFft: the buffer's size differs from the length");

    for (const auto& [i, j] : swaps_) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
    }

    // Decimation in time on the bit-reversed input. With an odd number of stages the first
    // stands alone; after that, two stages at a time: spans h and 2h in one pass over four
    // quarters a, b, c, d of each block, so every value is loaded and stored once per two stages.
    std::size_t half = 1;
    if (std::countr_zero(n) % 2 == 1) {
        for (std::size_t s = 0; s < n; s += 2) {
            const double a_re = re[s], a_im = im[s], b_re = re[s + 1], b_im = im[s + 1];
            re[s] = a_re + b_re;
            im[s] = a_im + b_im;
            re[s + 1] = a_re - b_re;
            im[s + 1] = a_im - b_im;
        }
        half = 2;
    }
    for (; half < n; half *= 4) {
        // Twiddles of span h start at h - 1 in the tables: e^(-2πi·k/(2h)) and e^(-2πi·k/(4h)).
        const double* __restrict w1_re = twiddle_re_.data() + (half - 1);
        const double* __restrict w1_im = twiddle_im_.data() + (half - 1);
        const double* __restrict w2_re = twiddle_re_.data() + (2 * half - 1);
        const double* __restrict w2_im = twiddle_im_.data() + (2 * half - 1);
        for (std::size_t s = 0; s < n; s += 4 * half) {
            double* __restrict a_re = re.data() + s;
            double* __restrict a_im = im.data() + s;
            double* __restrict b_re = a_re + half;
            double* __restrict b_im = a_im + half;
            double* __restrict c_re = b_re + half;
            double* __restrict c_im = b_im + half;
            double* __restrict d_re = c_re + half;
            double* __restrict d_im = c_im + half;
            for (std::size_t k = 0; k < half; ++k) {
                // Span h: (a, b) and (c, d), both turned by w1.
                const double bw_re = b_re[k] * w1_re[k] - b_im[k] * w1_im[k];
                const double bw_im = b_re[k] * w1_im[k] + b_im[k] * w1_re[k];
                const double dw_re = d_re[k] * w1_re[k] - d_im[k] * w1_im[k];
                const double dw_im = d_re[k] * w1_im[k] + d_im[k] * w1_re[k];
                const double a1_re = a_re[k] + bw_re, a1_im = a_im[k] + bw_im;
                const double b1_re = a_re[k] - bw_re, b1_im = a_im[k] - bw_im;
                const double c1_re = c_re[k] + dw_re, c1_im = c_im[k] + dw_im;
                const double d1_re = c_re[k] - dw_re, d1_im = c_im[k] - dw_im;
                // Span 2h: (a1, c1) turned by w2, (b1, d1) by w2 times -i, e^(-2πi·(k+h)/(4h)).
                const double cw_re = c1_re * w2_re[k] - c1_im * w2_im[k];
                const double cw_im = c1_re * w2_im[k] + c1_im * w2_re[k];
                const double t_re = d1_re * w2_re[k] - d1_im * w2_im[k];
                const double t_im = d1_re * w2_im[k] + d1_im * w2_re[k];
                const double dw2_re = t_im, dw2_im = -t_re;
                a_re[k] = a1_re + cw_re;
                a_im[k] = a1_im + cw_im;
                c_re[k] = a1_re - cw_re;
                c_im[k] = a1_im - cw_im;
                b_re[k] = b1_re + dw2_re;
                b_im[k] = b1_im + dw2_im;
                d_re[k] = b1_re - dw2_re;
                d_im[k] = b1_im - dw2_im;
            }
        }
    }
}

}  // namespace sorvane::ai
