// Measures transcribe() against whisper.cpp's own whisper-cli, built from the same vendored
// source, on the same model, the same 16 kHz audio and the same parameters (beam 5, token
// timestamps, no GPU, no flash attention, the same threads), each as a whole process of its
// own: wall time and peak resident memory. Then transcribe() on the same file with 20 % of it
// marked as speech, whose cost should follow its number of chunks.
//
// The model is a stand-in with the full large-v3-turbo shapes and q5_0 weights (about 574 MB,
// written by scripts/fixtures/whisper_stand_in_model.py --full-size into the work folder on the
// first run), so the time is that of the real model's arithmetic; its decoder says one text per
// window, so the decoding part is shorter than with real speech.
//
// Usage: transcribe_bench [--minutes N] [--threads N] [--rounds N] [--work DIR]
//        (defaults: 5 minutes, one thread per physical core, 1 round, /tmp/sorvane-transcribe-bench)
//
// Not a test: nothing here passes or fails.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "ai/physical_cores.h"
#include "ai/transcriber.h"
#include "child_process.h"
#include "options.h"
#include "support/pcm_wav.h"

namespace {

namespace fs = std::filesystem;
using sorvane::bench::Measured;
using sorvane::bench::run_process;

constexpr const char* usage = R"(Usage: transcribe_bench [--minutes N] [--threads N] [--rounds N] [--work DIR]

  --minutes N   the audio's length (default 5)
  --threads N   the threads of both sides (default: one per physical core)
  --rounds N    how many alternating rounds (default 1)
  --work DIR    where the model and the audio are written and kept
                (default /tmp/sorvane-transcribe-bench)
  --help        this text
)";

// Speech-like enough for a benchmark: a tone gliding through the voice range with a noise floor.
void write_audio(const fs::path& path, std::uint32_t seconds) {
    const std::uint32_t frames = seconds * 16'000;
    std::string bytes = sorvane::test::pcm_wav_header(16'000, 1, frames);
    std::uint32_t noise = 1;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = i / 16'000.0;
        noise = noise * 1'664'525u + 1'013'904'223u;
        const double value = 0.3 * std::sin(2 * 3.14159265 * (150 + 100 * std::sin(t)) * t) +
                             0.01 * ((noise >> 16) / 32768.0 - 1.0);
        sorvane::test::put_le(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 32767)), 2);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// The child: one run of transcribe() on the file, with speech segments when given.
int run_ours(int argc, char** argv) {
    std::optional<std::vector<sorvane::ai::TimeSpan>> speech;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (!speech) speech.emplace();
        speech->push_back({std::stod(argv[i]), std::stod(argv[i + 1])});
    }
    auto result = sorvane::ai::transcribe(argv[2], argv[3], speech, "he", [] { return false; }, [](float) {});
    if (!result) {
        std::fprintf(stdout, "transcribe failed: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc >= 4 && std::string(argv[1]) == "--run-ours") return run_ours(argc, argv);

    const sorvane::bench::Options options(argc, argv, {"--minutes", "--threads", "--rounds", "--work"}, {}, usage);
    const auto minutes = static_cast<std::uint32_t>(std::stoul(options.value("--minutes", "5")));
    const std::size_t threads =
        std::stoul(options.value("--threads", std::to_string(sorvane::ai::physical_core_count())));
    const int rounds = std::stoi(options.value("--rounds", "1"));
    const fs::path work = options.value("--work", "/tmp/sorvane-transcribe-bench");

    const fs::path models = work / "models";
    const fs::path model = models / sorvane::ai::whisper_model_file_name;
    fs::create_directories(models);
    if (!fs::exists(model)) {
        std::printf("writing the full-size stand-in model (about 574 MB)...\n");
        const std::string command = fmt::format("/usr/bin/python3 '{}' '{}' --full-size", SORVANE_WHISPER_MODEL_SCRIPT,
                                                model.string());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write the model");
    }
    const fs::path audio = work / fmt::format("audio-{}min.wav", minutes);
    if (!fs::exists(audio)) write_audio(audio, minutes * 60);
    setenv(sorvane::ai::whisper_threads_variable, std::to_string(threads).c_str(), 1);

    // Speech segments covering a fifth of the file, in 30-second stretches spread over it.
    const std::uint32_t chunks = minutes * 2;
    const std::uint32_t speech_chunks = std::max<std::uint32_t>(1, chunks / 5);
    std::vector<std::string> ours{"/proc/self/exe", "--run-ours", models.string(), audio.string()};
    std::vector<std::string> ours_speech = ours;  // completed below
    for (std::uint32_t k = 0; k < speech_chunks; ++k) {
        const double start = 30.0 * (k * chunks / speech_chunks);
        ours_speech.push_back(fmt::format("{}", start));
        ours_speech.push_back(fmt::format("{}", start + 30.0));
    }
    std::vector<std::string> cli{SORVANE_WHISPER_CLI, "-m", model.string(), "-f", audio.string(), "-l", "he",
                                       "-bs", "5", "-t", std::to_string(threads), "-ng", "-nfa", "-ojf", "-np",
                                       "-of", (work / "cli").string()};
    std::vector<std::string> self = ours;
    self[0] = fs::read_symlink("/proc/self/exe").string();
    ours_speech[0] = self[0];

    std::printf("%u min of audio (%u chunks), %zu threads, model %s\n", minutes, chunks, threads, model.c_str());
    Measured best_ours{1e300, 0}, best_cli{1e300, 0}, best_speech{1e300, 0};
    for (int round = 0; round < rounds; ++round) {
        auto keep = [](Measured& best, Measured now) {
            best.seconds = std::min(best.seconds, now.seconds);
            best.peak_mb = std::max(best.peak_mb, now.peak_mb);
        };
        for (auto [best, args, name] : {std::tuple{&best_ours, &self, "transcribe(), whole file"},
                                        std::tuple{&best_cli, &cli, "whisper-cli, whole file"},
                                        std::tuple{&best_speech, &ours_speech, "transcribe(), 20% speech"}}) {
            const Measured now = run_process(*args);
            keep(*best, now);
            std::printf("round %d: %s %.1f s, %.0f MB\n", round + 1, name, now.seconds, now.peak_mb);
            std::fflush(stdout);
        }
    }
    const double audio_sec = minutes * 60.0;
    std::printf("\n| run | wall (s) | real-time factor | peak memory (MB) |\n|---|---|---|---|\n");
    std::printf("| transcribe(), whole file (%u chunks) | %.1f | %.3f | %.0f |\n", chunks, best_ours.seconds,
                best_ours.seconds / audio_sec, best_ours.peak_mb);
    std::printf("| whisper-cli, whole file | %.1f | %.3f | %.0f |\n", best_cli.seconds, best_cli.seconds / audio_sec,
                best_cli.peak_mb);
    std::printf("| transcribe(), 20%% speech (%u chunks) | %.1f | %.3f | %.0f |\n", speech_chunks,
                best_speech.seconds, best_speech.seconds / audio_sec, best_speech.peak_mb);
    std::printf("\nours / whisper-cli = %.3f; 20%% speech / whole file = %.3f (chunks: %.3f)\n",
                best_ours.seconds / best_cli.seconds, best_speech.seconds / best_ours.seconds,
                static_cast<double>(speech_chunks) / chunks);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "transcribe_bench: %s\n", error.what());
    return 1;
}
