/*
 * Turns the rows of search statements into SearchResult hits, puts them in order, counts hits per
 * file and writes the responses as JSON. collect_event_hits and collect_transcript_hits both go
 * through collect, which builds each hit in place. read_hit_columns fills the columns the two
 * kinds share, and a small completion step fills the rest. Per-file counts go into one FileCounts,
 * either from the kept hits (tally_files) or from a counting statement (read_file_counts). sum_of
 * then gives the total, and files_cut compares that total with what was kept. counted_ids decides
 * whether a count needs an IN list at all, and file_condition writes that list into the statement.
 */
#include "commands/search_hits.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace sorvane::commands {

namespace {

// The result_type texts of the two kinds of hit, and the command id that every transcript hit
// carries.
constexpr std::string_view sound_event_hit = "approximate";
constexpr std::string_view transcript_hit = "exact";
constexpr std::string_view transcript_command_id = "transcription";

// Reads the columns shared by both kinds of hit into `hit`: the label column goes into
// `category`.
std::expected<void, std::string> read_hit_columns(const db::Statement& row, SearchResult& hit) {
    // Columns 0 to 4 are file_id, file_name, start, end and label. Every read is checked before
    // any field is written, so on a failure the hit keeps its default values.
    auto file_id = row.column<std::int64_t>(0);
    if (!file_id) return std::unexpected(file_id.error());
    auto file_name = row.column<std::string>(1);
    if (!file_name) return std::unexpected(file_name.error());
    auto start = row.column<double>(2);
    if (!start) return std::unexpected(start.error());
    auto end = row.column<double>(3);
    if (!end) return std::unexpected(end.error());
    auto category = row.column<std::string>(4);
    if (!category) return std::unexpected(category.error());
    hit.file_id = *file_id;
    hit.file_name = std::move(*file_name);
    hit.start_sec = *start;
    hit.end_sec = *end;
    hit.category = std::move(*category);
    return {};
}

// Steps through every row, turning each into a hit with `complete`. Each hit is built where
// it is kept: a search may return tens of thousands.
template <typename Complete>
std::expected<void, std::string> collect(db::Statement& statement, std::vector<SearchResult>& hits,
                                         Complete complete) {
    // The loop ends only on a failed step, on the last row (success), or on a failed read or
    // completion.
    for (;;) {
        auto row = statement.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        // The hit is appended before it is read, so a failing row leaves a default or partly
        // filled hit at the end of `hits`.
        auto& hit = hits.emplace_back();
        if (auto read = read_hit_columns(statement, hit); !read) return read;
        if (auto completed = complete(hit); !completed) return completed;
    }
}

}  // namespace

// The keys are always written in this order, with every field present.
void write_json(util::JsonWriter& json, const SearchResult& hit) {
    json.begin_object()
        .key("file_id").value(hit.file_id)
        .key("file_name").value(hit.file_name)
        .key("start_sec").value(hit.start_sec)
        .key("end_sec").value(hit.end_sec)
        .key("category").value(hit.category)
        .key("confidence").value(hit.confidence)
        .key("result_type").value(hit.result_type)
        .key("command_id").value(hit.command_id)
        .key("command_name").value(hit.command_name)
        .end_object();
}

// Each cut becomes {"file_id":…, "found":…}.
void write_json(util::JsonWriter& json, std::span<const FileCut> cuts) {
    json.begin_array();
    for (const auto& cut : cuts) json.begin_object().key("file_id").value(cut.file_id).key("found").value(cut.found).end_object();
    json.end_array();
}

void write_json(util::JsonWriter& json, const FreeTextSearchResponse& response) {
    json.begin_object().key("results").begin_array();
    for (const auto& hit : response.results) write_json(json, hit);
    json.end_array().key("matched_classes").begin_array();
    for (const auto& name : response.matched_classes) json.value(name);
    json.end_array().key("total_found").value(response.total_found).key("files_cut");
    write_json(json, response.files_cut);
    json.key("shortened_query");
    // null when the whole query was searched.
    if (response.shortened_query) json.value(*response.shortened_query);
    else json.null();
    json.end_object();
}

void write_json(util::JsonWriter& json, const CommandSearchResponse& response) {
    json.begin_object().key("results").begin_array();
    for (const auto& hit : response.results) write_json(json, hit);
    json.end_array().key("total_found").value(response.total_found).key("files_cut");
    write_json(json, response.files_cut);
    json.end_object();
}

