#include "audio/resampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <numbers>

#include "util/batches.h"

namespace sorvane::audio {

namespace {

// Outside these the filter and the transforms would grow past any sensible memory; recording
// equipment uses rates from 8 kHz to 768 kHz.
constexpr std::uint32_t lowest_rate = 1000;
constexpr std::uint32_t highest_rate = 768000;

// The 4-term Blackman-Harris window: side lobes below -92 dB. A windowed sinc of L taps goes
// from pass band to stop band over about 8.8·rate/L, main lobe and a little room together.
constexpr double transition_taps_factor = 8.8;
// The transition band takes this share of the lower Nyquist frequency: for a 16 kHz output the
// pass band reaches about 7.5 kHz and the stop band starts at 8 kHz.
constexpr double transition_share = 0.06;

double blackman_harris(std::size_t n, std::size_t length) {
    if (length == 1) return 1.0;
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length - 1);
    return 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2.0 * phase) - 0.01168 * std::cos(3.0 * phase);
}

std::vector<double> low_pass_taps(std::size_t length, double cutoff) {
    std::vector<double> taps(length);
    const double centre = static_cast<double>(length - 1) / 2.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) - centre;
        const double sinc = t == 0.0 ? 1.0 : std::sin(2.0 * std::numbers::pi * cutoff * t) / (2.0 * std::numbers::pi * cutoff * t);
        taps[n] = sinc * blackman_harris(n, length);
    }
    const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
    for (auto& tap : taps) tap /= sum;
    return taps;
}

std::complex<float> multiply(std::complex<float> x, std::complex<float> y) {
    // Written out: the operator goes through the library's NaN-recovering multiply, which is
    // slow and gives nothing here.
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

}  // namespace

std::expected<FftResampler, std::string> FftResampler::create(std::uint32_t input_rate, std::uint32_t output_rate,
                                                              std::size_t chunk_frames, std::size_t sub_chunks) {
    if (input_rate < lowest_rate || output_rate < lowest_rate || input_rate > highest_rate || output_rate > highest_rate)
        return std::unexpected(fmt::format("Unsupported sample rate conversion: {} Hz to {} Hz", input_rate, output_rate));
    if (chunk_frames == 0 || sub_chunks == 0 || sub_chunks > chunk_frames)
        return std::unexpected(
            fmt::format("Invalid resampler chunking: {} frames in {} sub-chunks", chunk_frames, sub_chunks));

    const std::uint32_t common = std::gcd(input_rate, output_rate);
    const std::size_t ratio_in = input_rate / common;
    const std::size_t ratio_out = output_rate / common;
    const double nyquist = 0.5 * static_cast<double>(std::min(input_rate, output_rate));
    const double transition = transition_share * nyquist;

    // The filter's delay is half its length. Made a whole number of ratio_in units wherever
    // that costs at most four times the length needed, it is a whole number of output samples
    // too: the output is then the input shifted by whole samples, nothing in between.
    std::size_t half = static_cast<std::size_t>(std::ceil(transition_taps_factor * input_rate / transition / 2.0));
    if (const std::size_t aligned = (half + ratio_in - 1) / ratio_in * ratio_in; aligned <= 4 * half) half = aligned;
    const std::size_t taps = 2 * half + 1;
    // The transforms are `units` units long, a unit being ratio_in input or ratio_out output
    // samples; the last `overlap` units hold the filter's tail, the others the block. A block
    // near one sub-chunk (on the longer side of the conversion) and at least three times the
    // tail keeps the transforms' share of padding small; units with only the factors the FFT
    // has butterflies for keep the transforms quick.
    const std::size_t overlap = (taps - 1 + ratio_in - 1) / ratio_in;
    const std::size_t sub_chunk = (chunk_frames + sub_chunks - 1) / sub_chunks;
    const std::size_t larger_ratio = std::max(ratio_in, ratio_out);
    const std::size_t block_units = std::max((sub_chunk + larger_ratio - 1) / larger_ratio,
                                             (3 * (taps - 1) + ratio_in - 1) / ratio_in);
    std::size_t units = std::max(2 * overlap, overlap + block_units);
    while (!ComplexFft::has_small_factors(units) || units % 2 != 0) ++units;  // real transforms need even lengths
    const std::size_t block_in = (units - overlap) * ratio_in;
    const std::size_t block_out = (units - overlap) * ratio_out;
    const std::size_t fft_in = units * ratio_in;
    const std::size_t fft_out = units * ratio_out;

    // Stop band from the lower Nyquist frequency on: nothing folds back into the output.
    const double cutoff_hz = nyquist - 0.5 * transition;
    const auto kernel = low_pass_taps(taps, cutoff_hz / static_cast<double>(input_rate));

    RealFft input_fft(fft_in);
    RealFft output_fft(fft_out);

    // The filter's spectrum carries the 1/N of the forward transform, so that the inverse of
    // the other length gives the signal at its own scale.
    std::vector<float> padded(fft_in, 0.0f);
    const double scale = 1.0 / static_cast<double>(fft_in);
    for (std::size_t n = 0; n < taps; ++n) padded[n] = static_cast<float>(kernel[n] * scale);
    std::vector<std::complex<float>> filter_spectrum(fft_in / 2 + 1);
    input_fft.forward(padded, filter_spectrum);
    filter_spectrum.resize(std::min(fft_in, fft_out) / 2 + 1);

    const double delay =
        static_cast<double>(taps - 1) / 2.0 * static_cast<double>(ratio_out) / static_cast<double>(ratio_in);
    return FftResampler(chunk_frames, block_in, block_out, delay, std::move(input_fft), std::move(output_fft),
                        std::move(filter_spectrum));
}

