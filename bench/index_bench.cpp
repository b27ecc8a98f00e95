// Measures the indexing of one file (decode, log-mel, model, storage) against ONNX Runtime alone
// running the same patches through the same graph at 1, 2, 4 and 8 intra-op threads, side by
// side in one run, for an hour of 16 kHz mono WAV, 48 kHz stereo WAV and 44.1 kHz stereo MP3;
// then the audio indexed per wall-second with 1, 2 and 4 files at once of each.
//
// Not a test: nothing here passes or fails. Needs ffmpeg on the PATH for the WAV at 48 kHz and
// the MP3, which are made from the 16 kHz speech-like WAV the benchmark writes itself.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "ai/mel_spec.h"
#include "ai/model_manager.h"
#include "ai/onnx_env.h"
#include "ai/onnx_session.h"
#include "ai/yamnet.h"
#include "audio/decode.h"
#include "core/chunk_feed.h"
#include "core/index_file.h"
#include "core/indexing_worker.h"
#include "db/init_db.h"
#include "db/pool.h"
#include "lcg.h"
#include "options.h"
#include "processor_time.h"
#include "support/pcm_wav.h"
#include "util/blocking_pool.h"
#include "util/event_sink.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sorvane::core::chunk_samples;
using sorvane::core::minimum_samples;

constexpr std::uint32_t sample_rate = 16'000;
constexpr int rounds = 3;
// The bare model's settings: intra-op threads, and whether they spin while they wait (the
// runtime's default) or sleep.
struct Threading {
    int threads;
    bool spinning;
};
constexpr Threading threadings[] = {{1, true}, {2, true}, {4, true}, {8, true},
                                    {1, false}, {2, false}, {4, false}, {8, false}};

constexpr const char* usage = R"(Usage: index_bench [--model FILE] [--minutes N] [--work DIR]
       index_bench --memory [--format wav16|wav48|mp3] [--model FILE] [--minutes N] [--work DIR]

  --model FILE    the sound-event model (default: the trained model as the test build converts it)
  --minutes N     the length of each file (default 60)
  --work DIR      where the audio files are written and kept (default: a fresh temporary folder)
  --memory        index one file once and report the peak resident memory of the process
  --format F      the file's format for --memory (default wav16)
  --help          this text
)";

