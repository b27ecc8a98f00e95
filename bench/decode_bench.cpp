// Measures the decoding to 16 kHz mono against the ffmpeg command line on the same files, like
// for like: both as whole processes writing raw floats to /dev/null (decode_file, built beside
// this, against `ffmpeg -i F -ac 1 -ar 16000 -f f32le -y /dev/null`), timed by the same harness
// with the processor time of each (where a decoder has frame threads, wall time alone hides
// them), best of 5, alternating; and inside a process, the decoding into a sink that keeps nothing
// against ffmpeg's own `-benchmark` time. Then the agreement of the two outputs over the whole
// file: correlation and error after aligning for the delay, and the sample counts. Last, the
// peak memory of decoding one hour of 48 kHz stereo into one buffer.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/decode.h"
#include "audio/real_fft.h"
#include "child_process.h"
#include "options.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 5;

constexpr const char* usage = R"(Usage: decode_bench [--minutes N] [--work DIR]
       decode_bench --peak-memory FILE   (used by the above in a child process)

  --minutes N   the length of each file (default 10)
  --work DIR    where the files are written and kept (default: a fresh temporary folder)
  --help        this text
)";

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The faster of two whole-process runs, by wall time.
sorvane::bench::Measured faster(const sorvane::bench::Measured& a, const sorvane::bench::Measured& b) {
    return b.seconds < a.seconds ? b : a;
}

std::vector<std::string> ffmpeg_command(const fs::path& file, const std::string& output) {
    return {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-ac", "1", "-ar", "16000", "-f", "f32le", "-y",
            output};
}

// ffmpeg's own measure of its decoding, "rtime" of -benchmark: from its start of work to its
// end, leaving out the process's start and the loading of its libraries.
double ffmpeg_benchmark_seconds(const fs::path& file) {
    const std::string command = fmt::format(
        "ffmpeg -nostdin -hide_banner -nostats -benchmark -i {} -ac 1 -ar 16000 -f f32le -y /dev/null 2>&1",
        quoted(file));
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run ffmpeg");
    char line[1024];
    double seconds = -1;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const char* rtime = std::strstr(line, "rtime=");
        if (std::strncmp(line, "bench:", 6) == 0 && rtime != nullptr) seconds = std::strtod(rtime + 6, nullptr);
    }
    if (pclose(pipe) != 0 || seconds < 0) throw std::runtime_error("no -benchmark time from ffmpeg for " + file.string());
    return seconds;
}

class NullSink : public sorvane::audio::SampleSink {
public:
    void announce(double) override {}
    std::expected<void, std::string> write(std::span<const float> samples) override {
        count += samples.size();
        return {};
    }
    std::size_t count = 0;
};

double in_process_seconds(const fs::path& file) {
    NullSink sink;
    const auto start = Clock::now();
    auto decoded = sorvane::audio::stream_audio_16k_mono(file, sink);
    const double seconds = seconds_since(start);
    if (!decoded) throw std::runtime_error(file.string() + ": " + decoded.error());
    return seconds;
}

std::vector<float> read_floats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples(fs::file_size(path) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return samples;
}

// How many 16 kHz samples ours lags theirs by (ours[n + lag] lines up with theirs[n]), from
// the cross-correlation's peak over 2^20 samples from the middle, refined between samples by a
// parabola through the peak. Our output keeps the codecs' priming samples, which ffmpeg trims,
// so the lag need not be whole.
double lag_of(const std::vector<float>& ours, const std::vector<float>& theirs) {
    constexpr std::size_t window = std::size_t{1} << 20;
    const std::size_t shorter = std::min(ours.size(), theirs.size());
    if (shorter < window) throw std::runtime_error("too short to align: use --minutes 2 or more");
    const std::size_t start = (shorter - window) / 2;
    sorvane::audio::RealFft fft(window);
    std::vector<std::complex<float>> a(window / 2 + 1), b(window / 2 + 1), product(window / 2 + 1);
    fft.forward(std::span(ours).subspan(start, window), a);
    fft.forward(std::span(theirs).subspan(start, window), b);
    for (std::size_t k = 0; k < a.size(); ++k) product[k] = a[k] * std::conj(b[k]);
    std::vector<float> correlation(window);
    fft.inverse(product, correlation);
    const auto peak =
        static_cast<std::size_t>(std::max_element(correlation.begin(), correlation.end()) - correlation.begin());
    const double left = correlation[(peak + window - 1) % window], middle = correlation[peak],
                 right = correlation[(peak + 1) % window];
    const double offset = 0.5 * (left - right) / (left - 2 * middle + right);
    return (peak < window / 2 ? static_cast<double>(peak) : static_cast<double>(peak) - window) + offset;
}