FftResampler::FftResampler(std::size_t chunk_frames, std::size_t block_in, std::size_t block_out,
                           double output_delay, RealFft input_fft, RealFft output_fft,
                           std::vector<std::complex<float>> filter_spectrum)
    : chunk_frames_(chunk_frames),
      block_in_(block_in),
      block_out_(block_out),
      output_delay_(output_delay),
      input_fft_(std::move(input_fft)),
      output_fft_(std::move(output_fft)),
      filter_spectrum_(std::move(filter_spectrum)),
      overlap_(output_fft_.length() - block_out, 0.0f),
      time_in_(input_fft_.length(), 0.0f),
      spectrum_in_(input_fft_.length() / 2 + 1),
      spectrum_out_(output_fft_.length() / 2 + 1),
      time_out_(output_fft_.length()) {
    pending_.reserve(block_in + chunk_frames);
}

std::expected<void, std::string> FftResampler::process(std::span<const float> chunk, std::vector<float>& output) {
    if (chunk.size() != chunk_frames_)
        return std::unexpected(
            fmt::format("Resampler expects chunks of {} frames, got {}", chunk_frames_, chunk.size()));
    pending_.insert(pending_.end(), chunk.begin(), chunk.end());
    std::size_t used = 0;
    for (; pending_.size() - used >= block_in_; used += block_in_) process_block(pending_.data() + used, output);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return {};
}

void FftResampler::flush(std::vector<float>& output) {
    if (pending_.empty()) return;
    pending_.resize(block_in_, 0.0f);
    process_block(pending_.data(), output);
    pending_.clear();
}

void FftResampler::process_block(const float* block, std::vector<float>& output) {
    // The rest of time_in_ stays zero: the block's convolution with the filter fits in the
    // transform without wrapping round.
    std::copy_n(block, block_in_, time_in_.begin());
    input_fft_.forward(time_in_, spectrum_in_);
    // Bins past the filter's spectrum stay zero in spectrum_out_ from the start.
    for (std::size_t k = 0; k < filter_spectrum_.size(); ++k)
        spectrum_out_[k] = multiply(spectrum_in_[k], filter_spectrum_[k]);
    output_fft_.inverse(spectrum_out_, time_out_);

    const std::size_t start = output.size();
    output.resize(start + block_out_);
    // The tail is never longer than a block (the transform is at least twice the tail).
    std::copy_n(time_out_.begin(), block_out_, output.begin() + static_cast<std::ptrdiff_t>(start));
    for (std::size_t i = 0; i < overlap_.size(); ++i) output[start + i] += overlap_[i];
    std::copy(time_out_.begin() + static_cast<std::ptrdiff_t>(block_out_), time_out_.end(), overlap_.begin());
}

std::expected<StreamingResampler, std::string> StreamingResampler::create(std::uint32_t source_rate) {
    auto resampler = FftResampler::create(source_rate, target_sample_rate, resampler_chunk_frames, resampler_sub_chunks);
    if (!resampler) return std::unexpected(resampler.error());
    return StreamingResampler(std::move(*resampler), source_rate);
}

StreamingResampler::StreamingResampler(FftResampler resampler, std::uint32_t source_rate)
    : resampler_(std::move(resampler)), source_rate_(source_rate) {
    chunk_.reserve(resampler_.chunk_frames());
}

std::expected<void, std::string> StreamingResampler::push(std::span<const float> samples, std::vector<float>& output) {
    const std::size_t chunk_frames = resampler_.chunk_frames();
    const std::size_t start = output.size();
    input_frames_ += samples.size();
    auto processed = util::append_in_batches(samples, chunk_, chunk_frames, [&]() -> std::expected<void, std::string> {
        if (auto done = resampler_.process(chunk_, output); !done) return done;
        chunk_.clear();
        return {};
    });
    output_frames_ += output.size() - start;
    return processed;
}

std::expected<void, std::string> StreamingResampler::finish(std::vector<float>& output) {
    const std::size_t start = output.size();
    if (!chunk_.empty()) {
        chunk_.resize(resampler_.chunk_frames(), 0.0f);
        if (auto processed = resampler_.process(chunk_, output); !processed) return processed;
        chunk_.clear();
    }
    resampler_.flush(output);
    // Whole blocks never go past the input, so the output before the flush is at most the
    // total, and the flushed block reaches it.
    const std::uint64_t total = (input_frames_ * target_sample_rate + source_rate_ / 2) / source_rate_;
    const auto wanted = static_cast<std::size_t>(total > output_frames_ ? total - output_frames_ : 0);
    output.resize(start + std::min(wanted, output.size() - start));
    output_frames_ += output.size() - start;
    return {};
}

std::expected<std::vector<float>, std::string> resample_to_16k(std::span<const float> samples,
                                                               std::uint32_t source_rate) {
    auto resampler = StreamingResampler::create(source_rate);
    if (!resampler) return std::unexpected(resampler.error());
    std::vector<float> output;
    if (auto pushed = resampler->push(samples, output); !pushed) return std::unexpected(pushed.error());
    if (auto finished = resampler->finish(output); !finished) return std::unexpected(finished.error());
    return output;
}

}  // namespace sorvane::audio
