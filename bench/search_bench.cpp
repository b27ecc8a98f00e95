// Measures free-text search and command-library search on the library of a heavy user, side by
// side with the bare SQL: the same statements, with the same bound values, run straight through
// SQLite's own API with nothing around them, as many at once as the program runs.
//
// The library: 2,000 files (1,000 hours), 100,000 transcript segments of Hebrew, English,
// Arabic and Russian text, 1,000,000 sound events over the published class map with a few
// common classes and a long tail, as the sound-event model leaves them.
//
// Usage: search_bench [--class-map FILE] [--work DIR] [--runs N] [--only TEXT]
//        (defaults: the class map of the test data, a fresh temporary folder, 30 runs; a
//        library already written into the --work folder by an earlier run is used again;
//        --only runs just the queries whose label holds TEXT)
//
// Not a test: nothing here passes or fails.

#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/model_manager.h"
#include "commands/class_reads.h"
#include "commands/command_library.h"
#include "commands/command_search.h"
#include "commands/free_text_search.h"
#include "commands/fts_query.h"
#include "core/records.h"
#include "db/init_db.h"
#include "db/transaction.h"
#include "lcg.h"
#include "options.h"
#include "platform/freed_memory.h"
#include "util/side_by_side.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace sorvane;

constexpr const char* usage = R"(Usage: search_bench [--class-map FILE] [--work DIR] [--runs N] [--only TEXT]

  --class-map FILE   the class names (default: the test data's)
  --work DIR         where the library is written; one written there by an earlier run is used
                     again (default: a fresh temporary folder)
  --runs N           runs per query (default 30)
  --only TEXT        only the queries whose label holds TEXT
  --help             this text
)";

constexpr int file_count = 2'000;
constexpr double library_hours = 1'000.0;
constexpr int segment_count = 100'000;
constexpr int event_count = 1'000'000;
constexpr std::size_t embedding_width = 384;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename T>
T checked(std::expected<T, std::string> value, const std::string& what) {
    if (!value) throw std::runtime_error(what + ": " + value.error());
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// The library's random choices, the same on every run.
class Random : public bench::Lcg {
public:
    using Lcg::Lcg;
    std::size_t below(std::size_t n) { return std::min(n - 1, static_cast<std::size_t>(uniform() * static_cast<double>(n))); }
    // Rank 0 .. n-1 with probability proportional to 1 / (rank + 1): a Zipf law, as word and
    // class frequencies follow.
    std::size_t zipf(const std::vector<double>& cumulative) {
        const double u = uniform() * cumulative.back();
        return static_cast<std::size_t>(std::ranges::lower_bound(cumulative, u) - cumulative.begin());
    }
};

std::vector<double> zipf_table(std::size_t n) {
    std::vector<double> cumulative(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) cumulative[i] = sum += 1.0 / static_cast<double>(i + 1);
    return cumulative;
}

// A language: its common words first (the head of the Zipf law) and a long tail of made-up
// words from its own letters.
struct Language {
    std::vector<std::string> words;
};

std::vector<std::string> letters_of(std::u32string_view alphabet) {
    std::vector<std::string> letters;
    for (char32_t c : alphabet) {
        std::string utf8;
        if (c < 0x80) utf8 += static_cast<char>(c);
        else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
        letters.push_back(utf8);
    }
    return letters;
}

std::string repeated_words(std::string_view word, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += fmt::format("{}{}", i ? " " : "", word);
    return text;
}

// English as the transcripts hold it, cycling through its common words.
std::string pasted_text(int words) {
    constexpr std::array<const char*, 30> common = {"the", "I", "you", "it", "to", "and", "that", "is", "a", "of",
                                                    "what", "we", "in", "no", "yes", "dog", "barking", "home", "child",
                                                    "mother", "night", "morning", "water", "food", "hello", "thanks",
                                                    "now", "why", "stop", "said"};
    std::string text;
    for (int i = 0; i < words; ++i) text += fmt::format("{}{}", i ? " " : "", common[(i * 7) % common.size()]);
    return text;
}

Language make_language(std::vector<std::string> common, std::u32string_view alphabet, Random& random) {
    Language language{std::move(common)};
    const auto letters = letters_of(alphabet);
    while (language.words.size() < 6'000) {
        std::string word;
        const std::size_t length = 3 + random.below(6);
        for (std::size_t i = 0; i < length; ++i) word += letters[random.below(letters.size())];
        language.words.push_back(std::move(word));
    }
    return language;
}

std::vector<Language> make_languages(Random& random) {
    std::vector<Language> languages;
    languages.push_back(make_language({"אני", "לא", "זה", "מה", "את", "הוא", "של", "כן", "על", "אתה", "היא", "עם",
                                       "כל", "יש", "אבל", "טוב", "כלב", "הכלב", "בית", "ילד", "אמא", "אבא", "לילה",
                                       "בוקר", "מים", "אוכל", "שלום", "תודה", "עכשיו", "למה"},
                                      U"אבגדהוזחטיכלמנסעפצקרשת", random));
    languages.push_back(make_language({"the", "I", "you", "it", "to", "and", "that", "is", "a", "of", "what", "we",
                                       "in", "no", "yes", "dog", "barking", "home", "child", "mother", "night",
                                       "morning", "water", "food", "hello", "thanks", "now", "why", "stop", "said"},
                                      U"abcdefghijklmnopqrstuvwxyz", random));
    languages.push_back(make_language({"في", "من", "على", "أنا", "هذا", "لا", "ما", "هو", "كلب", "بيت", "ولد", "ليل",
                                       "ماء", "مرحبا", "شكرا", "الآن", "لماذا", "نعم", "أمي", "أبي"},
                                      U"ابتثجحخدذرزسشصضطظعغفقكلمنهوي", random));
    languages.push_back(make_language({"я", "не", "что", "в", "и", "ты", "он", "на", "это", "как", "собака", "дом",
                                       "ребёнок", "мама", "папа", "ночь", "утро", "вода", "привет", "спасибо",
                                       "сейчас", "почему", "да", "нет"},
                                      U"абвгдежзиклмнопрстуфхцчшщыэюя", random));
    return languages;
}

std::string sentence(const Language& language, const std::vector<double>& zipf, Random& random) {
    std::string text;
    const std::size_t length = 5 + random.below(14);
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) text += ' ';
        text += language.words[random.zipf(zipf)];
    }
    return text;
}

