// The hit records both searches return, their JSON form, and the reading of hits from the
// rows of a search statement.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

struct FreeTextSearchResponse {
    std::vector<SearchResult> results;
    std::vector<std::string> matched_classes;
};

void write_json(util::JsonWriter& json, const SearchResult& hit);
void write_json(util::JsonWriter& json, const FreeTextSearchResponse& response);

// The file ids as decimal integers joined by ",", for the IN list of a statement. Ids are
// numbers, so writing them into the text cannot change what the statement does.
std::string id_list(std::span<const std::int64_t> ids);

// The markers "?first" to "?last" joined by ",".
std::string numbered_parameters(int first, int last);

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
