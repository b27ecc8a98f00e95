// Measures transcribe() against whisper.cpp's own whisper-cli, built from the same vendored
// source, on the same model, the same 16 kHz audio and the same parameters (beam 5, token
// timestamps, no GPU, no flash attention, the same threads), each a whole process of its own.
//
// Like for like: whisper-cli is handed 30-second files, one per chunk of ours, so both run
// whisper.cpp once per 30-second window. Handed a whole long file instead, whisper-cli seeks by
// the decoded timestamps and decodes most windows several times, which is other work. Rows:
// one chunk each; the whole file (ours) against its chunk files in one whisper-cli process (one
// model load each); then the whole file with 20 % of it marked as speech, whose cost should
// follow its number of chunks. Each run is timed as a whole process (wall, peak resident
// memory) and from inside: transcribe()'s own call, and whisper-cli's own "total time" (from
// its model load to its output), which leave out process start and exit alike.
//
// The model is a stand-in with the full large-v3-turbo shapes and q5_0 weights (about 574 MB,
// written by scripts/fixtures/whisper_stand_in_model.py --full-size into the work folder on the
// first run), so the time is that of the real model's arithmetic; its decoder says one text per
// window, so the decoding part is shorter than with real speech, on both sides alike.
//
// Usage: transcribe_bench [--minutes N] [--threads N] [--rounds N] [--work DIR] [--stop-latency]
//        (defaults: 5 minutes, one thread per physical core, 3 rounds,
//        /tmp/sorvane-transcribe-bench). The runs take turns within each round, and the best
//        of the rounds is kept for each. --stop-latency measures instead how long a stop asked
//        for 2, 5 and 10 s into a chunk takes to end the run, from the moment it was wanted.
//
// Not a test: nothing here passes or fails.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/physical_cores.h"
#include "ai/transcriber.h"
#include "child_process.h"
#include "options.h"
#include "support/pcm_wav.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* usage = R"(Usage: transcribe_bench [--minutes N] [--threads N] [--rounds N] [--work DIR] [--stop-latency]

  --minutes N   the audio's length (default 5)
  --threads N   the threads of both sides (default: one per physical core)
  --rounds N    how many rounds, the runs taking turns within each (default 3)
  --work DIR    where the model and the audio are written and kept
                (default /tmp/sorvane-transcribe-bench)
  --stop-latency  only measure how long a stop asked for during a chunk takes
  --help        this text
)";

constexpr std::uint32_t sample_rate = 16'000;
constexpr std::uint32_t chunk_sec = 30;

struct Measured {
    double wall_sec = 0.0;
    double inside_sec = 0.0;  // as the process timed itself
    double peak_mb = 0.0;
    std::size_t segments = 0;
    int fallbacks = -1;  // whisper-cli's own count; ours does not say
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string load_average() {
    std::istringstream loadavg(read_text("/proc/loadavg"));
    std::string one, five;
    loadavg >> one >> five;
    return one + " " + five;
}

// One run as a child process, its output kept in the two files for reading afterwards.
Measured run_child(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    const auto run = sorvane::bench::run_process(args, out, err);
    return {run.seconds, 0.0, run.peak_mb, 0, -1};
}

// Speech-like enough for a benchmark: a tone gliding through the voice range with a noise floor.
std::vector<std::int16_t> make_audio(std::uint32_t seconds) {
    std::vector<std::int16_t> samples(std::size_t{seconds} * sample_rate);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / sample_rate;
        noise = noise * 1'664'525u + 1'013'904'223u;
        const double value = 0.3 * std::sin(2 * 3.14159265 * (150 + 100 * std::sin(t)) * t) +
                             0.01 * ((noise >> 16) / 32768.0 - 1.0);
        samples[i] = static_cast<std::int16_t>(value * 32767);
    }
    return samples;
}

void write_wav(const fs::path& path, std::span<const std::int16_t> samples) {
    std::string bytes = sorvane::test::pcm_wav_header(sample_rate, 1, static_cast<std::uint32_t>(samples.size()));
    for (auto sample : samples) sorvane::test::put_le(bytes, static_cast<std::uint16_t>(sample), 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The child: one run of transcribe() on the file, with speech segments when given; prints its
// own time and the number of segments.
int run_ours(int argc, char** argv) {
    std::optional<std::vector<sorvane::ai::TimeSpan>> speech;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (!speech) speech.emplace();
        speech->push_back({std::stod(argv[i]), std::stod(argv[i + 1])});
    }
    const auto start = Clock::now();
    auto result = sorvane::ai::transcribe(argv[2], argv[3], speech, "he", [] { return false; }, [](float) {});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
        std::printf("transcribe failed: %s\n", result.error().c_str());
        return 1;
    }
    std::printf("inside %.6f segments %zu\n", seconds, result->segments.size());
    return 0;
}

