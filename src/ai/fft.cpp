#include "ai/fft.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sorvane::ai {

ForwardFft::ForwardFft(std::size_t length) {
    if (length < 2 || !std::has_single_bit(length))
        throw std::invalid_argument("ForwardFft: the length must be a power of two, at least 2");
    const int bits = std::countr_zero(length);
    bit_reversed_.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        std::size_t reversed = 0;
        for (int bit = 0; bit < bits; ++bit) reversed |= ((i >> bit) & 1u) << (bits - 1 - bit);
        bit_reversed_[i] = reversed;
    }
    twiddles_.resize(length / 2);
    for (std::size_t k = 0; k < length / 2; ++k) {
        // Each twiddle straight from its own angle: a recurrence would carry its error along.
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
        twiddles_[k] = {std::cos(angle), std::sin(angle)};
    }
}

void ForwardFft::transform(std::span<std::complex<float>> buffer) {
    if (buffer.size() != length()) throw std::invalid_argument("ForwardFft: the buffer's size differs from the length");
    work_.assign(buffer.begin(), buffer.end());
    transform(std::span<std::complex<double>>(work_));
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::complex<float>(work_[i]);
}

void ForwardFft::transform(std::span<std::complex<double>> buffer) {
    const std::size_t n = length();
    if (buffer.size() != n) throw std::invalid_argument("ForwardFft: the buffer's size differs from the length");

    for (std::size_t i = 0; i < n; ++i)
        if (i < bit_reversed_[i]) std::swap(buffer[i], buffer[bit_reversed_[i]]);

    // Iterative radix-2, decimation in time.
    for (std::size_t half = 1; half < n; half *= 2) {
        const std::size_t stride = n / (2 * half);
        for (std::size_t start = 0; start < n; start += 2 * half) {
            for (std::size_t k = 0; k < half; ++k) {
                // Written out: the operator would go through the library's NaN-recovering multiply.
                const std::complex<double> w = twiddles_[k * stride];
                const std::complex<double> x = buffer[start + k + half];
                const std::complex<double> odd{x.real() * w.real() - x.imag() * w.imag(),
                                               x.real() * w.imag() + x.imag() * w.real()};
                const std::complex<double> even = buffer[start + k];
                buffer[start + k] = even + odd;
                buffer[start + k + half] = even - odd;
            }
        }
    }
}

}  // namespace sorvane::ai
