/*
 * Reads a FileRecord from a row column by column, in the order of file_record_columns, stopping at
 * the first failing read. It also writes records and event payloads as JSON objects whose keys are
 * the field names.
 */
#include "core/records.h"

namespace sorvane::core {

namespace {

// Reads column `index` into `field`; false, with the error kept, once a read fails.
template <typename T>
bool read_column(const db::Statement& row, int index, T& field, std::string& error) {
    // The column's conversion decides the failure: a NULL or mistyped value gives an error unless
    // T accepts it, as std::optional does for transcription_language.
    auto value = row.column<T>(index);
    if (!value) {
        error = std::move(value.error());
        return false;
    }
    field = std::move(*value);
    return true;
}

}  // namespace

std::expected<FileRecord, std::string> read_file_record_row(const db::Statement& row) {
    FileRecord record;
    std::string error;
    // The && chain stops at the first failed read, so the error kept is that column's and the
    // later columns are not read. The indices 0 to 9 must follow file_record_columns.
    const bool complete = read_column(row, 0, record.id, error) && read_column(row, 1, record.file_path, error) &&
                          read_column(row, 2, record.file_name, error) &&
                          read_column(row, 3, record.duration_sec, error) &&
                          read_column(row, 4, record.file_size_bytes, error) &&
                          read_column(row, 5, record.format, error) &&
                          read_column(row, 6, record.indexing_status, error) &&
                          read_column(row, 7, record.indexing_progress, error) &&
                          read_column(row, 8, record.transcription_status, error) &&
                          read_column(row, 9, record.transcription_language, error);
    if (!complete) return std::unexpected(std::move(error));
    return record;
}

// Each key uses the field's own name, so the interface sees the same names as the columns.
void write_json(util::JsonWriter& json, const FileRecord& record) {
    json.begin_object()
        .key("id").value(record.id)
        .key("file_path").value(record.file_path)
        .key("file_name").value(record.file_name)
        .key("duration_sec").value(record.duration_sec)
        .key("file_size_bytes").value(record.file_size_bytes)
        .key("format").value(record.format)
        .key("indexing_status").value(record.indexing_status)
        .key("indexing_progress").value(record.indexing_progress)
        .key("transcription_status").value(record.transcription_status)
        .key("transcription_language").value(record.transcription_language)
        .end_object();
}

void write_json(util::JsonWriter& json, const FileProgressPayload& payload) {
    json.begin_object().key("file_id").value(payload.file_id).key("progress").value(payload.progress).end_object();
}

void write_json(util::JsonWriter& json, const FileErrorPayload& payload) {
    json.begin_object().key("file_id").value(payload.file_id).key("error").value(payload.error).end_object();
}

// The id is written alone as a JSON value, not wrapped in an object, so 42 becomes the text of the
// number 42.
std::string file_id_json(std::int64_t file_id) {
    util::JsonWriter json;
    json.value(file_id);
    return std::move(json).take();
}

}  // namespace sorvane::core