// The formats timed: the 16 kHz speech-like WAV, and what ffmpeg makes of it.
struct Format {
    const char* name;
    const char* label;
    const char* extension;
    const char* ffmpeg_options;  // none for the WAV written directly
};
constexpr Format formats[] = {
    {"wav16", "16 kHz mono WAV", "wav", nullptr},
    {"wav48", "48 kHz stereo WAV", "wav", "-ar 48000 -ac 2 -c:a pcm_s16le"},
    {"mp3", "44.1 kHz stereo MP3 128 kb/s", "mp3", "-ar 44100 -ac 2 -c:a libmp3lame -b:a 128k"},
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A timed run: its wall time and the processor time the process spent meanwhile.
struct Timing {
    double wall = 1e300;
    double processor = 0;
};

// The faster of two timings, by wall time.
Timing faster(Timing a, Timing b) { return b.wall < a.wall ? b : a; }

template <typename T>
T checked(std::expected<T, std::string> value, const std::string& what) {
    if (!value) throw std::runtime_error(what + ": " + value.error());
    return std::move(*value);
}

using sorvane::bench::Lcg;

// Speech-like: syllables of about a quarter second, each voiced at its own pitch (100-220 Hz)
// with two formant-like partials, a rise and fall of loudness within each, a pause every few
// syllables, and a faint noise floor throughout. 16-bit PCM WAV, 16 kHz mono, written a second
// at a time so that a long file does not sit in this process's memory.
void write_speech_like_wav(const fs::path& path, double seconds, std::uint64_t seed) {
    const auto frames = static_cast<std::uint32_t>(seconds * sample_rate);
    const std::string header = sorvane::test::pcm_wav_header(sample_rate, 1, frames);
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));

    Lcg random(seed);
    const std::uint32_t syllable = sample_rate / 4;
    double f0 = 0, f1 = 0, f2 = 0, level = 0;
    double p0 = 0, p1 = 0, p2 = 0;
    std::vector<std::int16_t> pcm;
    pcm.reserve(sample_rate);
    for (std::uint32_t n = 0; n < frames; ++n) {
        if (n % syllable == 0) {
            const bool pause = random.uniform() < 0.15;
            f0 = 100 + 120 * random.uniform();
            f1 = 300 + 500 * random.uniform();
            f2 = 900 + 1600 * random.uniform();
            level = pause ? 0.0 : 0.3 + 0.4 * random.uniform();
        }
        const double within = static_cast<double>(n % syllable) / syllable;
        const double envelope = level * std::pow(std::sin(std::numbers::pi * within), 2);
        p0 += 2 * std::numbers::pi * f0 / sample_rate;
        p1 += 2 * std::numbers::pi * f1 / sample_rate;
        p2 += 2 * std::numbers::pi * f2 / sample_rate;
        const double voiced = 0.5 * std::sin(p0) + 0.3 * std::sin(p1) * (0.6 + 0.4 * std::sin(p0)) +
                              0.2 * std::sin(p2) * (0.6 + 0.4 * std::sin(p0));
        const double noise = 0.01 * (2 * random.uniform() - 1);
        pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(envelope * voiced + noise, -1.0, 1.0) * 32000)));
        if (pcm.size() == sample_rate || n + 1 == frames) {
            out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
            pcm.clear();
        }
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// File `index` (0 to 3) of `format`, written when it is not there yet: each index its own
// speech, the same in every format.
fs::path audio_file(const fs::path& work, const Format& format, std::uint64_t index, double seconds) {
    const fs::path speech = work / fmt::format("speech-{}.wav", index);
    if (!fs::exists(speech)) write_speech_like_wav(speech, seconds, index + 1);
    if (format.ffmpeg_options == nullptr) return speech;
    const fs::path file = work / fmt::format("speech-{}-{}.{}", index, format.name, format.extension);
    if (!fs::exists(file))
        shell(fmt::format("ffmpeg -nostdin -v error -y -i '{}' {} '{}'", speech.string(), format.ffmpeg_options,
                          file.string()));
    return file;
}

const Format& format_named(const std::string& name) {
    for (const Format& format : formats)
        if (name == format.name) return format;
    throw std::runtime_error("unknown format " + name + " (wav16, wav48 or mp3)");
}

// The published class names, which the test build keeps next to the model: speech segments
// are made from the names, so they must be the real ones. Numbered names for another model.
std::vector<std::string> class_names(const fs::path& model_path) {
    const fs::path map = model_path.parent_path() / "yamnet_class_map.csv";
    if (fs::exists(map)) return checked(sorvane::ai::parse_class_map(map), "reading " + map.string());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sorvane::ai::yamnet_class_count; ++i) names.push_back(fmt::format("Class {}", i));
    return names;
}

// The largest resident memory of this process since the last reset_peak_resident (Linux's
// VmHWM), in bytes.
std::uint64_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    throw std::runtime_error("no VmHWM in /proc/self/status");
}

void reset_peak_resident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    if (!clear) throw std::runtime_error("cannot reset the peak resident memory");
}

