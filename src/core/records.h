// Records the back end sends to the interface, each written as one JSON object whose keys
// follow the order of its fields.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "db/statement.h"
#include "util/json_writer.h"

namespace sorvane::core {

struct FileRecord {
    std::int64_t id = 0;
    std::string file_path;
    std::string file_name;
    double duration_sec = 0.0;
    std::int64_t file_size_bytes = 0;
    std::string format;
    std::string indexing_status;
    double indexing_progress = 0.0;
    std::string transcription_status;
    std::optional<std::string> transcription_language;
};

// Payload of "indexing-progress"; "transcription-progress" carries the same keys.
struct FileProgressPayload {
    std::int64_t file_id = 0;
    double progress = 0.0;
};

// Payload of "indexing-error"; "transcription-error" carries the same keys.
struct FileErrorPayload {
    std::int64_t file_id = 0;
    std::string error;
};

// The columns every query that builds a FileRecord selects, in the order read_file_record_row
// reads them.
inline constexpr std::string_view file_record_columns =
    "id, file_path, file_name, duration_sec, COALESCE(file_size_bytes, 0), format, indexing_status, "
    "indexing_progress, transcription_status, transcription_language";

// Reads the current row of a statement that selected file_record_columns. Only
// transcription_language may be NULL; any other NULL or mistyped value is an error.
std::expected<FileRecord, std::string> read_file_record_row(const db::Statement& row);

void write_json(util::JsonWriter& json, const FileRecord& record);
void write_json(util::JsonWriter& json, const FileProgressPayload& payload);
void write_json(util::JsonWriter& json, const FileErrorPayload& payload);

// The JSON text of one record or payload, as a command answers it or an event carries it.
template <typename Record>
std::string json_text(const Record& record) {
    util::JsonWriter json;
    write_json(json, record);
    return std::move(json).take();
}

// The payload of the file events that carry nothing but the file's id.
std::string file_id_json(std::int64_t file_id);

}  // namespace sorvane::core