// The sort compares indices rather than records, so the stable sort moves only integers. The order
// it finds is then applied to the hits.
void stable_sort_hits(std::vector<SearchResult>& hits,
                      const std::function<bool(const SearchResult&, const SearchResult&)>& before) {
    // Starts as the identity: place i holds hit i.
    std::vector<std::size_t> positions(hits.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    std::ranges::stable_sort(positions, [&](std::size_t a, std::size_t b) { return before(hits[a], hits[b]); });
    // Place i takes the hit from positions[i]; following each cycle of that permutation with
    // one hit held aside moves every hit once.
    for (std::size_t start = 0; start < positions.size(); ++start) {
        // Already in place, or placed by an earlier cycle, which set positions[place] = place.
        if (positions[start] == start) continue;
        SearchResult held = std::move(hits[start]);
        std::size_t place = start;
        // Example: positions [2,0,1]. Place 0 takes hit 2, place 2 takes hit 1, and the held hit 0
        // lands at place 1. The result is [h2,h0,h1].
        while (positions[place] != start) {
            const std::size_t from = positions[place];
            hits[place] = std::move(hits[from]);
            positions[place] = place;
            place = from;
        }
        hits[place] = std::move(held);
        positions[place] = place;
    }
}

// A NaN is never before anything, a number is before any NaN, and two NaNs are equal. So (1.0,
// NaN) gives true, while (NaN, 1.0) and (NaN, NaN) give false.
bool starts_before(double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

// One EXISTS query asks whether any stored file lies outside `ids`. The returned view points into
// the caller's `ids`, so that string must outlive it.
std::expected<std::optional<std::string_view>, std::string> counted_ids(const db::DbPool& pool,
                                                                        std::string_view ids) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto statement =
        (*connection)->prepare(fmt::format("SELECT EXISTS (SELECT 1 FROM files WHERE id NOT IN ({}))", ids));
    if (!statement) return std::unexpected(statement.error());
    auto left_out = read_count(*statement);
    if (!left_out) return std::unexpected(left_out.error());
    // No file left out means `ids` covers the library; an empty library also lands here.
    if (*left_out == 0) return std::nullopt;
    return ids;
}

// The leading " AND" lets the text be appended to a WHERE clause that already exists.
std::string file_condition(std::string_view column, std::optional<std::string_view> ids) {
    return ids ? fmt::format(" AND {} IN ({})", column, *ids) : std::string();
}

std::expected<std::int64_t, std::string> read_count(db::Statement& statement) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    // A statement that gives no row counts as 0.
    if (!*row) return 0;
    return statement.column<std::int64_t>(0);
}

void tally_files(std::span<const SearchResult> hits, FileCounts& counts) {
    for (const auto& hit : hits) ++counts[hit.file_id];
}

// Counts first go into a hash map, which is cheap per row, and are then added to the ordered map
// once per file. The += lets several steps add into one FileCounts.
std::expected<void, std::string> read_file_counts(db::Statement& statement, FileCounts& counts) {
    std::unordered_map<std::int64_t, std::int64_t> tally;
    for (;;) {
        auto row = statement.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto file_id = statement.column<std::int64_t>(0);
        if (!file_id) return std::unexpected(file_id.error());
        ++tally[*file_id];
    }
    for (const auto& [file_id, count] : tally) counts[file_id] += count;
    return {};
}

std::int64_t sum_of(const FileCounts& found) {
    std::int64_t sum = 0;
    for (const auto& [file_id, count] : found) sum += count;
    return sum;
}

// Example: found {7:12, 9:3}, with kept holding 5 hits of file 7 and 3 of file 9, gives [{7,12}].
// A file with no kept hit is compared against 0.
std::vector<FileCut> files_cut(const FileCounts& found, std::span<const SearchResult> kept) {
    FileCounts shown;
    tally_files(kept, shown);
    std::vector<FileCut> cuts;
    for (const auto& [file_id, count] : found) {
        const auto it = shown.find(file_id);
        if (count > (it == shown.end() ? 0 : it->second)) cuts.push_back({file_id, count});
    }
    return cuts;
}

// For example, {3,8,11} gives "3,8,11", and no ids give an empty string.
std::string id_list(std::span<const std::int64_t> ids) { return fmt::format("{}", fmt::join(ids, ",")); }

std::expected<void, std::string> collect_event_hits(db::Statement& statement, std::string_view command_id,
                                                    std::string_view command_name, std::vector<SearchResult>& hits) {
    return collect(statement, hits, [&](SearchResult& hit) -> std::expected<void, std::string> {
        // Column 5 is the event's confidence. The command id and name come from the caller, not
        // from the row.
        auto confidence = statement.column<double>(5);
        if (!confidence) return std::unexpected(confidence.error());
        hit.confidence = *confidence;
        hit.result_type = sound_event_hit;
        hit.command_id = command_id;
        hit.command_name = command_name;
        return {};
    });
}

std::expected<void, std::string> collect_transcript_hits(db::Statement& statement, std::string_view query,
                                                         std::vector<SearchResult>& hits) {
    return collect(statement, hits, [&](SearchResult& hit) -> std::expected<void, std::string> {
        // Every transcript hit has confidence 1.0, and the free-text query stands as its command
        // name.
        hit.confidence = 1.0;
        hit.result_type = transcript_hit;
        hit.command_id = transcript_command_id;
        hit.command_name = query;
        return {};
    });
}

}  // namespace sorvane::commands
