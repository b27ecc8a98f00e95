// The hit records both searches return, their JSON form, and the reading of hits from the
// rows of a search statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/pool.h"
#include "db/statement.h"
#include "util/json_writer.h"

namespace sorvane::commands {

// One hit: a stored sound event or a transcript segment of a file.
struct SearchResult {
    std::int64_t file_id = 0;
    std::string file_name;
    double start_sec = 0.0;
    double end_sec = 0.0;
    std::string category;      // the event's class name, or the segment's text
    double confidence = 0.0;   // 1.0 for a transcript hit
    std::string result_type;   // "exact" (transcript) or "approximate" (sound event)
    std::string command_id;
    std::string command_name;
};

// The most hits one search returns. A search that matches a large part of a heavy library
// (the class Speech alone can hold half of a million events) keeps its best hits and says how
// many it found: 5,000 keeps whole every search that is not about one of the library's most
// common classes, and is a reply of about a megabyte that the page parses in milliseconds.
inline constexpr std::size_t max_search_hits = 5'000;

// A file that has more hits than the answer keeps of it, and how many it has.
struct FileCut {
    std::int64_t file_id = 0;
    std::int64_t found = 0;
    bool operator==(const FileCut&) const = default;
};

struct FreeTextSearchResponse {
    std::vector<SearchResult> results;
    std::vector<std::string> matched_classes;
    std::int64_t total_found = 0;  // every hit found, kept or not
    std::vector<FileCut> files_cut;
    // What was searched when the query was too long to search whole.
    std::optional<std::string> shortened_query;
};

struct CommandSearchResponse {
    std::vector<SearchResult> results;
    std::int64_t total_found = 0;
    std::vector<FileCut> files_cut;
};

// The number of hits found in each file, by file id.
using FileCounts = std::map<std::int64_t, std::int64_t>;

void write_json(util::JsonWriter& json, const SearchResult& hit);
void write_json(util::JsonWriter& json, const FreeTextSearchResponse& response);
void write_json(util::JsonWriter& json, const CommandSearchResponse& response);

// The file ids as decimal integers joined by ",", for the IN list of a statement. Ids are
// numbers, so writing them into the text cannot change what the statement does.
std::string id_list(std::span<const std::int64_t> ids);

// Puts the hits in the order `before` gives (a strict weak order), stably: equal hits keep
// their order. Each hit is moved once: a search may hold tens of thousands of records, which
// a sort would move many times each.
void stable_sort_hits(std::vector<SearchResult>& hits,
                      const std::function<bool(const SearchResult&, const SearchResult&)>& before);

// Orders a start time that is not a number after every number, so that orders by start stay
// strict weak orders.
bool starts_before(double a, double b);

// The files `ids` (decimal numbers joined by ",") to name in a count, or none when they are
// every file of the library. A count over every file needs no list of them: it then reads the
// search index alone instead of looking each event's file up in the list, which on a heavy
// library is most of its time. Events and segments go with their file (the foreign keys
// cascade), so none is left outside.
std::expected<std::optional<std::string_view>, std::string> counted_ids(const db::DbPool& pool,
                                                                        std::string_view ids);

// The " AND <column> IN (ids)" of a count over some files, nothing over every file (`ids` none).
std::string file_condition(std::string_view column, std::optional<std::string_view> ids);

// The single number a COUNT(*) statement gives.
std::expected<std::int64_t, std::string> read_count(db::Statement& statement);

// Adds to `counts` the hits of each file in `hits`.
void tally_files(std::span<const SearchResult> hits, FileCounts& counts);

// Adds to `counts` the rows of a statement that gives the file id of each hit found. The rows
// are counted here rather than by GROUP BY: the hits of a common class or word come in no file
// order, and SQLite would sort every one of them to group them, three to four times the time
// of reading them.
std::expected<void, std::string> read_file_counts(db::Statement& statement, FileCounts& counts);

// What a search step found: its hits, and by file every hit it found, kept or not.
struct StepHits {
    std::vector<SearchResult> hits;
    FileCounts found;
};

// One step of a search, on a pooled connection of its own: `read(connection, hits)` appends at
// most `limit` hits; when they fill the limit, `count(connection)` gives the statement, bound,
// that selects the file of every hit found, and those are counted by file.
template <typename Read, typename Count>
std::expected<StepHits, std::string> read_step(const db::DbPool& pool, std::size_t limit, Read read, Count count) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    StepHits step;
    if (auto hits = read(**connection, step.hits); !hits) return std::unexpected(hits.error());
    if (step.hits.size() < limit) {
        tally_files(step.hits, step.found);
        return step;
    }
    auto counting = count(**connection);
    if (!counting) return std::unexpected(counting.error());
    if (auto counted = read_file_counts(*counting, step.found); !counted) return std::unexpected(counted.error());
    return step;
}

// Every hit of `found` added up.
std::int64_t sum_of(const FileCounts& found);

// The files of `found` with more hits than `kept` holds of them, in file order.
std::vector<FileCut> files_cut(const FileCounts& found, std::span<const SearchResult> kept);

// Reads every row of a statement that selects file_id, file_name, start_sec, end_sec,
// category and confidence of audio_events, appending each as a sound-event hit of the
// command. A failed step or read is the error; hits appended before it stay in `hits`.
std::expected<void, std::string> collect_event_hits(db::Statement& statement, std::string_view command_id,
                                                    std::string_view command_name, std::vector<SearchResult>& hits);

// The same for a statement that selects file_id, file_name, start_sec, end_sec and text of
// transcript segments: exact hits of the free-text query.
std::expected<void, std::string> collect_transcript_hits(db::Statement& statement, std::string_view query,
                                                         std::vector<SearchResult>& hits);

}  // namespace sorvane::commands
