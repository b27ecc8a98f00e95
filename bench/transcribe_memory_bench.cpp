// Peak resident memory of transcribe() against the recording's length: a 1-hour file and a
// 10-hour file whose first hour is the 1-hour file, each run as a process of its own.
//
// Rows: both files with the same speech segments (twenty 30-second stretches spread over the
// first hour), so that the same segments must come out; both files whole (every 30-second
// window of them; --whole, as the 10-hour run takes a while); and, for the cost of the way it
// was done before, decoding each file into one buffer. The model is the tiny stand-in that
// says one text per window (scripts/fixtures/whisper_stand_in_model.py, written into the work
// folder), so that the model's own memory is small and whatever grows with the file shows. The
// segments of each run are summed into a digest, so that "the same segments" is checked, not
// assumed.
//
// Usage: transcribe_memory_bench [--hours N] [--threads N] [--whole] [--work DIR]
//        (defaults: 10 hours, 4 threads, /tmp/sorvane-transcribe-memory)
//
// Not a test: nothing here passes or fails.

#include <fmt/format.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ai/transcriber.h"
#include "audio/decode.h"
#include "child_process.h"
#include "options.h"
#include "support/pcm_wav.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* usage = R"(Usage: transcribe_memory_bench [--hours N] [--threads N] [--whole] [--work DIR]

  --hours N     the long file's length (default 10); the short one is 1 hour
  --threads N   the recogniser's threads (default 4)
  --whole       also transcribe both files whole (every 30-second window)
  --work DIR    where the model and the audio are written and kept
                (default /tmp/sorvane-transcribe-memory)
  --help        this text
)";

constexpr std::uint32_t sample_rate = 16'000;

// A tone gliding through the voice range with a noise floor, written block by block: the
// benchmark's own memory stays small whatever the length.
void write_audio(const fs::path& path, std::uint32_t seconds) {
    const std::uint32_t frames = seconds * sample_rate;
    std::ofstream out(path, std::ios::binary);
    out << sorvane::test::pcm_wav_header(sample_rate, 1, frames);
    std::uint32_t noise = 1;
    std::string block;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i % (3600 * sample_rate)) / sample_rate;  // each hour alike
        noise = noise * 1'664'525u + 1'013'904'223u;
        const double value = 0.3 * std::sin(2 * 3.14159265 * (150 + 100 * std::sin(t)) * t) +
                             0.01 * ((noise >> 16) / 32768.0 - 1.0);
        sorvane::test::put_le(block, static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 32767)), 2);
        if (block.size() >= 1 << 20) {
            out << block;
            block.clear();
        }
    }
    out << block;
}

// The children: "--run-transcribe MODELS FILE [START END]..." prints the number of segments and a
// digest of them; "--run-decode FILE" decodes the file into one buffer and prints its length.
int run_transcribe(int argc, char** argv) {
    std::optional<std::vector<sorvane::ai::TimeSpan>> speech;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (!speech) speech.emplace();
        speech->push_back({std::stod(argv[i]), std::stod(argv[i + 1])});
    }
    auto result = sorvane::ai::transcribe(argv[2], argv[3], speech, "he", [] { return false; }, [](float) {});
    if (!result) {
        std::printf("transcribe failed: %s\n", result.error().c_str());
        return 1;
    }
    std::uint64_t digest = 1469598103934665603ull;
    const auto mix = [&](std::string_view bytes) {
        for (unsigned char c : bytes) digest = (digest ^ c) * 1099511628211ull;
    };
    for (const auto& segment : result->segments) mix(fmt::format("{}|{:.3f}|{:.3f};", segment.text, segment.start, segment.end));
    std::printf("%zu %016llx\n", result->segments.size(), static_cast<unsigned long long>(digest));
    return 0;
}

int run_decode(char** argv) {
    auto samples = sorvane::audio::load_audio_16k_mono(argv[2]);
    if (!samples) {
        std::printf("decoding failed: %s\n", samples.error().c_str());
        return 1;
    }
    std::printf("%zu -\n", samples->size());
    return 0;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc >= 4 && std::string(argv[1]) == "--run-transcribe") return run_transcribe(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--run-decode") return run_decode(argv);

    const sorvane::bench::Options options(argc, argv, {"--hours", "--threads", "--work"}, {"--whole"}, usage);
    const auto hours = static_cast<std::uint32_t>(std::stoul(options.value("--hours", "10")));
    const std::string threads = options.value("--threads", "4");
    const fs::path work = options.value("--work", "/tmp/sorvane-transcribe-memory");
    const bool whole = options.has("--whole");

    const fs::path models = work / "models";
    fs::create_directories(models);
    const fs::path model = models / sorvane::ai::whisper_model_file_name;
    if (!fs::exists(model)) {
        const std::string command = fmt::format("{} '{}' '{}'", SORVANE_PYTHON, SORVANE_WHISPER_MODEL_SCRIPT, model.string());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write the model");
    }
    const fs::path short_file = work / "1h.wav";
    const fs::path long_file = work / fmt::format("{}h.wav", hours);
    for (const auto& [file, file_hours] : {std::pair{short_file, 1u}, std::pair{long_file, hours}}) {
        if (fs::exists(file)) continue;
        std::printf("writing %u h of audio to %s...\n", file_hours, file.c_str());
        std::fflush(stdout);
        write_audio(file, file_hours * 3600);
    }
    setenv(sorvane::ai::whisper_threads_variable, threads.c_str(), 1);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> speech;
    for (int k = 0; k < 20; ++k) {
        speech.push_back(fmt::format("{}", 180.0 * k + 7.5));
        speech.push_back(fmt::format("{}", 180.0 * k + 37.5));
    }
    const auto transcribing = [&](const fs::path& file, bool with_speech) {
        std::vector<std::string> args{self, "--run-transcribe", models.string(), file.string()};
        if (with_speech) args.insert(args.end(), speech.begin(), speech.end());
        return args;
    };
    struct Row {
        std::string name;
        std::vector<std::string> args;
    };
    std::vector<Row> rows = {
        {"transcribe(), 20 speech segments, 1 h", transcribing(short_file, true)},
        {fmt::format("transcribe(), the same 20 speech segments, {} h", hours), transcribing(long_file, true)},
    };
    if (whole) {
        rows.push_back({"transcribe(), whole file, 1 h", transcribing(short_file, false)});
        rows.push_back({fmt::format("transcribe(), whole file, {} h", hours), transcribing(long_file, false)});
    }
    rows.push_back({"decoding into one buffer (as before), 1 h", {self, "--run-decode", short_file.string()}});
    rows.push_back({fmt::format("decoding into one buffer (as before), {} h", hours), {self, "--run-decode", long_file.string()}});

    std::printf("| run | wall (s) | peak memory (MB) | segments (or samples) | digest |\n|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        const auto measured = sorvane::bench::run_process(row.args, (work / "child.out").string(), (work / "child.err").string());
        std::istringstream report(read_text(work / "child.out"));
        std::string count, digest;
        report >> count >> digest;
        std::printf("| %s | %.1f | %.0f | %s | %s |\n", row.name.c_str(), measured.seconds, measured.peak_mb, count.c_str(),
                    digest.c_str());
        std::fflush(stdout);
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "transcribe_memory_bench: %s\n", error.what());
    return 1;
}