// The chunks index_file feeds the model: 10 s each, a last one too short for a patch dropped.
std::vector<std::vector<float>> chunks_of(const std::vector<float>& samples) {
    std::vector<std::vector<float>> chunks;
    for (std::size_t begin = 0; begin < samples.size(); begin += chunk_samples) {
        const std::size_t end = std::min(begin + chunk_samples, samples.size());
        if (end - begin < minimum_samples) break;
        chunks.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                            samples.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

// Each chunk's patches, flattened into the [F, 96, 64] batch of its model run.
struct Batches {
    std::vector<std::vector<float>> inputs;
    std::size_t patch_count = 0;
};

// Times the front end, the stage between decoding and the model, as index_file runs it: one
// chunk at a time, its patches dropped once flattened (keeping every patch would add the cost
// of fresh memory to the figure).
Batches log_mel_batches(const std::vector<std::vector<float>>& chunks, double& seconds) {
    Batches batches;
    seconds = 0;
    for (const auto& chunk : chunks) {
        const auto start = Clock::now();
        const auto patches = sorvane::ai::log_mel_patches(chunk);
        seconds += seconds_since(start);
        batches.patch_count += patches.size();
        batches.inputs.push_back(sorvane::ai::flatten_patches(patches));
    }
    return batches;
}

// ONNX Runtime alone: its own session on the same file with the same device policy as ours and
// the given threading, one run per chunk on the ready-made batches. Only the runs are timed.
Timing bare_model_run(const fs::path& model_path, const Batches& batches, Threading threading) {
    Ort::SessionOptions options;
    options.SetEpSelectionPolicy(OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY);
    options.SetIntraOpNumThreads(threading.threads);
    if (!threading.spinning) options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    Ort::Session session(sorvane::ai::onnx_env(), model_path.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    const std::string input_name = session.GetInputNameAllocated(0, allocator).get();
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
        outputs.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
    const std::string output_name = sorvane::ai::model_scores_output_name(outputs);
    const char* input_names[] = {input_name.c_str()};
    const char* output_names[] = {output_name.c_str()};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

    auto run = [&](const std::vector<float>& input) {
        const std::int64_t shape[] = {static_cast<std::int64_t>(input.size() / sorvane::ai::patch_values),
                                      static_cast<std::int64_t>(sorvane::ai::patch_frames),
                                      static_cast<std::int64_t>(sorvane::ai::mel_bands)};
        auto tensor = Ort::Value::CreateTensor<float>(memory, const_cast<float*>(input.data()), input.size(), shape, 3);
        auto scores = session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);
        if (scores.empty()) throw std::runtime_error("the model gave no output");
    };
    run(batches.inputs.front());  // warm-up: the runtime plans its memory on the first run
    const double processor_start = sorvane::bench::processor_seconds_of_this_process();
    const auto start = Clock::now();
    for (const auto& input : batches.inputs) run(input);
    return {seconds_since(start), sorvane::bench::processor_seconds_of_this_process() - processor_start};
}

// Counts the outcome events of index_file and drops the rest.
class CountingApp : public sorvane::util::EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        if (event == "indexing-done") ++done;
        if (event == "indexing-error") {
            ++failed;
            std::fprintf(stderr, "indexing-error %s\n", payload_json.c_str());
        }
    }
    std::atomic<int> done = 0;
    std::atomic<int> failed = 0;
};

std::unique_ptr<sorvane::ai::YamnetModel> load_model(const fs::path& model_path, const std::vector<float>& warm_up) {
    auto session =
        checked(sorvane::ai::OnnxSession::load(model_path, sorvane::core::yamnet_intra_op_threads()),
                "loading " + model_path.string());
    auto model = std::make_unique<sorvane::ai::YamnetModel>(std::move(session), class_names(model_path));
    checked(model->run_yamnet_locked(warm_up, 0.0), "warm-up run");
    return model;
}

std::int64_t add_pending_file(const sorvane::db::DbPool& pool, const fs::path& path) {
    auto connection = checked(pool.get(), "database");
    checked(connection->execute("INSERT INTO files (file_path, file_name, file_hash, duration_sec, format) "
                                "VALUES (?1, ?2, ?1, 1.0, 'wav')",
                                path.string(), path.filename().string()),
            "adding " + path.string());
    return connection->last_insert_rowid();
}

std::int64_t count_of(const sorvane::db::DbPool& pool, const std::string& sql) {
    auto connection = checked(pool.get(), "database");
    auto statement = checked(connection->prepare(sql), sql);
    if (!checked(statement.step(), sql)) throw std::runtime_error("no row: " + sql);
    return checked(statement.column<std::int64_t>(0), sql);
}

