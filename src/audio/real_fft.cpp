#include "audio/real_fft.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

#include "util/vector_clones.h"

namespace sorvane::audio {

namespace {

using Complex = std::complex<float>;

// Written out: the operator goes through the library's NaN-recovering multiply, which is slow
// and gives nothing here.
inline Complex multiply(Complex x, Complex y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}


// e^(-2πi·numerator/denominator), the angle reduced first so that it stays exact for any size.
Complex unit_root(std::uint64_t numerator, std::uint64_t denominator) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(numerator % denominator) /
                         static_cast<double>(denominator);
    return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

// The passes work on the complex values as pairs of plain floats: GCC moves std::complex<float>
// temporaries through the stack, and the stalled loads cost more than the arithmetic.
//
// One pass of radix P reads x[q + s(j + r·m)] for r < P and writes y[q + s(P·j + t)] for
// t < P, output t > 0 turned by the twiddle e^(-2πi·j·t/(P·m)).

SORVANE_VECTOR_CLONES void radix2(const float* x, float* y, std::size_t m, std::size_t s, const float* twiddles) {
    const std::size_t apart = 2 * s * m;
    for (std::size_t j = 0; j < m; ++j) {
        const float wr = twiddles[2 * j], wi = twiddles[2 * j + 1];
        const float* in = x + 2 * s * j;
        float* out = y + 4 * s * j;
        for (std::size_t q = 0; q < 2 * s; q += 2) {
            const float a0r = in[q], a0i = in[q + 1], a1r = in[q + apart], a1i = in[q + apart + 1];
            out[q] = a0r + a1r;
            out[q + 1] = a0i + a1i;
            const float dr = a0r - a1r, di = a0i - a1i;
            out[q + 2 * s] = dr * wr - di * wi;
            out[q + 2 * s + 1] = dr * wi + di * wr;
        }
    }
}

SORVANE_VECTOR_CLONES void radix4(const float* x, float* y, std::size_t m, std::size_t s, const float* twiddles) {
    const std::size_t apart = 2 * s * m;
    for (std::size_t j = 0; j < m; ++j) {
        const float* w = twiddles + 6 * j;
        const float* in = x + 2 * s * j;
        float* out = y + 8 * s * j;
        for (std::size_t q = 0; q < 2 * s; q += 2) {
            const float a0r = in[q], a0i = in[q + 1];
            const float a1r = in[q + apart], a1i = in[q + apart + 1];
            const float a2r = in[q + 2 * apart], a2i = in[q + 2 * apart + 1];
            const float a3r = in[q + 3 * apart], a3i = in[q + 3 * apart + 1];
            const float t0r = a0r + a2r, t0i = a0i + a2i, t1r = a0r - a2r, t1i = a0i - a2i;
            const float t2r = a1r + a3r, t2i = a1i + a3i;
            const float t3r = a1i - a3i, t3i = a3r - a1r;  // -i·(a1 - a3)
            out[q] = t0r + t2r;
            out[q + 1] = t0i + t2i;
            const float b1r = t1r + t3r, b1i = t1i + t3i;
            const float b2r = t0r - t2r, b2i = t0i - t2i;
            const float b3r = t1r - t3r, b3i = t1i - t3i;
            out[q + 2 * s] = b1r * w[0] - b1i * w[1];
            out[q + 2 * s + 1] = b1r * w[1] + b1i * w[0];
            out[q + 4 * s] = b2r * w[2] - b2i * w[3];
            out[q + 4 * s + 1] = b2r * w[3] + b2i * w[2];
            out[q + 6 * s] = b3r * w[4] - b3i * w[5];
            out[q + 6 * s + 1] = b3r * w[5] + b3i * w[4];
        }
    }
}

// An odd prime radix, the inputs taken in pairs r and P - r: their sum meets the cosines and
// their difference the sines, which halves the multiplications of the plain DFT. The real and
// imaginary parts meet the same real factors, so the sums run over plain floats, a block of
// them at a time, in loops the compiler vectorises; only the final turn by -i and the twiddles
// pair them up again. Each value sees the same operations in the same order as in a loop over
// one complex value at a time.
template <std::size_t P>
SORVANE_VECTOR_CLONES void odd_radix(const float* x, float* y, std::size_t m, std::size_t s, const float* twiddles) {
    constexpr std::size_t half = P / 2;
    constexpr std::size_t block = 64;  // floats: 32 complex values
    struct Table {
        float cosines[half + 1][half + 1];
        float sines[half + 1][half + 1];
    };
    static const Table table = [] {
        Table built{};
        for (std::size_t k = 1; k <= half; ++k)
            for (std::size_t r = 1; r <= half; ++r) {
                const double angle = 2.0 * std::numbers::pi * static_cast<double>(k * r % P) / P;
                built.cosines[k][r] = static_cast<float>(std::cos(angle));
                built.sines[k][r] = static_cast<float>(std::sin(angle));
            }
        return built;
    }();
    const std::size_t apart = 2 * s * m;
    float sums[half + 1][block], differences[half + 1][block], even[block], odd[block];
    for (std::size_t j = 0; j < m; ++j) {
        const float* w = twiddles + 2 * (P - 1) * j;
        const float* in = x + 2 * s * j;
        float* out = y + 2 * P * s * j;
        for (std::size_t first = 0; first < 2 * s; first += block) {
            const std::size_t count = std::min(block, 2 * s - first);
            const float* a0 = in + first;
            for (std::size_t r = 1; r <= half; ++r) {
                const float* low = a0 + r * apart;
                const float* high = a0 + (P - r) * apart;
                for (std::size_t l = 0; l < count; ++l) {
                    sums[r][l] = low[l] + high[l];
                    differences[r][l] = low[l] - high[l];
                }
            }
            for (std::size_t l = 0; l < count; ++l) {
                float total = a0[l];
                for (std::size_t r = 1; r <= half; ++r) total += sums[r][l];
                out[first + l] = total;
            }
            for (std::size_t k = 1; k <= half; ++k) {
                for (std::size_t l = 0; l < count; ++l) {
                    float even_sum = a0[l], odd_sum = 0.0f;
                    for (std::size_t r = 1; r <= half; ++r) {
                        even_sum += table.cosines[k][r] * sums[r][l];
                        odd_sum += table.sines[k][r] * differences[r][l];
                    }
                    even[l] = even_sum;
                    odd[l] = odd_sum;
                }
                const float* wk = w + 2 * (k - 1);
                const float* wmirror = w + 2 * (P - k - 1);
                float* plus_out = out + first + 2 * k * s;
                float* minus_out = out + first + 2 * (P - k) * s;
                for (std::size_t l = 0; l < count; l += 2) {
                    // -i·odd
                    const float turned_r = odd[l + 1], turned_i = -odd[l];
                    const float plus_r = even[l] + turned_r, plus_i = even[l + 1] + turned_i;
                    const float minus_r = even[l] - turned_r, minus_i = even[l + 1] - turned_i;
                    plus_out[l] = plus_r * wk[0] - plus_i * wk[1];
                    plus_out[l + 1] = plus_r * wk[1] + plus_i * wk[0];
                    minus_out[l] = minus_r * wmirror[0] - minus_i * wmirror[1];
                    minus_out[l + 1] = minus_r * wmirror[1] + minus_i * wmirror[0];
                }
            }
        }
    }
}

}  // namespace

// A DFT of length n as a circular convolution of length m >= 2n - 1 with the chirp e^(iπj²/n).
struct ComplexFft::Bluestein {
    explicit Bluestein(std::size_t n) : inner(std::bit_ceil(2 * n - 1)), chirp(n), kernel_spectrum(inner.length()), work(inner.length()) {
        const std::size_t padded = inner.length();
        for (std::size_t j = 0; j < n; ++j)
            chirp[j] = unit_root(static_cast<std::uint64_t>(j) * j, 2 * static_cast<std::uint64_t>(n));
        kernel_spectrum[0] = std::conj(chirp[0]);
        for (std::size_t j = 1; j < n; ++j) kernel_spectrum[j] = kernel_spectrum[padded - j] = std::conj(chirp[j]);
        inner.forward(kernel_spectrum);
        const float scale = 1.0f / static_cast<float>(padded);
        for (auto& value : kernel_spectrum) value *= scale;
    }