// Sound classes as the model reports them over everyday recordings: speech and a few
// background classes in most patches, then a Zipf tail over the rest of the class map.
std::vector<std::size_t> class_popularity(const std::vector<std::string>& names) {
    const std::vector<std::string> head = {"Speech", "Music", "Silence", "Inside, small room", "Narration, monologue",
                                           "Conversation", "Vehicle", "Animal", "Dog", "Bark"};
    std::vector<std::size_t> order;
    for (const auto& name : head)
        order.push_back(static_cast<std::size_t>(std::ranges::find(names, name) - names.begin()));
    for (std::size_t i = 0; i < names.size(); ++i)
        if (std::ranges::find(order, i) == order.end()) order.push_back(i);
    return order;
}

void fill_library(db::Connection& connection, const std::vector<std::string>& class_names) {
    Random random(17);
    auto transaction = checked(db::Transaction::begin(connection), "begin");
    auto file = checked(connection.prepare("INSERT INTO files (id, file_path, file_name, file_hash, duration_sec, "
                                           "format, indexing_status, transcription_status) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5, 'm4a', 'ready', 'ready')"),
                        "files");
    std::vector<double> durations(file_count);
    for (int id = 1; id <= file_count; ++id) {
        // Between 5 and 55 minutes, 30 on average: 1,000 hours in all.
        durations[id - 1] = (5.0 + 50.0 * random.uniform()) * 60.0 * library_hours / 1'000.0;
        const std::string name = fmt::format("recording-{:04}.m4a", id);
        checked(file.bind_all(id, "/home/user/recordings/" + name, name, fmt::format("{:064x}", id), durations[id - 1]), "bind");
        checked(file.run(), "insert file");
        file.reset();
    }

    const auto languages = make_languages(random);
    const auto word_zipf = zipf_table(languages[0].words.size());
    auto segment = checked(connection.prepare("INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, "
                                              "text, language) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
                           "transcriptions");
    constexpr std::array<std::string_view, 4> codes = {"he", "en", "ar", "ru"};
    const int per_file = segment_count / file_count;
    for (int id = 1; id <= file_count; ++id) {
        const std::size_t language = random.below(10) < 5 ? 0 : random.below(4);  // half of it Hebrew
        const double step = durations[id - 1] / per_file;
        for (int index = 0; index < per_file; ++index) {
            const double start = index * step;
            checked(segment.bind_all(id, index, start, start + std::min(step, 8.0),
                                     sentence(languages[language], word_zipf, random), codes[language]),
                    "bind");
            checked(segment.run(), "insert segment");
            segment.reset();
        }
    }

    const auto popularity = class_popularity(class_names);
    const auto class_zipf = zipf_table(popularity.size());
    auto event = checked(connection.prepare("INSERT INTO audio_events (file_id, start_sec, end_sec, category, "
                                            "category_id, confidence) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
                         "audio_events");
    for (int n = 0; n < event_count; ++n) {
        const int id = 1 + static_cast<int>(random.below(file_count));
        const double start = std::floor(random.uniform() * durations[id - 1] / 0.48) * 0.48;
        const std::size_t class_index = popularity[random.zipf(class_zipf)];
        // Scores of at least 0.3 (the storage threshold), most of them low.
        const double confidence = 0.3 + 0.7 * std::pow(random.uniform(), 2.5);
        checked(event.bind_all(id, start, start + 0.96, class_names[class_index], static_cast<std::int64_t>(class_index),
                               confidence),
                "bind");
        checked(event.run(), "insert event");
        event.reset();
    }
    checked(transaction.commit(), "commit");
}

bool library_is_written(const db::DbPool& pool) {
    auto connection = checked(pool.get(), "connection");
    auto statement = checked(connection->prepare("SELECT (SELECT COUNT(*) FROM files), (SELECT COUNT(*) FROM "
                                                 "transcriptions), (SELECT COUNT(*) FROM audio_events)"),
                             "counting");
    checked(statement.step(), "counting");
    return statement.column<std::int64_t>(0) == file_count && statement.column<std::int64_t>(1) == segment_count &&
           statement.column<std::int64_t>(2) == event_count;
}

// The stand-in for the sentence-embedding model: fixed random unit vectors for the classes,
// each a fifth of the way towards one shared direction, as the names of sound classes are alike
// in meaning; and for each query the normalised sum of the vectors of the classes it names. Up
// to five classes named score 0.6 or more and the others about 1/3, under the threshold of 0.5.
// A query is known by the text the search embeds, which for a long one is the part of it that
// is searched.
struct StandInEmbeddings {
    std::vector<commands::ClassEmbeddingEntry> classes;
    std::map<std::string, std::vector<float>, std::less<>> queries;

    StandInEmbeddings(const std::vector<std::string>& names, Random& random) {
        constexpr double shared_part = 0.2;  // the cosine of any two classes
        const std::vector<float> shared = random_unit(random);
        for (const auto& name : names) {
            std::vector<float> v = random_unit(random);
            for (std::size_t j = 0; j < embedding_width; ++j)
                v[j] = static_cast<float>(std::sqrt(shared_part) * shared[j] + std::sqrt(1.0 - shared_part) * v[j]);
            classes.push_back({name, normalised(v)});
        }
    }

    static std::vector<float> random_unit(Random& random) {
        std::vector<float> v(embedding_width);
        for (auto& x : v) x = static_cast<float>(random.uniform() - 0.5);
        return normalised(std::move(v));
    }

    void add_query(std::string_view query, const std::vector<std::string>& close_classes) {
        std::vector<float> sum(embedding_width, 0.0f);
        for (const auto& name : close_classes) {
            const auto& entry = *std::ranges::find(classes, name, &commands::ClassEmbeddingEntry::name);
            for (std::size_t j = 0; j < embedding_width; ++j) sum[j] += entry.embedding[j];
        }
        queries[commands::bound_query(query).text] = normalised(sum);
    }

    commands::WithQueryEmbedding access() const {
        return [this](std::string_view query, const commands::ClassStep& step) {
            if (auto found = queries.find(query); found != queries.end()) step(found->second, classes);
        };
    }

    static std::vector<float> normalised(std::vector<float> v) {
        double norm = 0.0;
        for (float x : v) norm += double(x) * x;
        for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
        return v;
    }
};

// The bare SQL: one prepared statement, its values bound, every row stepped and every column
// read as the type it is stored as, nothing kept.
class BareConnection {
public:
    explicit BareConnection(const fs::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("bare open failed");
    }
    BareConnection(const BareConnection&) = delete;
    BareConnection& operator=(const BareConnection&) = delete;
    ~BareConnection() { sqlite3_close(db_); }

    // Returns the rows read; `texts` are bound as ?1.. in order, then `real` and `limit` when given.
    std::size_t run(const std::string& sql, const std::vector<std::string>& texts, std::optional<double> real = {},
                    std::optional<std::int64_t> limit = {}) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        int index = 0;
        for (const auto& text : texts) sqlite3_bind_text(statement, ++index, text.c_str(), -1, SQLITE_STATIC);
        if (real) sqlite3_bind_double(statement, ++index, *real);
        if (limit) sqlite3_bind_int64(statement, ++index, *limit);
        std::size_t rows = 0;
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                    case SQLITE_INTEGER: sink_ += static_cast<std::size_t>(sqlite3_column_int64(statement, c)); break;
                    case SQLITE_FLOAT: sink_ += static_cast<std::size_t>(sqlite3_column_double(statement, c)); break;
                    default:
                        sink_ += reinterpret_cast<std::uintptr_t>(sqlite3_column_text(statement, c)) != 0;
                        sink_ += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
                }
            }
            ++rows;
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
    std::size_t sink_ = 0;
};