struct IndexRun {
    double seconds = 0;
    double processor_seconds = 0;
    std::int64_t events = 0;
};

// index_file on every file at once, each its own task on the blocking pool, as the worker runs
// them; a fresh database in `folder`. The files must all end 'ready'.
IndexRun index_files_at_once(const std::vector<fs::path>& files, const fs::path& folder,
                             sorvane::ai::YamnetModel& model) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto pool = checked(sorvane::db::init_db(folder / "sorvane.db"), "opening the database");
    std::vector<sorvane::core::IndexingJob> jobs;
    for (const auto& file : files) jobs.push_back({add_pending_file(pool, file), file.string()});

    CountingApp app;
    sorvane::util::BlockingPool blocking;
    std::vector<std::future<void>> tasks;
    const double processor_start = sorvane::bench::processor_seconds_of_this_process();
    const auto start = Clock::now();
    for (auto& job : jobs) {
        tasks.push_back(blocking.spawn([&, job = std::move(job)]() mutable {
            sorvane::core::index_file(std::move(job), pool, app, model, blocking);
        }));
    }
    for (auto& task : tasks) task.get();
    const double seconds = seconds_since(start);
    const double processor = sorvane::bench::processor_seconds_of_this_process() - processor_start;

    const auto ready = count_of(pool, "SELECT count(*) FROM files WHERE indexing_status = 'ready'");
    if (app.failed > 0 || ready != static_cast<std::int64_t>(files.size()))
        throw std::runtime_error(fmt::format("{} of {} files ended 'ready'", ready, files.size()));
    return {seconds, processor, count_of(pool, "SELECT count(*) FROM audio_events")};
}

// One format: the stages before the model once, then alternating rounds of the bare model at
// every thread count and index_file; the best of each.
void compare_with_bare_model(const fs::path& model_path, const Format& format, double minutes, const fs::path& work) {
    const fs::path file = audio_file(work, format, 0, minutes * 60);
    auto start = Clock::now();
    const auto samples = checked(sorvane::audio::load_audio_16k_mono(file), "decoding " + file.string());
    const double decode_seconds = seconds_since(start);
    const auto chunks = chunks_of(samples);
    double mel_seconds = 0;
    const Batches batches = log_mel_batches(chunks, mel_seconds);

    std::printf("%s, %.0f minutes: %zu chunks of 10 s, %zu patches\n", format.label, minutes, chunks.size(),
                batches.patch_count);
    std::vector<Timing> bare_best(std::size(threadings));
    Timing index_best;
    std::int64_t events = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t t = 0; t < std::size(threadings); ++t)
            bare_best[t] = faster(bare_best[t], bare_model_run(model_path, batches, threadings[t]));
        auto model = load_model(model_path, chunks.front());
        const IndexRun one = index_files_at_once({file}, work / "db-single", *model);
        index_best = faster(index_best, {one.seconds, one.processor_seconds});
        events = one.events;
    }
    const auto best = static_cast<std::size_t>(
        std::min_element(bare_best.begin(), bare_best.end(), [](Timing a, Timing b) { return a.wall < b.wall; }) -
        bare_best.begin());

    std::printf("  %-60s %10s %12s\n", "", "wall (s)", "processor (s)");
    std::printf("  %-60s %10.3f\n", "decode (load_audio_16k_mono, whole file)", decode_seconds);
    std::printf("  %-60s %10.3f\n", "log-mel (log_mel_patches, chunk by chunk)", mel_seconds);
    for (std::size_t t = 0; t < std::size(threadings); ++t)
        std::printf("  %-60s %10.3f %12.3f\n",
                    fmt::format("ONNX Runtime alone, {} intra-op thread{}, {}", threadings[t].threads,
                                threadings[t].threads == 1 ? "" : "s", threadings[t].spinning ? "spinning" : "sleeping")
                        .c_str(),
                    bare_best[t].wall, bare_best[t].processor);
    std::printf("  %-60s %10.3f %12.3f\n",
                fmt::format("index_file ({} intra-op threads, spinning in runs only)",
                            sorvane::core::yamnet_intra_op_threads())
                    .c_str(),
                index_best.wall, index_best.processor);
    std::printf("  index_file / ONNX Runtime alone at its best (%d threads, %s): %.3f (target at most 1.3); %lld "
                "events\n\n",
                threadings[best].threads, threadings[best].spinning ? "spinning" : "sleeping",
                index_best.wall / bare_best[best].wall, static_cast<long long>(events));
}

