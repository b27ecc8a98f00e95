#include "ai/mel_spec.h"

#include <cmath>

#include "ai/fft.h"

namespace sorvane::ai {

namespace {

using Filterbank = std::array<std::array<float, mel_spectrum_bins>, mel_bands>;
using Spectrum = std::array<std::complex<float>, mel_fft_length>;

// Inverse HTK mel scale.
float mel_to_hz(float mel) { return (std::pow(10.0f, mel / 2595.0f) - 1.0f) * 700.0f; }

std::array<float, mel_spectrum_bins> bin_frequencies() {
    std::array<float, mel_spectrum_bins> bins{};
    for (std::size_t j = 0; j + 1 < mel_spectrum_bins; ++j)
        bins[j] = (static_cast<float>(j) * 16000.0f) * (1.0f / static_cast<float>(mel_fft_length));
    bins[mel_spectrum_bins - 1] = 8000.0f;
    return bins;
}

// Triangles that peak at 1, neither normalised by width nor by area: the model was trained on
// exactly these weights.
Filterbank mel_filterbank() {
    const auto points = collect_mel_points(mel_low_edge, mel_high_edge);
    std::array<float, mel_points> hz{};
    for (std::size_t i = 0; i < mel_points; ++i) hz[i] = mel_to_hz(points[i]);
    const auto bins = bin_frequencies();

    Filterbank weights{};
    for (std::size_t band = 0; band < mel_bands; ++band) {
        const float left = hz[band];
        const float centre = hz[band + 1];
        const float right = hz[band + 2];
        for (std::size_t j = 0; j < mel_spectrum_bins; ++j) {
            const float f = bins[j];
            if (left <= f && f <= centre) weights[band][j] = (f - left) / (centre - left);
            else if (centre < f && f <= right) weights[band][j] = (right - f) / (right - centre);
        }
    }
    return weights;
}

}  // namespace

std::size_t mel_frame_count(std::size_t sample_count) {
    if (sample_count < mel_frame_length) return 0;
    return (sample_count - mel_frame_length) / mel_frame_hop + 1;
}

std::array<float, mel_frame_length> hann_window() {
    std::array<float, mel_frame_length> window{};
    for (std::size_t k = 0; k < mel_frame_length; ++k)
        window[k] = (1.0f - std::cos(static_cast<float>(k) * 6.2831855f / 399.0f)) * 0.5f;
    return window;
}

std::array<float, mel_points> collect_mel_points(float low_mel, float high_mel) {
    std::array<float, mel_points> points{};
    for (std::size_t i = 0; i < mel_points; ++i)
        points[i] = low_mel + ((high_mel - low_mel) * static_cast<float>(i)) / 65.0f;
    return points;
}

std::array<std::complex<float>, mel_fft_length> windowed_fft_frame(std::span<const float> samples,
                                                                   std::size_t frame_start,
                                                                   std::span<const float, mel_frame_length> window) {
    Spectrum frame{};
    const auto source = samples.subspan(frame_start, mel_frame_length);
    for (std::size_t k = 0; k < mel_frame_length; ++k) frame[k] = {source[k] * window[k], 0.0f};
    return frame;
}

std::vector<MelPatch> log_mel_patches(std::span<const float> samples) {
    const auto window = hann_window();
    const auto weights = mel_filterbank();
    // Each filter is a triangle: summing only where its weights are not zero skips most of
    // the 257 bins and leaves every sum exactly as it was (the skipped terms are +0).
    std::array<std::pair<std::size_t, std::size_t>, mel_bands> support{};
    for (std::size_t b = 0; b < mel_bands; ++b) {
        std::size_t first = 0, last = 0;
        for (std::size_t j = 0; j < mel_spectrum_bins; ++j)
            if (weights[b][j] != 0.0f) {
                if (last == 0) first = j;
                last = j + 1;
            }
        support[b] = {first, last};
    }
    ForwardFft fft(mel_fft_length);

    const std::size_t frames = mel_frame_count(samples.size());
    std::vector<float> log_mel;
    log_mel.reserve(frames * mel_bands);
    auto append_bands = [&](const std::array<float, mel_spectrum_bins>& power) {
        for (std::size_t b = 0; b < mel_bands; ++b) {
            const auto& filter = weights[b];
            float energy = 0.0f;
            for (std::size_t j = support[b].first; j < support[b].second; ++j) energy += filter[j] * power[j];
            log_mel.push_back(std::log(energy + 0.001f));
        }
    };

    // Both frames are real, so one complex transform serves two: the first frame goes in the
    // real parts, the next in the imaginary parts, and the two spectra are taken apart by
    // symmetry. The transform runs in 64 bits, so either spectrum is still within a rounding
    // of its own exact transform once rounded to 32 bits, as with one frame per transform.
    std::vector<std::complex<double>> pair(mel_fft_length);
    for (std::size_t t = 0; t < frames; t += 2) {
        const bool has_second = t + 1 < frames;
        const auto first = windowed_fft_frame(samples, mel_frame_hop * t, window);
        const auto second = has_second ? windowed_fft_frame(samples, mel_frame_hop * (t + 1), window) : Spectrum{};
        for (std::size_t n = 0; n < mel_fft_length; ++n) pair[n] = {first[n].real(), second[n].real()};
        fft.transform(std::span<std::complex<double>>(pair));

        std::array<float, mel_spectrum_bins> power_first{};
        std::array<float, mel_spectrum_bins> power_second{};
        for (std::size_t j = 0; j < mel_spectrum_bins; ++j) {
            const std::complex<double> z = pair[j];
            const std::complex<double> mirrored = std::conj(pair[(mel_fft_length - j) % mel_fft_length]);
            const auto a = std::complex<float>((z + mirrored) * 0.5);
            const auto b = std::complex<float>(std::complex<double>(z.imag() - mirrored.imag(), mirrored.real() - z.real()) * 0.5);
            power_first[j] = a.real() * a.real() + a.imag() * a.imag();
            power_second[j] = b.real() * b.real() + b.imag() * b.imag();
        }
        append_bands(power_first);
        if (has_second) append_bands(power_second);
    }

    std::vector<MelPatch> patches;
    for (std::size_t first = 0; first + patch_frames <= frames; first += patch_frame_hop) {
        const auto begin = log_mel.begin() + static_cast<std::ptrdiff_t>(first * mel_bands);
        patches.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(patch_values));
    }
    return patches;
}

}  // namespace sorvane::ai