// The bare SQL at its best: a search's steps read side by side, each on a connection of its own,
// as many at once as the program reads.
class Bare {
public:
    Bare(const fs::path& path, std::size_t width) : width_(width) {
        for (std::size_t i = 0; i < width; ++i) idle_.push_back(std::make_unique<BareConnection>(path));
    }

    // Calls step(i, connection) for every i below `count`; returns the rows they read together.
    template <typename Step>
    std::size_t each(std::size_t count, Step step) {
        std::atomic<std::size_t> rows = 0;
        util::side_by_side(width_, count, [&](std::size_t i) {
            std::unique_ptr<BareConnection> connection;
            {
                const std::scoped_lock lock(guard_);
                connection = std::move(idle_.back());
                idle_.pop_back();
            }
            rows += step(i, *connection);
            const std::scoped_lock lock(guard_);
            idle_.push_back(std::move(connection));
        });
        return rows;
    }

private:
    std::size_t width_;
    std::mutex guard_;
    std::vector<std::unique_ptr<BareConnection>> idle_;
};

struct Timings {
    std::vector<double> ms;
    double percentile(double p) {
        std::ranges::sort(ms);
        const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(ms.size()))) - 1;
        return ms[std::min(rank, ms.size() - 1)];
    }
};

// One run of a search as the program makes it.
struct Run {
    std::size_t hits;
    std::size_t json_bytes;
    double body_ms;
};

