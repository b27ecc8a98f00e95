// Measures load_audio_16k_mono against the ffmpeg command line on the same files, side by side:
// speed, agreement of the 16 kHz output (correlation after aligning for delay), and the peak
// memory of decoding one hour of 48 kHz stereo.
//
// Usage: decode_bench [--minutes N] [--work DIR]   (defaults: 10 minutes, a fresh temporary folder)
//        decode_bench --peak-memory FILE           (used by the above in a child process)
//
// Needs sox and ffmpeg on the PATH. Not a test: nothing here passes or fails.

#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/real_fft.h"
#include "audio/decode.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 3;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// ffmpeg's 16 kHz mono float output, and how long it took.
std::vector<float> run_ffmpeg(const fs::path& file, double& seconds) {
    const std::string command =
        fmt::format("ffmpeg -nostdin -v error -i {} -ac 1 -ar 16000 -f f32le -", quoted(file));
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run ffmpeg");
    std::vector<float> samples;
    float buffer[16384];
    std::size_t got;
    while ((got = std::fread(buffer, sizeof(float), std::size(buffer), pipe)) > 0)
        samples.insert(samples.end(), buffer, buffer + got);
    if (pclose(pipe) != 0) throw std::runtime_error("ffmpeg failed on " + file.string());
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return samples;
}

std::vector<float> run_ours(const fs::path& file, double& seconds) {
    const auto start = Clock::now();
    auto samples = sorvane::audio::load_audio_16k_mono(file);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!samples) throw std::runtime_error(file.string() + ": " + samples.error());
    return std::move(*samples);
}

struct Alignment {
    double lag;  // ours[n + lag] lines up with theirs[n], in 16 kHz samples
    double correlation;
};

// Over a window of 2^20 samples from the middle: the cross-correlation's peak gives the lag
// (refined between samples by a parabola through the peak), then theirs is shifted by exactly
// that lag in the frequency domain and Pearson's correlation taken away from the window's edges.
// Our output keeps the codecs' priming samples, which ffmpeg trims, so the lag need not be whole.
Alignment align(const std::vector<float>& ours, const std::vector<float>& theirs) {
    constexpr std::size_t window = std::size_t{1} << 20;
    const std::size_t start = (std::min(ours.size(), theirs.size()) - window) / 2;
    sorvane::ai::RealFft fft(window);
    std::vector<std::complex<float>> a(window / 2 + 1), b(window / 2 + 1), product(window / 2 + 1);
    fft.forward(std::span(ours).subspan(start, window), a);
    fft.forward(std::span(theirs).subspan(start, window), b);
    for (std::size_t k = 0; k < a.size(); ++k) product[k] = a[k] * std::conj(b[k]);
    std::vector<float> correlation(window);
    fft.inverse(product, correlation);
    const auto peak = static_cast<std::size_t>(std::max_element(correlation.begin(), correlation.end()) - correlation.begin());
    const double left = correlation[(peak + window - 1) % window], middle = correlation[peak],
                 right = correlation[(peak + 1) % window];
    const double offset = 0.5 * (left - right) / (left - 2 * middle + right);
    const double lag = (peak < window / 2 ? static_cast<double>(peak) : static_cast<double>(peak) - window) + offset;

    for (std::size_t k = 0; k < b.size(); ++k)
        b[k] *= std::polar(1.0f / window, static_cast<float>(-2.0 * std::numbers::pi * static_cast<double>(k) * lag / window));
    std::vector<float> shifted(window);
    fft.inverse(b, shifted);
    const std::size_t margin = 16000;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t n = margin; n < window - margin; ++n) {
        const double x = ours[start + n], y = shifted[n];
        sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    }
    const double count = static_cast<double>(window - 2 * margin);
    return {lag, (sab - sa * sb / count) / std::sqrt((saa - sa * sa / count) * (sbb - sb * sb / count))};
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int peak_memory_child(const fs::path& file) {
    const long before = peak_rss_kib();
    auto samples = sorvane::audio::load_audio_16k_mono(file);
    if (!samples) {
        std::fprintf(stderr, "%s\n", samples.error().c_str());
        return 1;
    }
    std::printf("%zu %ld %ld\n", samples->size(), before, peak_rss_kib());
    return 0;
}

