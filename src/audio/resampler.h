// Synchronous sample-rate conversion in the frequency domain, and the way the decoder feeds it.
//
// The converter works on blocks whose lengths keep the exact rate ratio (a block of k·a input
// samples becomes k·b output samples, a/b being the reduced ratio of the rates). Each block,
// padded with room for the filter's tail, goes through one forward FFT and is multiplied by a
// windowed-sinc low-pass; its spectrum is cut (or padded with zeros) to the output length, and
// one inverse FFT gives the output, each block's tail added to the next block's start. The
// filter puts its stop band at the lower of the two Nyquist frequencies, so nothing above 8 kHz
// folds back into a 16 kHz output; its delay is a whole number of output samples for the usual
// rates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "audio/real_fft.h"

namespace sorvane::audio {

inline constexpr std::uint32_t target_sample_rate = 16000;
inline constexpr std::size_t resampler_chunk_frames = 4096;
inline constexpr std::size_t resampler_sub_chunks = 2;

// Mono only: every caller down-mixes first.
class FftResampler {
public:
    // Fails for a rate outside 1 kHz … 768 kHz, a chunk of zero frames or zero sub-chunks.
    static std::expected<FftResampler, std::string> create(std::uint32_t input_rate, std::uint32_t output_rate,
                                                           std::size_t chunk_frames, std::size_t sub_chunks);

    std::size_t chunk_frames() const { return chunk_frames_; }

    // How far the output lags the input, in output frames (half the filter).
    double output_delay() const { return output_delay_; }

    // Takes exactly chunk_frames() input frames and appends the output frames that they
    // complete: a variable number per call, since blocks and chunks do not line up.
    std::expected<void, std::string> process(std::span<const float> chunk, std::vector<float>& output);

    // Converts the input held back for want of a whole block, padded with zeros: every input
    // frame given so far then has its output. Nothing may be processed afterwards.
    void flush(std::vector<float>& output);

private:
    FftResampler(std::size_t chunk_frames, std::size_t block_in, std::size_t block_out, double output_delay,
                 RealFft input_fft, RealFft output_fft, std::vector<std::complex<float>> filter_spectrum);

    void process_block(const float* block, std::vector<float>& output);

    std::size_t chunk_frames_;
    std::size_t block_in_;
    std::size_t block_out_;
    double output_delay_;
    RealFft input_fft_;
    RealFft output_fft_;
    std::vector<std::complex<float>> filter_spectrum_;  // already scaled for the inverse

    std::vector<float> pending_;  // input not yet making a whole block
    std::vector<float> overlap_;  // second half of the previous block's output
    std::vector<float> time_in_;
    std::vector<std::complex<float>> spectrum_in_;
    std::vector<std::complex<float>> spectrum_out_;
    std::vector<float> time_out_;
};

// Converts a mono stream to 16 kHz as it arrives: the samples are gathered into chunks of
// 4,096 frames for an FftResampler with 2 sub-chunks. At the end the last, partial chunk is
// padded with zeros, the converter is flushed, and the whole output is cut to the length the
// whole input stands for, round(n × 16000 / rate): with the delay kept at the front, only the
// input's last delay's worth is left out. Pushing a stream in any pieces gives exactly the
// output of resample_to_16k on the whole.
class StreamingResampler {
public:
    static std::expected<StreamingResampler, std::string> create(std::uint32_t source_rate);

    // Appends the output completed so far.
    std::expected<void, std::string> push(std::span<const float> samples, std::vector<float>& output);

    // Flushes the partial chunk; nothing may be pushed afterwards.
    std::expected<void, std::string> finish(std::vector<float>& output);

    double output_delay() const { return resampler_.output_delay(); }

private:
    StreamingResampler(FftResampler resampler, std::uint32_t source_rate);

    FftResampler resampler_;
    std::uint32_t source_rate_;
    std::vector<float> chunk_;
    std::uint64_t input_frames_ = 0;
    std::uint64_t output_frames_ = 0;
};

// The whole signal at once: the resampler's delay stays at the front of the output.
std::expected<std::vector<float>, std::string> resample_to_16k(std::span<const float> samples,
                                                               std::uint32_t source_rate);

}  // namespace sorvane::audio