struct Agreement {
    double lag;
    double correlation;  // Pearson's: blind to a difference of gain
    double gain;         // theirs ÷ ours, fitted by least squares: ffmpeg's down-mix is not the mean
    double snr_db;       // ours against what is left of the difference once the gain is matched
};

// Over the whole file: theirs delayed by the lag (a 64-tap Hann-windowed sinc for the fraction
// of a sample), then compared with ours at every sample both cover, beginning and end
// included.
Agreement agreement(const std::vector<float>& ours, const std::vector<float>& theirs) {
    const double lag = lag_of(ours, theirs);
    constexpr int half = 32;
    const double whole = std::floor(lag);
    const double fraction = lag - whole;
    double taps[2 * half];
    for (int j = -half + 1; j <= half; ++j) {
        const double x = j - 1 - fraction;  // theirs[n - whole - j + 1] weighs sinc(x)
        const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double hann = 0.5 + 0.5 * std::cos(std::numbers::pi * x / (half + 1));
        taps[j + half - 1] = sinc * hann;
    }
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    std::size_t count = 0;
    for (std::size_t n = 0; n < ours.size(); ++n) {
        const double centre = static_cast<double>(n) - whole;
        if (centre - half < 0 || centre + half >= static_cast<double>(theirs.size())) continue;
        const auto m = static_cast<std::ptrdiff_t>(centre);
        double y = 0;
        for (int j = -half + 1; j <= half; ++j) y += taps[j + half - 1] * theirs[static_cast<std::size_t>(m - j + 1)];
        const double x = ours[n];
        sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
        ++count;
    }
    const double c = static_cast<double>(count);
    // With theirs = g·ours + e and g = Σxy ÷ Σx², the error's energy is Σy² − g·Σxy.
    const double gain = sab / saa;
    return {lag, (sab - sa * sb / c) / std::sqrt((saa - sa * sa / c) * (sbb - sb * sb / c)), gain,
            10 * std::log10(gain * gain * saa / (sbb - gain * sab))};
}