    void forward(std::span<Complex> data) {
        const std::size_t n = chirp.size();
        for (std::size_t j = 0; j < n; ++j) work[j] = multiply(data[j], chirp[j]);
        std::fill(work.begin() + static_cast<std::ptrdiff_t>(n), work.end(), Complex{});
        inner.forward(work);
        for (std::size_t j = 0; j < work.size(); ++j) work[j] = multiply(work[j], kernel_spectrum[j]);
        inner.inverse(work);
        for (std::size_t k = 0; k < n; ++k) data[k] = multiply(work[k], chirp[k]);
    }

    ComplexFft inner;
    std::vector<Complex> chirp;
    std::vector<Complex> kernel_spectrum;
    std::vector<Complex> work;
};

bool ComplexFft::has_small_factors(std::size_t length) {
    if (length == 0) return false;
    for (std::size_t p : {2, 3, 5, 7})
        while (length % p == 0) length /= p;
    return length == 1;
}

ComplexFft::ComplexFft(std::size_t length) : length_(length) {
    if (length == 0) throw std::invalid_argument("ComplexFft: the length must be at least 1");
    if (!has_small_factors(length)) {
        bluestein_ = std::make_unique<Bluestein>(length);
        return;
    }
    scratch_.resize(length);
    std::size_t rest = length, stride = 1;
    while (rest > 1) {
        std::size_t radix = 0;
        for (std::size_t p : {4, 2, 3, 5, 7})
            if (rest % p == 0) {
                radix = p;
                break;
            }
        Stage stage{radix, rest / radix, stride, {}};
        stage.twiddles.reserve(stage.span * (radix - 1));
        for (std::size_t j = 0; j < stage.span; ++j)
            for (std::size_t t = 1; t < radix; ++t) stage.twiddles.push_back(unit_root(j * t, rest));
        stages_.push_back(std::move(stage));
        rest /= radix;
        stride *= radix;
    }
}

ComplexFft::~ComplexFft() = default;

void ComplexFft::run_stages(Complex* data) {
    float* x = reinterpret_cast<float*>(data);
    float* y = reinterpret_cast<float*>(scratch_.data());
    for (const Stage& stage : stages_) {
        const float* twiddles = reinterpret_cast<const float*>(stage.twiddles.data());
        switch (stage.radix) {
            case 2: radix2(x, y, stage.span, stage.stride, twiddles); break;
            case 3: odd_radix<3>(x, y, stage.span, stage.stride, twiddles); break;
            case 4: radix4(x, y, stage.span, stage.stride, twiddles); break;
            case 5: odd_radix<5>(x, y, stage.span, stage.stride, twiddles); break;
            default: odd_radix<7>(x, y, stage.span, stage.stride, twiddles); break;
        }
        std::swap(x, y);
    }
    if (x != reinterpret_cast<float*>(data)) std::copy_n(x, 2 * length_, reinterpret_cast<float*>(data));
}

void ComplexFft::forward(std::span<Complex> data) {
    if (data.size() != length_) throw std::invalid_argument("ComplexFft: the buffer's size differs from the length");
    if (bluestein_) bluestein_->forward(data);
    else run_stages(data.data());
}

void ComplexFft::inverse(std::span<Complex> data) {
    // The inverse is the conjugate of the forward transform of the conjugate.
    for (auto& value : data) value = std::conj(value);
    forward(data);
    for (auto& value : data) value = std::conj(value);
}

RealFft::RealFft(std::size_t length)
    : length_(length),
      half_(length >= 2 && length % 2 == 0 ? std::make_unique<ComplexFft>(length / 2) : nullptr),
      twiddles_(length / 2),
      packed_(length / 2) {
    if (!half_) throw std::invalid_argument("RealFft: the length must be even, at least 2");
    for (std::size_t k = 0; k < length / 2; ++k) twiddles_[k] = unit_root(k, length);
}

RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

// The even samples go in the real parts and the odd ones in the imaginary parts of a complex
// signal of half the length; its transform Z gives both halves' transforms, E and O, at once:
// E[k] = (Z[k] + conj Z[-k]) / 2, O[k] = -i (Z[k] - conj Z[-k]) / 2, and X[k] = E[k] + W^k O[k].
SORVANE_VECTOR_CLONES void RealFft::forward(std::span<const float> time, std::span<Complex> spectrum) {
    const std::size_t half = length_ / 2;
    if (time.size() != length_ || spectrum.size() != half + 1)
        throw std::invalid_argument("RealFft::forward: buffer sizes do not match the length");
    for (std::size_t n = 0; n < half; ++n) packed_[n] = {time[2 * n], time[2 * n + 1]};
    half_->forward(packed_);
    // On plain floats: copies of std::complex<float> through the stack stall the loads here.
    const float* z = reinterpret_cast<const float*>(packed_.data());
    const float* w = reinterpret_cast<const float*>(twiddles_.data());
    float* x = reinterpret_cast<float*>(spectrum.data());
    x[0] = z[0] + z[1];
    x[1] = 0.0f;
    x[2 * half] = z[0] - z[1];
    x[2 * half + 1] = 0.0f;
    for (std::size_t k = 1; k < half; ++k) {
        const float real = z[2 * k], imag = z[2 * k + 1];
        const float mirrored_real = z[2 * (half - k)], mirrored_imag = -z[2 * (half - k) + 1];
        const float even_real = 0.5f * (real + mirrored_real), even_imag = 0.5f * (imag + mirrored_imag);
        // odd = -i·(z - conj z[-k]) / 2
        const float odd_real = 0.5f * (imag - mirrored_imag), odd_imag = -0.5f * (real - mirrored_real);
        x[2 * k] = even_real + (w[2 * k] * odd_real - w[2 * k + 1] * odd_imag);
        x[2 * k + 1] = even_imag + (w[2 * k] * odd_imag + w[2 * k + 1] * odd_real);
    }
}

// The same steps backwards: Z[k] = (X[k] + X[k + N/2]) + i·W^-k·(X[k] - X[k + N/2]), whose
// inverse holds the even samples in its real parts and the odd ones in its imaginary parts.
SORVANE_VECTOR_CLONES void RealFft::inverse(std::span<const Complex> spectrum, std::span<float> time) {
    const std::size_t half = length_ / 2;
    if (time.size() != length_ || spectrum.size() != half + 1)
        throw std::invalid_argument("RealFft::inverse: buffer sizes do not match the length");
    const float* x = reinterpret_cast<const float*>(spectrum.data());
    const float* w = reinterpret_cast<const float*>(twiddles_.data());
    float* z = reinterpret_cast<float*>(packed_.data());
    const float first = x[0], last = x[2 * half];
    z[0] = first + last;
    z[1] = first - last;
    for (std::size_t k = 1; k < half; ++k) {
        const float real = x[2 * k], imag = x[2 * k + 1];
        const float upper_real = x[2 * (half - k)], upper_imag = -x[2 * (half - k) + 1];
        // i·(x - upper), then times conj(W^k)
        const float turned_real = -(imag - upper_imag), turned_imag = real - upper_real;
        z[2 * k] = (real + upper_real) + (w[2 * k] * turned_real + w[2 * k + 1] * turned_imag);
        z[2 * k + 1] = (imag + upper_imag) + (w[2 * k] * turned_imag - w[2 * k + 1] * turned_real);
    }
    half_->inverse(packed_);
    for (std::size_t n = 0; n < half; ++n) {
        time[2 * n] = packed_[n].real();
        time[2 * n + 1] = packed_[n].imag();
    }
}

}  // namespace sorvane::audio
