#include "ai/mel_spec.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <exception>
#include <latch>
#include <memory>
#include <system_error>

#include "ai/fft.h"
#include "util/thread_pool.h"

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

// The cosine is the correctly rounded 32-bit one (taken in 64 bits, rounded once), not the C
// library's cosf, which is an ulp off at some k. An ulp in one window value moves the bands
// that hold little more than rounding noise (far from a pure tone) by a few 1e-5, so the
// features would otherwise depend on the C library.
std::array<float, mel_frame_length> hann_window() {
    std::array<float, mel_frame_length> window{};
    for (std::size_t k = 0; k < mel_frame_length; ++k) {
        const float angle = static_cast<float>(k) * 6.2831855f / 399.0f;
        const auto cosine = static_cast<float>(std::cos(static_cast<double>(angle)));
        window[k] = (1.0f - cosine) * 0.5f;
    }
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

namespace {

// Everything a frame needs besides its samples, made once per call and only read after.
struct FrontEnd {
    std::array<float, mel_frame_length> window = hann_window();
    Filterbank weights = mel_filterbank();
    // The bins where each triangle is not zero: summing only there skips most of the 257 bins
    // and leaves every sum exactly as it was (the skipped terms are +0).
    std::array<std::pair<std::size_t, std::size_t>, mel_bands> support = filter_support(weights);
    ForwardFft fft{mel_fft_length};

    static std::array<std::pair<std::size_t, std::size_t>, mel_bands> filter_support(const Filterbank& weights) {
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
        return support;
    }

    // The 64 band values of one frame's magnitude spectrum.
    void bands(const std::array<float, mel_spectrum_bins>& magnitude, float* out) const {
        for (std::size_t b = 0; b < mel_bands; ++b) {
            const auto& filter = weights[b];
            float energy = 0.0f;
            for (std::size_t j = support[b].first; j < support[b].second; ++j) energy += filter[j] * magnitude[j];
            out[b] = std::log(energy + 0.001f);
        }
    }

    // Rows first..last-1 of the log-mel matrix, into out (64 values a frame). first is even.
    //
    // Both frames of a pair are real, so one complex transform serves two: the first frame goes
    // in the real parts, the next in the imaginary parts, and the two spectra are taken apart by
    // symmetry. The transform runs in 64 bits, so either spectrum is still within a rounding of
    // its own exact transform once rounded to 32 bits, as with one frame per transform.
    void frames(std::span<const float> samples, std::size_t first, std::size_t last, float* out) const {
        std::vector<double> re(mel_fft_length);
        std::vector<double> im(mel_fft_length);
        for (std::size_t t = first; t < last; t += 2) {
            const bool has_second = t + 1 < last;
            const auto one = windowed_fft_frame(samples, mel_frame_hop * t, window);
            const auto two = has_second ? windowed_fft_frame(samples, mel_frame_hop * (t + 1), window) : Spectrum{};
            for (std::size_t n = 0; n < mel_fft_length; ++n) {
                re[n] = one[n].real();
                im[n] = two[n].real();
            }
            fft.transform(re, im);

            // The model was trained on the mel sum of magnitudes, |X|, not of the power |X|²:
            // squaring doubles every log value and moves it against the 0.001 floor.
            std::array<float, mel_spectrum_bins> magnitude_one{};
            std::array<float, mel_spectrum_bins> magnitude_two{};
            for (std::size_t j = 0; j < mel_spectrum_bins; ++j) {
                // X[j] and the conjugate of X[N - j] give the first frame's bin as their mean
                // and the second's as their difference turned by -i.
                const std::size_t mirror = (mel_fft_length - j) % mel_fft_length;
                const auto a_re = static_cast<float>((re[j] + re[mirror]) * 0.5);
                const auto a_im = static_cast<float>((im[j] - im[mirror]) * 0.5);
                const auto b_re = static_cast<float>((im[j] + im[mirror]) * 0.5);
                const auto b_im = static_cast<float>((re[mirror] - re[j]) * 0.5);
                magnitude_one[j] = std::sqrt(a_re * a_re + a_im * a_im);
                magnitude_two[j] = std::sqrt(b_re * b_re + b_im * b_im);
            }
            bands(magnitude_one, out + (t - first) * mel_bands);
            if (has_second) bands(magnitude_two, out + (t + 1 - first) * mel_bands);
        }
    }
};

// While the front end runs, the model waits for it (it runs under the model's lock) and the
// cores are idle; the frames do not depend on each other, so a long input is cut into runs of
// frames computed at once. Each run starts on an even frame, so frames pair up as in one run
// and the result does not depend on the number of cores.
constexpr std::size_t frames_per_run = 128;
constexpr std::size_t max_runs = 8;

// Threads kept for the runs: starting threads anew for every chunk would cost a fifth of the
// front end's time. nullptr when none could be started; the calling thread then computes
// every run.
util::ThreadPool* run_helpers() {
    static const std::unique_ptr<util::ThreadPool> helpers = []() -> std::unique_ptr<util::ThreadPool> {
        const std::size_t threads = std::min(util::ThreadPool::default_size(), max_runs) - 1;
        if (threads == 0) return nullptr;
        try {
            return std::make_unique<util::ThreadPool>(threads);
        } catch (const std::system_error&) {
            return nullptr;
        }
    }();
    return helpers.get();
}

void compute_in_runs(std::size_t frames, const std::function<void(std::size_t, std::size_t)>& compute) {
    util::ThreadPool* helpers = run_helpers();
    const std::size_t most = helpers ? helpers->size() + 1 : 1;
    const std::size_t runs = std::clamp<std::size_t>((frames + frames_per_run - 1) / frames_per_run, 1, most);
    const std::size_t per_run = ((frames + runs - 1) / runs + 1) & ~std::size_t{1};
    const std::size_t helper_runs = per_run == 0 ? 0 : (frames - 1) / per_run;

    // The helpers use this frame's locals, so it is left only once every run has ended,
    // whatever ended it.
    std::vector<std::exception_ptr> failures(helper_runs + 1);
    auto compute_run = [&](std::size_t run) noexcept {
        try {
            compute(run * per_run, std::min((run + 1) * per_run, frames));
        } catch (...) {
            failures[run] = std::current_exception();
        }
    };
    std::latch ended(static_cast<std::ptrdiff_t>(helper_runs));
    for (std::size_t run = 1; run <= helper_runs; ++run) {
        try {
            helpers->spawn([&, run] {
                compute_run(run);
                ended.count_down();
            });
        } catch (...) {
            compute_run(run);  // the task could not even be queued
            ended.count_down();
        }
    }
    compute_run(0);
    ended.wait();
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::vector<MelPatch> log_mel_patches(std::span<const float> samples) {
    const FrontEnd front_end;
    const std::size_t frames = mel_frame_count(samples.size());
    std::vector<float> log_mel(frames * mel_bands);
    compute_in_runs(frames, [&](std::size_t first, std::size_t last) {
        front_end.frames(samples, first, last, log_mel.data() + first * mel_bands);
    });

    std::vector<MelPatch> patches;
    for (std::size_t first = 0; first + patch_frames <= frames; first += patch_frame_hop) {
        const auto begin = log_mel.begin() + static_cast<std::ptrdiff_t>(first * mel_bands);
        patches.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(patch_values));
    }
    return patches;
}

}  // namespace sorvane::ai