Measured measure_ours(const std::vector<std::string>& args, const fs::path& work) {
    Measured m = run_child(args, work / "ours.out", work / "ours.err");
    std::istringstream report(read_text(work / "ours.out"));
    std::string word;
    report >> word >> m.inside_sec >> word >> m.segments;
    return m;
}

// whisper-cli writes each input's segments next to it (-ojf) and its timings into its log.
Measured measure_cli(const std::vector<std::string>& args, const std::vector<fs::path>& inputs, const fs::path& work) {
    Measured m = run_child(args, work / "cli.out", work / "cli.err");
    const std::string log = read_text(work / "cli.err");
    std::smatch total;
    if (!std::regex_search(log, total, std::regex(R"(total time =\s*([0-9.]+) ms)")))
        throw std::runtime_error("whisper-cli printed no total time");
    m.inside_sec = std::stod(total[1]) / 1000.0;
    // whisper.cpp counts the windows it decoded again at a higher temperature; on the stand-in
    // there should be none, on either side.
    std::smatch fallbacks;
    if (std::regex_search(log, fallbacks, std::regex(R"(fallbacks =\s*([0-9]+) p /\s*([0-9]+) h)")))
        m.fallbacks = std::stoi(fallbacks[1]) + std::stoi(fallbacks[2]);
    for (const auto& input : inputs) {
        std::ifstream json(input.string() + ".json");
        m.segments += nlohmann::json::parse(json).at("transcription").size();
    }
    return m;
}

