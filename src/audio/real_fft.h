// Unnormalised DFT of a real signal of any even length, forward and back.
//
// The transform runs on a complex FFT of half the length (mixed radix 2, 3, 4, 5 and 7, in
// Stockham order so that no reordering pass is needed), which serves every length the
// resampler picks for the usual rates: 44.1 kHz brings 3²·7², 48 kHz a 3. A half length with a
// larger prime factor (a rate such as 44,101 Hz makes one) goes through Bluestein's chirp
// transform on a power-of-two FFT, a constant factor slower instead of quadratic.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace sorvane::audio {

class ComplexFft;

class RealFft {
public:
    // length must be even and at least 2.
    explicit RealFft(std::size_t length);
    ~RealFft();
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;

    std::size_t length() const { return length_; }

    // X[k] = sum over n of x[n]·e^(-2πi·kn/N) for k = 0 … N/2: `time` holds N values,
    // `spectrum` N/2 + 1.
    void forward(std::span<const float> time, std::span<std::complex<float>> spectrum);

    // x[n] = sum over k of X[k]·e^(2πi·kn/N), the upper half taken as the mirror of the lower:
    // `spectrum` holds N/2 + 1 values (imaginary parts of the first and last are ignored),
    // `time` N.
    void inverse(std::span<const std::complex<float>> spectrum, std::span<float> time);

private:
    std::size_t length_;
    std::unique_ptr<ComplexFft> half_;             // the complex FFT of length N/2
    std::vector<std::complex<float>> twiddles_;    // e^(-2πi·k/N), k < N/2
    std::vector<std::complex<float>> packed_;
};

// Unnormalised forward DFT of any length n >= 1, in place.
class ComplexFft {
public:
    explicit ComplexFft(std::size_t length);
    ~ComplexFft();

    std::size_t length() const { return length_; }

    void forward(std::span<std::complex<float>> data);

    // x[n] = sum over k of X[k]·e^(2πi·kn/N).
    void inverse(std::span<std::complex<float>> data);

    // True when the length's prime factors are all 2, 3, 5 or 7.
    static bool has_small_factors(std::size_t length);

private:
    struct Stage {
        std::size_t radix;
        std::size_t span;    // m: butterflies per stride
        std::size_t stride;  // s
        std::vector<std::complex<float>> twiddles;
    };
    struct Bluestein;

    void run_stages(std::complex<float>* data);

    std::size_t length_;
    std::vector<Stage> stages_;
    std::vector<std::complex<float>> scratch_;
    std::unique_ptr<Bluestein> bluestein_;
};

}  // namespace sorvane::audio