void files_at_once(const fs::path& model_path, const Format& format, double minutes, const fs::path& work) {
    std::vector<fs::path> files;
    for (std::uint64_t i = 0; i < 4; ++i) files.push_back(audio_file(work, format, i, minutes * 60));
    auto model = load_model(model_path, std::vector<float>(chunk_samples, 0.0f));
    for (std::size_t count : {1u, 2u, 4u}) {
        const std::vector<fs::path> batch(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count));
        const IndexRun run = index_files_at_once(batch, work / fmt::format("db-{}", count), *model);
        const double audio = minutes * 60 * static_cast<double>(count);
        std::printf("%-30s %8zu %12.0f %12.3f %20.1f\n", format.label, count, audio, run.seconds, audio / run.seconds);
    }
}

void run(const fs::path& model_path, double minutes, const fs::path& work) {
    std::printf("model %s; best of %d alternating rounds\n\n", model_path.c_str(), rounds);
    for (const Format& format : formats) compare_with_bare_model(model_path, format, minutes, work);

    std::printf("%-30s %8s %12s %12s %20s\n", "format", "files", "audio (s)", "wall (s)", "audio-s per wall-s");
    for (const Format& format : formats) files_at_once(model_path, format, minutes, work);
}

// One file indexed once in a fresh database: its time and the peak resident memory of the
// process while index_file runs, next to what the process held before.
void measure_memory(const fs::path& model_path, const Format& format, double minutes, const fs::path& work) {
    const fs::path file = audio_file(work, format, 0, minutes * 60);
    auto model = load_model(model_path, std::vector<float>(chunk_samples, 0.0f));
    reset_peak_resident();
    const auto before = peak_resident_bytes();
    const IndexRun run = index_files_at_once({file}, work / "db-memory", *model);
    const auto peak = peak_resident_bytes();
    const double decoded = minutes * 60 * sample_rate * sizeof(float);
    std::printf("%.0f minutes of %s, model %s\n", minutes, format.label, model_path.c_str());
    std::printf("index_file: %.3f s (%.1f audio-s per wall-s), %lld events\n", run.seconds, minutes * 60 / run.seconds,
                static_cast<long long>(run.events));
    std::printf("resident before: %.1f MB; peak while indexing: %.1f MB; the decoded samples would be: %.1f MB\n",
                static_cast<double>(before) / 1e6, static_cast<double>(peak) / 1e6, decoded / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const sorvane::bench::Options options(argc, argv, {"--model", "--minutes", "--work", "--format"}, {"--memory"},
                                              usage);
        const fs::path model_path = options.value("--model", SORVANE_BENCH_MODEL);
        const double minutes = std::stod(options.value("--minutes", "60"));
        fs::path work = options.value("--work", "");
        const bool memory = options.has("--memory");
        const std::string format = options.value("--format", "wav16");
        const Format& chosen = format_named(format);
        if (minutes * 60 * sample_rate < minimum_samples) throw std::runtime_error("--minutes is too short");
        if (work.empty()) {
            std::string pattern = (fs::temp_directory_path() / "sorvane-index-bench-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
            work = pattern;
        }
        fs::create_directories(work);
        if (memory) measure_memory(model_path, chosen, minutes, work);
        else run(model_path, minutes, work);
        std::printf("\nfiles kept in %s\n", work.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "index_bench: %s\n\n%s", error.what(), usage);
        return 1;
    }
    return 0;
}