// A stop asked for `after` seconds into the run's first chunk: how long until transcribe()
// returns. The chunk under way is the one that has to give way.
void measure_stop_latency(const fs::path& models, const fs::path& audio) {
    for (const double after : {2.0, 5.0, 10.0}) {
        std::optional<Clock::time_point> first_question;
        std::optional<Clock::time_point> stopped_at;
        auto result = sorvane::ai::transcribe(
            models, audio, std::nullopt, "he",
            [&] {
                const auto now = Clock::now();
                if (!first_question) first_question = now;
                if (!stopped_at && now - *first_question >= std::chrono::duration<double>(after)) stopped_at = now;
                return stopped_at.has_value();
            },
            [](float) {});
        const auto returned = Clock::now();
        if (!result) throw std::runtime_error(result.error());
        if (!stopped_at) {
            std::printf("stop after %.0f s: the run ended first (%zu segments)\n", after, result->segments.size());
            continue;
        }
        const auto wanted_at = *first_question + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
        std::printf("stop wanted %.0f s into the chunk: seen %.2f s in, the run ended %.2f s after it was wanted "
                    "(%zu segments)\n",
                    after, std::chrono::duration<double>(*stopped_at - *first_question).count(),
                    std::chrono::duration<double>(returned - wanted_at).count(), result->segments.size());
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc >= 4 && std::string(argv[1]) == "--run-ours") return run_ours(argc, argv);

    const sorvane::bench::Options options(argc, argv, {"--minutes", "--threads", "--rounds", "--work"}, {"--stop-latency"},
                                          usage);
    const auto minutes = static_cast<std::uint32_t>(std::stoul(options.value("--minutes", "5")));
    const std::size_t threads =
        std::stoul(options.value("--threads", std::to_string(sorvane::ai::physical_core_count())));
    const int rounds = std::stoi(options.value("--rounds", "3"));
    const fs::path work = options.value("--work", "/tmp/sorvane-transcribe-bench");

    const fs::path models = work / "models";
    const fs::path model = models / sorvane::ai::whisper_model_file_name;
    fs::create_directories(models);
    if (!fs::exists(model)) {
        std::printf("writing the full-size stand-in model (about 574 MB)...\n");
        const std::string command = fmt::format("{} '{}' '{}' --full-size", SORVANE_PYTHON, SORVANE_WHISPER_MODEL_SCRIPT,
                                                model.string());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write the model");
    }

    // The whole file, and each of its 30-second chunks as a file of its own.
    const std::uint32_t chunks = minutes * 60 / chunk_sec;
    const fs::path audio_dir = work / fmt::format("audio-{}min", minutes);
    const fs::path audio = audio_dir / "whole.wav";
    std::vector<fs::path> chunk_files;
    for (std::uint32_t k = 0; k < chunks; ++k) chunk_files.push_back(audio_dir / fmt::format("chunk-{:03}.wav", k));
    if (!fs::exists(chunk_files.back())) {
        fs::create_directories(audio_dir);
        const auto samples = make_audio(minutes * 60);
        write_wav(audio, samples);
        for (std::uint32_t k = 0; k < chunks; ++k)
            write_wav(chunk_files[k], std::span(samples).subspan(std::size_t{k} * chunk_sec * sample_rate,
                                                                   std::size_t{chunk_sec} * sample_rate));
    }
    setenv(sorvane::ai::whisper_threads_variable, std::to_string(threads).c_str(), 1);
    if (options.has("--stop-latency")) {
        measure_stop_latency(models, chunk_files[0]);
        return 0;
    }

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto ours_on = [&](const fs::path& file) {
        return std::vector<std::string>{self, "--run-ours", models.string(), file.string()};
    };
    // Speech segments covering a fifth of the file, in 30-second stretches spread over it.
    std::vector<std::string> ours_speech = ours_on(audio);
    const std::uint32_t speech_chunks = std::max<std::uint32_t>(1, chunks / 5);
    for (std::uint32_t k = 0; k < speech_chunks; ++k) {
        const double start = double{chunk_sec} * (k * chunks / speech_chunks);
        ours_speech.push_back(fmt::format("{}", start));
        ours_speech.push_back(fmt::format("{}", start + chunk_sec));
    }
    const auto cli_on = [&](std::span<const fs::path> files) {
        // -bo 1: with beam search our driver leaves whisper.cpp's best-of at its default, which
        // decodes a temperature fall-back with one decoder; whisper-cli's own default is five.
        std::vector<std::string> args{SORVANE_WHISPER_CLI, "-m", model.string(), "-l", "he", "-bs", "5", "-bo", "1",
                                      "-t", std::to_string(threads), "-ng", "-nfa", "-ojf"};
        for (const auto& file : files) {
            args.push_back("-f");
            args.push_back(file.string());
        }
        return args;
    };

    struct Row {
        std::string name;
        std::uint32_t chunks;
        double audio_sec;  // of the file or files handed over
        std::function<Measured()> run;
        Measured best{1e300, 1e300, 0.0, 0, -1};
    };
    const double audio_sec = minutes * 60.0;
    const std::span first_chunk(chunk_files.data(), 1);
    std::vector<Row> rows = {
        {"`transcribe()`, one chunk", 1, chunk_sec, [&] { return measure_ours(ours_on(chunk_files[0]), work); }},
        {"whisper-cli, one chunk", 1, chunk_sec, [&] { return measure_cli(cli_on(first_chunk), {first_chunk.begin(), first_chunk.end()}, work); }},
        {"`transcribe()`, whole file", chunks, audio_sec, [&] { return measure_ours(ours_on(audio), work); }},
        {fmt::format("whisper-cli, the {} chunk files in one process", chunks), chunks, audio_sec, [&] { return measure_cli(cli_on(chunk_files), chunk_files, work); }},
        {"`transcribe()`, 20 % speech", speech_chunks, audio_sec, [&] { return measure_ours(ours_speech, work); }},
    };

    std::printf("%u min of audio (%u chunks), %zu threads, model %s\n", minutes, chunks, threads, model.c_str());
    for (int round = 0; round < rounds; ++round) {
        // Each pair of ours and whisper-cli swaps its order every round, so neither always runs
        // on what the other left in the caches.
        std::vector<std::size_t> order = {0, 1, 2, 3, 4};
        if (round % 2 == 1) order = {1, 0, 3, 2, 4};
        for (std::size_t index : order) {
            Row& row = rows[index];
            const std::string load = load_average();
            const Measured now = row.run();
            row.best.wall_sec = std::min(row.best.wall_sec, now.wall_sec);
            row.best.inside_sec = std::min(row.best.inside_sec, now.inside_sec);
            row.best.peak_mb = std::max(row.best.peak_mb, now.peak_mb);
            row.best.segments = now.segments;
            std::printf("round %d (load %s): %s: wall %.1f s, inside %.1f s, %.0f MB, %zu segments%s\n", round + 1,
                        load.c_str(), row.name.c_str(), now.wall_sec, now.inside_sec, now.peak_mb, now.segments,
                        now.fallbacks < 0 ? "" : fmt::format(", {} fallbacks", now.fallbacks).c_str());
            std::fflush(stdout);
        }
    }

    std::printf("\n| run | chunks | wall (s) | inside (s) | real-time factor | peak memory (MB) | segments |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& row : rows)
        std::printf("| %s | %u | %.1f | %.1f | %.3f | %.0f | %zu |\n", row.name.c_str(), row.chunks, row.best.wall_sec,
                    row.best.inside_sec, row.best.wall_sec / row.audio_sec, row.best.peak_mb,
                    row.best.segments);
    const auto ratio = [&](std::size_t a, std::size_t b) {
        return fmt::format("wall {:.3f}, inside {:.3f}", rows[a].best.wall_sec / rows[b].best.wall_sec,
                           rows[a].best.inside_sec / rows[b].best.inside_sec);
    };
    std::printf("\nours / whisper-cli, one chunk: %s\n", ratio(0, 1).c_str());
    std::printf("ours / whisper-cli, whole file: %s\n", ratio(2, 3).c_str());
    std::printf("20 %% speech / whole file: %s (chunks: %.3f)\n", ratio(4, 2).c_str(),
                static_cast<double>(speech_chunks) / chunks);
    std::printf("real-time factor of the whole file (wall / %.0f s of audio): ours %.3f, whisper-cli %.3f\n",
                audio_sec, rows[2].best.wall_sec / audio_sec, rows[3].best.wall_sec / audio_sec);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "transcribe_bench: %s\n", error.what());
    return 1;
}
