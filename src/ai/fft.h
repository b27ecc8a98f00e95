// A forward complex FFT of a power-of-two length, for the log-mel front end.
//
// The buffer is 32-bit, but the butterflies run in 64 bits and the result is rounded once at
// the end: each output is then within a rounding of the exact transform, whatever its size
// beside the frame's loudest bin. A 32-bit transform leaves an error that scales with the
// whole frame's energy, and that error shows in the logarithm of the quiet bands.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace sorvane::ai {

class ForwardFft {
public:
    // length must be a power of two, at least 2.
    explicit ForwardFft(std::size_t length);

    std::size_t length() const { return bit_reversed_.size(); }

    // Unnormalised, in place: X[k] = sum over n of x[n]·e^(-2πi·kn/N). The buffer holds length()
    // values.
    // Not thread-safe: the object keeps its work buffer between calls.
    void transform(std::span<std::complex<float>> buffer);

    // The same transform of a 64-bit buffer, left unrounded.
    void transform(std::span<std::complex<double>> buffer);

private:
    std::vector<std::size_t> bit_reversed_;
    std::vector<std::complex<double>> twiddles_;  // e^(-2πi·k/N) for k < N/2
    std::vector<std::complex<double>> work_;      // one frame at a time, kept to avoid an allocation per frame
};

}  // namespace sorvane::ai
