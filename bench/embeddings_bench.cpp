// Measures the sentence-embedding side: loading a tokenizer.json of the published size (time
// and the whole process's peak memory, ours against the reference tokenizer library in node),
// embedding one query (tokenize and model) on a stand-in of the published model's size, and
// computing the 521 class vectors.
//
// The stand-ins are generated on first use into the work folder (scripts/fixtures/
// minilm_bench_model.py: 12 layers, width 384, 250,002-row token table, 470 MB;
// bench_tokenizer_json.py: 250,002 pieces, 17 MB).
//
// Usage: embeddings_bench [--work DIR] [--class-map FILE] [--queries N]
//        embeddings_bench --load-tokenizer FILE   (one load in this process, for the parent)
//
// Not a test: nothing here passes or fails.

#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/class_embeddings.h"
#include "ai/embeddings.h"
#include "ai/model_manager.h"
#include "ai/tokenizer.h"
#include "options.h"

// The environment each child started by run_child inherits unchanged, so `node` and this program
// are found on the same PATH.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace sorvane;

constexpr const char* usage = R"(Usage: embeddings_bench [--work DIR] [--class-map FILE] [--queries N]
       embeddings_bench --load-tokenizer FILE   (one load in this process, for the parent)

  --work DIR         where the stand-ins are written and kept (default: the build's bench-data)
  --class-map FILE   the class names to embed (default: the test data's)
  --queries N        rounds per query (default 20)
  --help             this text
)";

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Unwraps an expected or throws with `what` as the prefix, so every failure in main ends in its
// single catch; the value is moved out.
template <typename T>
T checked(std::expected<T, std::string> value, const std::string& what) {
    if (!value) throw std::runtime_error(what + ": " + value.error());
    return std::move(*value);
}

// Turns the error of load_class_embeddings, which carries its message in `.text`, into a plain
// string so `checked` can take it. main calls it twice on the same data_dir, the second time timed
// as the read from what the first left there.
std::expected<ai::ClassEmbeddings, std::string> class_vectors(const fs::path& data_dir, ai::LockedSession& session,
                                                             const ai::Tokenizer& tokenizer, const ai::ClassNames& names) {
    auto vectors = ai::load_class_embeddings(data_dir, session, tokenizer, names);
    if (!vectors) return std::unexpected(vectors.error().text);
    return *std::move(vectors);
}

// `peak_mib` is the child's ru_maxrss, which Linux gives in KiB, divided by 1024.
struct ChildRun {
    std::string output;
    double peak_mib;
};

// Runs a program to its end; its standard output and its peak resident memory.
ChildRun run_child(const std::vector<std::string>& arguments) {
    // The child's standard output goes to the write end of the pipe, and the child closes its copy
    // of the read end.
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int code = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end before reading; otherwise read never sees end-of-file
    // and the loop below never ends.
    close(pipe_ends[1]);
    if (code != 0) throw std::runtime_error("cannot start " + arguments[0]);
    ChildRun run{};
    char buffer[4096];
    ssize_t read_bytes;
    while ((read_bytes = read(pipe_ends[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, read_bytes);
    close(pipe_ends[0]);
    int status = 0;
    rusage resources{};
    // wait4 gives the rusage of this child alone, so the peak is the child's memory and not this
    // process's.
    wait4(child, &status, 0, &resources);
    // A non-zero exit or a death by signal throws, and the collected output is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
    run.peak_mib = static_cast<double>(resources.ru_maxrss) / 1024.0;
    return run;
}

void generate(const fs::path& output, const std::string& script, const std::vector<std::string>& arguments) {
    if (fs::exists(output)) return;
    fmt::print("writing {} …\n", output.string());
    std::string command = std::string(SORVANE_PYTHON) + " " + script;
    // Each argument and then the output path are single-quoted for the shell; the output always
    // comes last.
    for (const auto& argument : arguments) command += " '" + argument + "'";
    command += " '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write " + output.string());
}

// Rounds to the nearest rank on a sorted copy and needs at least one value. With 280 timings, p50
// takes index round(139.5) = 140 and p99 takes index 276 (0.99 × 279 + 0.5 = 276.71, truncated).
double percentile(std::vector<double> values, double fraction) {
    std::ranges::sort(values);
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Fourteen queries in several scripts, from one word to a long sentence, some mixing two
// languages, so tokenizing is timed over varied input.
const std::vector<std::string> queries = {
    "dog barking",
    "כלב נובח בחצר",
    "שמעתי צלצול של טלפון",
    "صوت المطر على النافذة",
    "Собака лает во дворе",
    "狗整夜在院子里叫",
    "雨の音が窓に当たって",
    "창밖에 비가 많이 내리고",
    "a baby crying in the next room",
    "applause and laughter at the end of the concert",
    "מוזיקה",
    "glass breaking",
    "Meeting at 10:30 — פגישה בשעה עשר וחצי",
    "thunder far away, then heavy rain on a tin roof while a car passes by",
};

// The child side of the load timing. Its standard output must be this one number in milliseconds,
// since the parent parses it with stod. The tokenizer lives until the return, so the process's
// peak includes it.
int load_tokenizer_once(const char* path) {
    const auto start = Clock::now();
    auto tokenizer = checked(ai::Tokenizer::load(path), "tokenizer");
    std::printf("%.1f\n", milliseconds_since(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Checked before Options is built, so the child mode never goes through the option parser.
        if (argc == 3 && std::string(argv[1]) == "--load-tokenizer") return load_tokenizer_once(argv[2]);
        const sorvane::bench::Options options(argc, argv, {"--work", "--class-map", "--queries"}, {}, usage);
        const fs::path work = options.value("--work", SORVANE_BENCH_WORK);
        const fs::path class_map = options.value("--class-map", SORVANE_BENCH_CLASS_MAP);
        const int rounds_per_query = std::stoi(options.value("--queries", "20"));
        fs::create_directories(work);
        const auto model = work / "minilm_bench.onnx";
        const auto tokenizer_json = work / "minilm_bench_tokenizer.json";
        generate(model, SORVANE_SCRIPTS "/minilm_bench_model.py", {});
        generate(tokenizer_json, SORVANE_SCRIPTS "/bench_tokenizer_json.py", {SORVANE_TRAINED_TOKENIZER});

        // Loading: each in a fresh process, best of 3, beside a process that loads nothing.
        fmt::print("\n{} ({:.1f} MB)\n", tokenizer_json.filename().string(),
                   static_cast<double>(fs::file_size(tokenizer_json)) / 1e6);
        const std::string self = fs::read_symlink("/proc/self/exe");
        const std::string reference_script = SORVANE_BENCH_DIR "/reference_tokenizer_load.js";
        // Times start huge so the first round sets the minimum; peaks start at zero for the
        // maximum. The fastest load is reported beside the highest peak.
        double ours_ms = 1e30, ours_mib = 0, reference_ms = 1e30, reference_mib = 0;
        for (int round = 0; round < 3; ++round) {
            auto ours = run_child({self, "--load-tokenizer", tokenizer_json.string()});
            ours_ms = std::min(ours_ms, std::stod(ours.output));
            ours_mib = std::max(ours_mib, ours.peak_mib);
            auto reference = run_child({"node", reference_script, SORVANE_ORACLE, tokenizer_json.string()});
            reference_ms = std::min(reference_ms, std::stod(reference.output));
            reference_mib = std::max(reference_mib, reference.peak_mib);
        }
        // One load of the small trained tokenizer, whose peak is a baseline for the process
        // itself, so the peak of the large file can be read against it.
        const auto ours_idle = run_child({self, "--load-tokenizer", SORVANE_TRAINED_TOKENIZER});
        const auto reference_idle = run_child({"node", reference_script, SORVANE_ORACLE, SORVANE_TRAINED_TOKENIZER});
        fmt::print("| | load (ms) | peak of the process (MiB) | same process with a 4,002-piece file (MiB) |\n");
        fmt::print("|---|---|---|---|\n");
        fmt::print("| Sorvane | {:.0f} | {:.1f} | {:.1f} |\n", ours_ms, ours_mib, ours_idle.peak_mib);
        fmt::print("| reference library (node) | {:.0f} | {:.1f} | {:.1f} |\n", reference_ms, reference_mib,
                   reference_idle.peak_mib);

        // Queries: tokenize and run the model, one at a time as a search does.
        auto start = Clock::now();
        auto minilm = ai::load_minilm(model, tokenizer_json);
        if (!minilm) throw std::runtime_error("load_minilm: " + minilm.error().text);
        auto loaded = *std::move(minilm);
        fmt::print("\nmodel and tokenizer loaded in {:.0f} ms\n", milliseconds_since(start));
        // One untimed pass over every query, so that first-run costs of the session stay out of
        // the figures.
        for (const auto& query : queries) checked(ai::embed_text(loaded.session, loaded.tokenizer, query), "warm-up");
        std::vector<double> per_query;
        // rounds_per_query × 14 timings; the default of 20 gives 280.
        for (int round = 0; round < rounds_per_query; ++round)
            for (const auto& query : queries) {
                start = Clock::now();
                checked(ai::embed_text(loaded.session, loaded.tokenizer, query), "embed_text");
                per_query.push_back(milliseconds_since(start));
            }
        std::vector<double> tokenize_only;
        // A single pass of 14 timings, so its p50 is index 7 of the sorted values (0.5 × 13 + 0.5
        // = 7).
        for (const auto& query : queries) {
            start = Clock::now();
            checked(loaded.tokenizer.encode(query), "encode");
            tokenize_only.push_back(milliseconds_since(start));
        }
        fmt::print("one query ({} runs): p50 {:.2f} ms, p99 {:.2f} ms (tokenizing alone: p50 {:.3f} ms)\n",
                   per_query.size(), percentile(per_query, 0.5), percentile(per_query, 0.99),
                   percentile(tokenize_only, 0.5));

        // The class vectors, computed as at a first start (no cache yet).
        auto names = checked(ai::parse_class_map(class_map), "class map");
        const auto data_dir = work / "class-vectors";
        // Emptied and recreated before the first call, so that call finds nothing stored and must
        // compute every vector.
        fs::remove_all(data_dir);
        fs::create_directories(data_dir / "models");
        // The session moves into the LockedSession here; after this only `loaded.tokenizer` is
        // used from `loaded`.
        ai::LockedSession session(std::move(loaded.session));
        start = Clock::now();
        auto vectors = checked(class_vectors(data_dir, session, loaded.tokenizer, names), "class vectors");
        const double compute_ms = milliseconds_since(start);
        start = Clock::now();
        // Same folder and names as the call above; the result is discarded and only the time
        // counts.
        checked(class_vectors(data_dir, session, loaded.tokenizer, names), "cached class vectors");
        fmt::print("{} class vectors: computed and written in {:.0f} ms, read from the cache in {:.0f} ms\n",
                   vectors.size(), compute_ms, milliseconds_since(start));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "embeddings_bench: %s\n", error.what());
        return 1;
    }
}