void speed_and_agreement(const fs::path& work, int minutes) {
    const fs::path source = work / "source.wav";
    if (!fs::exists(source)) {
        // Two swept tones under pink noise: every band has something in it, and the lossy
        // codecs have real work to do.
        shell(fmt::format("sox -R -D -q -n -r 44100 -c 2 -b 16 {} synth {} sine 200:3000 sine 300:6500 "
                          "synth pinknoise mix vol 0.4",
                          quoted(source), minutes * 60));
    }
    struct Case {
        const char* label;
        const char* file;
        const char* options;
    };
    const Case cases[] = {
        {"WAV 44.1 kHz stereo", "bench.wav", "-c:a pcm_s16le"},
        {"WAV 48 kHz stereo", "bench48.wav", "-ar 48000 -c:a pcm_s16le"},
        {"MP3 128 kb/s", "bench.mp3", "-c:a libmp3lame -b:a 128k"},
        {"FLAC", "bench.flac", "-c:a flac"},
        {"AAC (M4A) 128 kb/s", "bench.m4a", "-c:a aac -b:a 128k"},
        {"Ogg Vorbis q4", "bench.ogg", "-c:a libvorbis -q:a 4"},
    };
    std::printf("%d minutes of 44.1 kHz stereo (the 48 kHz WAV resampled from it by ffmpeg); best of %d runs\n\n",
                minutes, runs);
    std::printf("%-22s %10s %10s %7s %9s %12s\n", "file", "ours (s)", "ffmpeg (s)", "ratio", "lag", "correlation");
    for (const Case& c : cases) {
        const fs::path file = work / c.file;
        if (!fs::exists(file))
            shell(fmt::format("ffmpeg -nostdin -v error -y -i {} {} {}", quoted(source), c.options, quoted(file)));
        double ours_best = 1e300, theirs_best = 1e300;
        std::vector<float> ours, theirs;
        for (int run = 0; run < runs; ++run) {
            double seconds;
            ours = run_ours(file, seconds);
            ours_best = std::min(ours_best, seconds);
            theirs = run_ffmpeg(file, seconds);
            theirs_best = std::min(theirs_best, seconds);
        }
        const Alignment alignment = align(ours, theirs);
        std::printf("%-22s %10.3f %10.3f %7.2f %9.2f %12.6f\n", c.label, ours_best, theirs_best, ours_best / theirs_best,
                    alignment.lag, alignment.correlation);
    }
}

void peak_memory(const fs::path& work, const fs::path& self) {
    const fs::path hour = work / "hour48.wav";
    if (!fs::exists(hour))
        shell(fmt::format("sox -R -D -q -n -r 48000 -c 2 -b 16 {} synth 3600 sine 200:3000 sine 300:6500 "
                          "synth pinknoise mix vol 0.4",
                          quoted(hour)));
    FILE* child = popen(fmt::format("{} --peak-memory {}", quoted(self), quoted(hour)).c_str(), "r");
    std::size_t samples = 0;
    long before = 0, peak = 0;
    if (child == nullptr || std::fscanf(child, "%zu %ld %ld", &samples, &before, &peak) != 3 || pclose(child) != 0)
        throw std::runtime_error("the peak-memory run failed");
    const double output_mb = static_cast<double>(samples) * sizeof(float) / 1e6;
    std::printf("\none hour of 48 kHz stereo (WAV): output %.1f MB; peak resident %.1f MB (%.1f MB before decoding); "
                "target 1.2 x output + 50 MB = %.1f MB\n",
                output_mb, static_cast<double>(peak) * 1024 / 1e6, static_cast<double>(before) * 1024 / 1e6,
                1.2 * output_mb + 50);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--peak-memory") return peak_memory_child(argv[2]);
        int minutes = 10;
        fs::path work;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--minutes") minutes = std::stoi(argv[i + 1]);
            else if (option == "--work") work = argv[i + 1];
            else throw std::runtime_error("unknown option " + option);
        }
        if (work.empty()) {
            std::string pattern = (fs::temp_directory_path() / "sorvane-bench-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
            work = pattern;
        }
        fs::create_directories(work);
        speed_and_agreement(work, minutes);
        peak_memory(work, fs::read_symlink("/proc/self/exe"));
        std::printf("\nfiles kept in %s\n", work.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "decode_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