long peak_rss_kib() {
    rusage resources{};
    getrusage(RUSAGE_SELF, &resources);
    return resources.ru_maxrss;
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

struct Case {
    const char* label;
    const char* file;
    const char* options;
    double rate;  // the rate the file decodes at
};

void speed_and_agreement(const fs::path& work, const fs::path& decode_file, int minutes) {
    const fs::path source = work / "source.wav";
    if (!fs::exists(source)) {
        // Two swept tones under pink noise: every band has something in it, and the lossy
        // codecs have real work to do.
        shell(fmt::format("sox -R -D -q -n -r 44100 -c 2 -b 16 {} synth {} sine 200:3000 sine 300:6500 "
                          "synth pinknoise mix vol 0.4",
                          quoted(source), minutes * 60));
    }
    const Case cases[] = {
        {"WAV 44.1 kHz stereo", "bench.wav", "-c:a pcm_s16le", 44100},
        {"WAV 48 kHz stereo", "bench48.wav", "-ar 48000 -c:a pcm_s16le", 48000},
        {"MP3 128 kb/s", "bench.mp3", "-c:a libmp3lame -b:a 128k", 44100},
        {"FLAC", "bench.flac", "-c:a flac", 44100},
        {"AAC (M4A) 128 kb/s", "bench.m4a", "-c:a aac -b:a 128k", 44100},
        {"Ogg Vorbis q4", "bench.ogg", "-c:a libvorbis -q:a 4", 44100},
        {"Opus 96 kb/s (Ogg)", "bench.opus", "-c:a libopus -b:a 96k", 48000},
    };
    std::printf("%d minutes of 44.1 kHz stereo (the 48 kHz WAV and the Opus resampled from it by ffmpeg); "
                "best of %d alternating runs\n\n",
                minutes, runs);
    std::printf("%-20s | %9s %9s %6s | %9s %9s | %9s %9s %6s | %8s %10s %6s %8s | %9s %9s\n", "", "process", "", "",
                "processor", "time", "in-process", "-bench", "", "", "", "", "", "samples", "");
    std::printf("%-20s | %9s %9s %6s | %9s %9s | %9s %9s %6s | %8s %10s %6s %8s | %9s %9s\n", "file", "ours (s)",
                "ffmpeg", "ratio", "ours (s)", "ffmpeg", "ours (s)", "ffmpeg", "ratio", "lag", "correlation", "gain",
                "SNR (dB)", "ours", "- ffmpeg");
    for (const Case& c : cases) {
        const fs::path file = work / c.file;
        if (!fs::exists(file))
            shell(fmt::format("ffmpeg -nostdin -v error -y -i {} {} {}", quoted(source), c.options, quoted(file)));
        sorvane::bench::Measured process_ours{1e300}, process_ffmpeg{1e300};
        double inside_ours = 1e300, inside_ffmpeg = 1e300;
        for (int run = 0; run < runs; ++run) {
            process_ours =
                faster(process_ours, sorvane::bench::run_process({decode_file.string(), file.string(), "/dev/null"}));
            process_ffmpeg = faster(process_ffmpeg, sorvane::bench::run_process(ffmpeg_command(file, "/dev/null")));
            inside_ours = std::min(inside_ours, in_process_seconds(file));
            inside_ffmpeg = std::min(inside_ffmpeg, ffmpeg_benchmark_seconds(file));
        }
        const fs::path ours_file = work / "ours.f32", theirs_file = work / "theirs.f32";
        sorvane::bench::run_process({decode_file.string(), file.string(), ours_file.string()});
        sorvane::bench::run_process(ffmpeg_command(file, theirs_file.string()));
        const auto ours = read_floats(ours_file), theirs = read_floats(theirs_file);
        const Agreement agreed = agreement(ours, theirs);
        // In frames of the file's own rate: the target is within one 4,096-frame block.
        const double frames_apart =
            (static_cast<double>(ours.size()) - static_cast<double>(theirs.size())) * c.rate / 16000.0;
        std::printf("%-20s | %9.3f %9.3f %6.2f | %9.3f %9.3f | %9.3f %9.3f %6.2f | %8.2f %10.6f %6.3f %8.1f | %9zu "
                    "%+9.0f\n",
                    c.label, process_ours.seconds, process_ffmpeg.seconds,
                    process_ours.seconds / process_ffmpeg.seconds, process_ours.processor_seconds, process_ffmpeg.processor_seconds, inside_ours, inside_ffmpeg,
                    inside_ours / inside_ffmpeg, agreed.lag, agreed.correlation, agreed.gain, agreed.snr_db,
                    ours.size(), static_cast<double>(ours.size()) - static_cast<double>(theirs.size()));
        std::printf("%-20s   (%+.0f frames at %.0f Hz)\n", "", frames_apart, c.rate);
        fs::remove(ours_file);
        fs::remove(theirs_file);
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
    std::printf("\none hour of 48 kHz stereo (WAV) into one buffer: output %.1f MB; peak resident %.1f MB (%.1f MB "
                "before decoding); target 1.2 x output + 50 MB = %.1f MB\n",
                output_mb, static_cast<double>(peak) * 1024 / 1e6, static_cast<double>(before) * 1024 / 1e6,
                1.2 * output_mb + 50);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        if (arguments.size() == 2 && arguments[0] == "--peak-memory") return peak_memory_child(arguments[1]);
        const sorvane::bench::Options options(argc, argv, {"--minutes", "--work"}, {}, usage);
        const int minutes = std::stoi(options.value("--minutes", "10"));
        fs::path work = options.value("--work", "");
        if (minutes < 2) throw std::runtime_error("--minutes must be at least 2");
        if (work.empty()) {
            std::string pattern = (fs::temp_directory_path() / "sorvane-bench-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
            work = pattern;
        }
        fs::create_directories(work);
        const fs::path self = fs::read_symlink("/proc/self/exe");
        speed_and_agreement(work, self.parent_path() / "decode_file", minutes);
        peak_memory(work, self);
        std::printf("\nfiles kept in %s\n", work.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "decode_bench: %s\n\n%s", error.what(), usage);
        return 1;
    }
    return 0;
}
