// The sound-event model's front end: 16 kHz mono audio in, log-mel patches out (96 frames of
// 64 bands, one patch every 48 frames). The arithmetic is 32-bit and follows fixed formulas
// so that the model sees the input it was trained on; this file's library is compiled without
// floating-point contraction for that reason.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace sorvane::ai {

inline constexpr std::size_t mel_frame_length = 400;  // 25 ms
inline constexpr std::size_t mel_frame_hop = 160;     // 10 ms
inline constexpr std::size_t mel_fft_length = 512;
inline constexpr std::size_t mel_spectrum_bins = mel_fft_length / 2 + 1;
inline constexpr std::size_t mel_bands = 64;
inline constexpr std::size_t mel_points = mel_bands + 2;
inline constexpr std::size_t patch_frames = 96;
inline constexpr std::size_t patch_frame_hop = 48;
inline constexpr std::size_t patch_values = patch_frames * mel_bands;

// The HTK mel values of 125 Hz and 7,500 Hz, the edges of the filterbank.
inline constexpr float mel_low_edge = 185.16862f;
inline constexpr float mel_high_edge = 2773.3176f;

// patch_values values, frame-major: frame t of the patch, band b at 64·t + b.
using MelPatch = std::vector<float>;

// Every complete patch of the input; fewer than 96 frames give none. Cannot fail.
std::vector<MelPatch> log_mel_patches(std::span<const float> samples);

// floor((n - 400) / 160) + 1 frames, none below 400 samples; the samples after the last whole
// frame are not used.
std::size_t mel_frame_count(std::size_t sample_count);

// The symmetric Hann window (divisor 399): both ends exactly 0.
std::array<float, mel_frame_length> hann_window();

// The 66 points, evenly spaced on the mel scale from low to high inclusive.
std::array<float, mel_points> collect_mel_points(float low_mel, float high_mel);

// The transform's input for the frame starting at frame_start: the windowed samples, then zeros
// up to 512. The frame must lie inside the samples.
std::array<std::complex<float>, mel_fft_length> windowed_fft_frame(std::span<const float> samples,
                                                                   std::size_t frame_start,
                                                                   std::span<const float, mel_frame_length> window);

}  // namespace sorvane::ai