struct Measured {
    Timings search;  // the command's body
    Timings call;    // body and JSON answer: what the calling thread is held for
    Timings bare;
    std::size_t hits = 0;
    std::size_t bare_rows = 0;
    std::size_t json_bytes = 0;
};

void print(const std::string& name, Measured& m) {
    const double p50 = m.search.percentile(0.5);
    const double bare50 = m.bare.percentile(0.5);
    fmt::print("| {} | {:.1f} | {:.1f} | {:.1f} | {:.1f} | {:.1f} | {:.2f} | {} | {:.1f} |\n", name, p50,
               m.search.percentile(0.99), m.call.percentile(0.5), m.call.percentile(0.99), bare50, p50 / bare50,
               m.hits, static_cast<double>(m.json_bytes) / 1024.0);
    if (m.hits != m.bare_rows) fmt::print("  (hits {} but the bare SQL read {} rows)\n", m.hits, m.bare_rows);
}

template <typename Body, typename BareRun>
Measured measure(int runs, Body body, BareRun bare) {
    Measured m;
    body();  // warm the page cache and the statement paths once
    bare();
    for (int i = 0; i < runs; ++i) {
        // Turn about, so that neither side always runs on what the other left in the caches.
        const auto run_bare = [&] {
            const auto start = Clock::now();
            m.bare_rows = bare();
            m.bare.ms.push_back(ms_since(start));
        };
        if (i % 2 == 1) run_bare();
        const auto start = Clock::now();
        const Run run = body();
        m.call.ms.push_back(ms_since(start));
        m.search.ms.push_back(run.body_ms);
        m.hits = run.hits;
        m.json_bytes = run.json_bytes;
        if (i % 2 == 0) run_bare();
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const sorvane::bench::Options options(argc, argv, {"--class-map", "--work", "--runs", "--only"}, {}, usage);
    // As the program does: without it, a large search here spends more time faulting in the
    // memory of its answer than in its SQL.
    if (!platform::keep_freed_memory_for_reuse()) throw std::runtime_error("mallopt refused");
    const fs::path class_map = options.value("--class-map", SORVANE_BENCH_CLASS_MAP);
    fs::path work = options.value("--work", "");
    const int runs = std::stoi(options.value("--runs", "30"));
    const std::string only = options.value("--only", "");
    const bool own_work = work.empty();
    if (own_work) {
        std::string pattern = (fs::temp_directory_path() / "search-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        work = pattern;
    }
    const fs::path db_file = work / "sorvane.db";
    const auto class_names = checked(ai::parse_class_map(class_map), "class map");
    auto pool = checked(db::init_db(db_file), "database");
    if (!library_is_written(pool)) {
        const auto start = Clock::now();
        auto connection = checked(pool.get(), "connection");
        checked(connection->execute_batch("DELETE FROM files;"), "emptying the library");
        fill_library(*connection, class_names);
        fmt::print("library: {} files, {} segments, {} events, written in {:.1f} s ({:.0f} MB)\n", file_count,
                   segment_count, event_count, ms_since(start) / 1000.0,
                   static_cast<double>(fs::file_size(db_file)) / 1e6);
    }

    // The interface searches every ready file of the library.
    std::vector<std::int64_t> ids(file_count);
    for (int i = 0; i < file_count; ++i) ids[i] = i + 1;
    const std::string id_text = commands::id_list(ids);

    const auto limit = static_cast<std::int64_t>(commands::max_search_hits);
    Random random(99);
    StandInEmbeddings embeddings(class_names, random);
    // As many connections as a free-text search reads on at once: its classes and its transcripts.
    Bare bare(db_file, commands::search_readers + 1);

    fmt::print("\n| query | p50 ms | p99 ms | call p50 ms | call p99 ms | bare p50 ms | p50 / bare | hits | JSON KiB |\n");
    fmt::print("|---|---|---|---|---|---|---|---|---|\n");

    struct FreeText {
        std::string label;
        std::string query;
        std::vector<std::string> classes;  // what the stand-in embedder makes it close to
    };
    const std::vector<std::string> commonest_classes = {"Speech", "Music", "Silence", "Inside, small room",
                                                        "Narration, monologue"};
    const std::vector<FreeText> free_texts = {
        {"free text: \"dog barking\" (classes Dog, Bark)", "dog barking", {"Dog", "Bark"}},
        {"free text: \"הכלב\" (class Dog)", "הכלב", {"Dog"}},
        {"free text: \"собака\" (no class)", "собака", {}},
        {"free text: \"שלום תודה\" (no class)", "שלום תודה", {}},
        {"free text: \"كلب\" + rare class Gunshot", "كلب", {"Gunshot, gunfire"}},
        // Long queries as pasted: one word 25,000 times, and 5,000 words of English text (its
        // most common words), of which the first 16 different ones are searched.
        {"free text: \"dog \" x 25,000 (class Dog)", repeated_words("dog", 25'000), {"Dog"}},
        {"free text: 5,000 common words pasted (class Speech)", pasted_text(5'000), {"Speech"}},
        // The most a bounded query can ask of the database: the library's commonest word, which
        // fills the limit and is counted; its 16 commonest words; one word of 200 characters that
        // is a phrase of the commonest word 50 times; each beside the five commonest classes.
        {"worst: \"אני\", the commonest word (5 commonest classes)", "אני", commonest_classes},
        {"worst: the 16 commonest words (5 commonest classes)",
         "אני לא זה מה את הוא של כן על אתה היא עם כל יש אבל טוב", commonest_classes},
        {"worst: one word of 200 characters, \"אני.\" x 50 (5 commonest classes)", repeated_words("אני.", 50),
         commonest_classes},
        {"worst: \"speech\" (Speech and the 4 other speech classes)", "speech",
         {"Speech", "Narration, monologue", "Conversation", "Child speech, kid speaking", "Babbling"}},
    };
    for (const auto& f : free_texts) {
        if (!f.label.contains(only)) continue;
        if (!f.classes.empty()) embeddings.add_query(f.query, f.classes);
        auto access = embeddings.access();
        auto m = measure(
            runs,
            [&] {
                const auto start = Clock::now();
                auto response = checked(commands::free_text_search(f.query, ids, access, pool), "free_text_search");
                const double body_ms = ms_since(start);
                // A stand-in that was asked for another text than it knows would leave the
                // classes out, and the comparison with the bare side would be of other work.
                if (response.matched_classes.size() != f.classes.size())
                    throw std::runtime_error(fmt::format("{}: {} classes matched, {} expected", f.label,
                                                         response.matched_classes.size(), f.classes.size()));
                const auto json = core::json_text(response);
                return Run{response.results.size(), json.size(), body_ms};
            },
            [&] {
                // The same statements, side by side as the program reads them: the transcript
                // step's and each class's best hits, and the count of each that fills the limit
                // (over every file, which is what is searched).
                const std::string expression = commands::fts_expression(commands::bound_query(f.query).words);
                const std::size_t rows = bare.each(f.classes.size() + 1, [&](std::size_t i, BareConnection& sql) {
                    if (i == 0) {
                        const std::size_t kept = sql.run(commands::transcript_step_sql(id_text), {expression}, {}, limit);
                        if (kept == commands::max_search_hits)
                            sql.run(commands::transcript_count_sql(std::nullopt), {expression});
                        return kept;
                    }
                    const std::string& name = f.classes[i - 1];
                    const double least = std::numeric_limits<double>::lowest();
                    const std::size_t kept = sql.run(commands::best_events_sql(id_text), {name}, least, limit);
                    if (kept == commands::max_search_hits)
                        sql.run(commands::class_count_sql(std::nullopt), {name}, least);
                    return kept;
                });
                return std::min(rows, commands::max_search_hits);
            });
        print(f.label, m);
    }

    // The commands named, or every command of the categories named.
    const auto library_queries = [&](std::vector<std::string> wanted) {
        const auto doc = nlohmann::json::parse(commands::command_library_document());
        std::vector<commands::EventCommandQuery> queries;
        for (const auto& command : doc["event_commands"])
            if (std::ranges::find(wanted, command["id"].get<std::string>()) != wanted.end() ||
                std::ranges::find(wanted, command["category"].get<std::string>()) != wanted.end())
                queries.push_back({command["id"], command["names"]["en"], command["yamnet_classes"],
                                   command["confidence_threshold"]});
        return queries;
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> command_sets = {
        {"command: B21 Normal speech (Speech >= 0.5)", {"B21"}},
        {"command: D1 Dog barking", {"D1"}},
        {"command: C7 Gunshot (rare)", {"C7"}},
        {"command: C3 Glass breaking (rare)", {"C3"}},
        {"command: F2 Phone ringing (rare)", {"F2"}},
        {"command: H7 Crowd noise (rare)", {"H7"}},
        {"commands: the 8 of babies_children", {"babies_children"}},
        // The categories whose classes the library holds most of.
        {"worst: the 12 commands of adults_voices", {"adults_voices"}},
        {"worst: three categories (adults_voices, babies_children, music_entertainment; 24 commands)",
         {"adults_voices", "babies_children", "music_entertainment"}},
    };
    for (const auto& [label, wanted] : command_sets) {
        if (!label.contains(only)) continue;
        const auto queries = library_queries(wanted);
        auto m = measure(
            runs,
            [&] {
                const auto start = Clock::now();
                auto response = checked(commands::execute_command_search(queries, ids, pool), "execute_command_search");
                const double body_ms = ms_since(start);
                const auto json = core::json_text(response);
                return Run{response.results.size(), json.size(), body_ms};
            },
            [&] {
                // Each class of each query, side by side as the program reads them.
                std::vector<std::pair<std::string, double>> reads;
                for (const auto& query : queries)
                    for (const auto& name : query.yamnet_classes) reads.emplace_back(name, query.confidence_threshold);
                const std::size_t rows = bare.each(reads.size(), [&](std::size_t i, BareConnection& sql) {
                    const auto& [name, least] = reads[i];
                    const std::size_t kept = sql.run(commands::best_events_sql(id_text), {name}, least, limit);
                    if (kept == commands::max_search_hits)
                        sql.run(commands::class_count_sql(std::nullopt), {name}, least);
                    return kept;
                });
                return std::min(rows, commands::max_search_hits);
            });
        print(label, m);
    }

    if (own_work) fs::remove_all(work);
    return 0;
}
