// A forward complex FFT of a power-of-two length, for the log-mel front end.
//
// It runs in 64 bits: each output is then within a rounding of the exact transform once
// rounded to 32 bits, whatever its size beside the frame's loudest bin. A 32-bit transform
// leaves an error that scales with the whole frame's energy, and that error shows in the
// logarithm of the quiet bands.
//
// The values are kept split, real parts in one array and imaginary parts in another: the
// butterflies then run on plain doubles, which the compiler can keep in vector registers
// (interleaved std::complex values went through the stack on every butterfly).
//
// The resampler keeps a transform of its own (audio/real_fft.h), 32-bit and mixed-radix: its
// lengths are not powers of two (3528 samples at 44.1 and 48 kHz), and there a 32-bit transform
// runs two to three times faster than this one would. Here the same 32-bit transform would miss
// the logarithm of quiet bins by up to 2e-3, far beyond what the front end allows.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace sorvane::ai {

class ForwardFft {
public:
    // length must be a power of two, at least 2.
    explicit ForwardFft(std::size_t length);

    std::size_t length() const { return length_; }

    // Unnormalised, in place: X[k] = sum over n of x[n]·e^(-2πi·kn/N), with x[n] = re[n] + i·im[n].
    // Both spans hold length() values. Keeps no state: one object serves several threads at once.
    void transform(std::span<double> re, std::span<double> im) const;

private:
    std::size_t length_;
    std::vector<std::pair<std::size_t, std::size_t>> swaps_;  // the exchanges that bit-reverse the order
    // e^(-2πi·k/(2h)) for k < h, one run per butterfly span h = 1, 2, 4, …, N/2, so that each
    // stage reads its twiddles in order.
    std::vector<double> twiddle_re_;
    std::vector<double> twiddle_im_;
};

}  // namespace sorvane::ai
