#include "commands/queue_file.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "audio/hash.h"
#include "audio/probe.h"
#include "audio/signature.h"
#include "db/transaction.h"
#include "util/utf8.h"

namespace sorvane::commands {

namespace {

// A row with the same content comes first: a copy elsewhere reuses it untouched. A row found
// only by its path holds what used to be at that path.
constexpr std::string_view find_stored_file_sql =
    "SELECT id, file_hash FROM files WHERE file_hash = ?1 OR file_path = ?2 ORDER BY file_hash = ?1 DESC LIMIT 1";

// A plain INSERT: inside the transaction that has just found no row with this hash or path it
// cannot meet a duplicate, and a constraint it breaks must come back as SQLite's own message
// instead of being skipped in silence.
constexpr std::string_view insert_file_sql =
    "INSERT INTO files (file_path, file_name, file_hash, duration_sec, sample_rate, channels, file_size_bytes, "
    "format, indexing_status)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'pending')";

// New content at a stored path: the row takes the new content's values and statuses, and what
// was found in the old content goes, so that nothing shows the old audio under the new.
constexpr std::string_view update_changed_file_sql =
    "UPDATE files SET file_hash = ?2, duration_sec = ?3, sample_rate = ?4, channels = ?5, file_size_bytes = ?6, "
    "format = ?7, indexing_status = 'pending', indexing_progress = 0, indexing_error = NULL, indexed_at = NULL, "
    "transcription_status = 'none' WHERE id = ?1";
constexpr std::string_view delete_old_findings_sql[] = {
    "DELETE FROM audio_events WHERE file_id = ?1",
    "DELETE FROM speech_segments WHERE file_id = ?1",
    "DELETE FROM transcriptions WHERE file_id = ?1",
};

struct NewFile {
    std::string_view path;
    std::string name;
    std::string hash;
    audio::AudioProbe probe;
    std::int64_t size_bytes = 0;
};

// The interface sends UTF-8; the path is built from it as such on every platform.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string last_component(const std::filesystem::path& path) { return path.filename().string(); }

std::string file_name_or_unknown(const std::filesystem::path& path) {
    std::string name = last_component(path);
    return !name.empty() && util::is_valid_utf8(name) ? name : "unknown";
}

std::int64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

struct StoredFile {
    std::int64_t id = 0;
    bool same_content = false;
};

std::expected<std::optional<StoredFile>, std::string> find_stored_file(db::Connection& connection,
                                                                       const NewFile& file) {
    auto statement = connection.prepare(find_stored_file_sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(file.hash, file.path); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    auto id = statement->column<std::int64_t>(0);
    if (!id) return std::unexpected(id.error());
    auto hash = statement->column<std::string>(1);
    if (!hash) return std::unexpected(hash.error());
    return StoredFile{.id = *id, .same_content = *hash == file.hash};
}

std::expected<void, std::string> take_new_content(db::Connection& connection, std::int64_t id, const NewFile& file) {
    auto updated = connection.execute(update_changed_file_sql, id, file.hash, file.probe.duration_sec,
                                      file.probe.sample_rate, file.probe.channels, file.size_bytes, file.probe.format);
    if (!updated) return std::unexpected(updated.error());
    for (const auto sql : delete_old_findings_sql) {
        if (auto deleted = connection.execute(sql, id); !deleted) return std::unexpected(deleted.error());
    }
    return {};
}

// The id of the row that holds this file: the stored one (brought up to date when the content
// at its path has changed), or a new 'pending' row. Look-up and write are one write
// transaction, so two adds of the same file at once cannot both insert, and the new row's id is
// the one this connection just inserted.
std::expected<std::int64_t, std::string> store_file(const db::DbPool& pool, const NewFile& file) {
    auto connection = pool.get();
    if (!connection) return std::unexpected(connection.error());
    auto transaction = db::Transaction::begin(**connection, db::Transaction::Kind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());

    auto stored = find_stored_file(**connection, file);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        if (!(*stored)->same_content) {
            if (auto taken = take_new_content(**connection, (*stored)->id, file); !taken)
                return std::unexpected(taken.error());
            if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
        }
        return (*stored)->id;
    }

    auto inserted = (*connection)->execute(insert_file_sql, file.path, file.name, file.hash, file.probe.duration_sec,
                                           file.probe.sample_rate, file.probe.channels, file.size_bytes,
                                           file.probe.format);
    if (!inserted) return std::unexpected(inserted.error());
    const std::int64_t id = (*connection)->last_insert_rowid();
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return id;
}

}  // namespace

std::expected<FileRecord, std::string> queue_file(std::string_view path, const db::DbPool& pool,
                                                  core::IndexingQueueHandle& handle, util::AppHandle& app) {
    const std::filesystem::path file_path = path_from_utf8(path);

    auto is_audio = audio::has_audio_signature(file_path);
    if (!is_audio) return std::unexpected(is_audio.error());
    if (!*is_audio)
        return std::unexpected(fmt::format("Not a supported audio file: {}", util::to_valid_utf8(last_component(file_path))));

    auto probe = audio::probe_audio(file_path);
    if (!probe) return std::unexpected(probe.error());

    auto hash = audio::hash_file_sha256(file_path);
    if (!hash) return std::unexpected(hash.error());

    const NewFile file{
        .path = path,
        .name = file_name_or_unknown(file_path),
        .hash = std::move(*hash),
        .probe = std::move(*probe),
        .size_bytes = file_size_or_zero(file_path),
    };
    // The connection is back in the pool before the send below may wait on a full queue.
    auto id = store_file(pool, file);
    if (!id) return std::unexpected(id.error());

    app.emit("file-queued", file_id_json(*id));
    if (!handle.send(core::IndexingJob{.file_id = *id, .file_path = std::string(path)}))
        return std::unexpected(std::string("channel closed"));

    return FileRecord{
        .id = *id,
        .file_path = std::string(path),
        .file_name = file.name,
        .duration_sec = file.probe.duration_sec,
        .file_size_bytes = file.size_bytes,
        .format = file.probe.format,
        .indexing_status = "pending",
        .indexing_progress = 0.0,
        .transcription_status = "none",
        .transcription_language = "he",
    };
}

}  // namespace sorvane::commands
