#include "commands/queue_file.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "audio/signature.h"
#include "core/file_content.h"
#include "db/transaction.h"
#include "util/path_text.h"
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

struct NewFile {
    std::string_view path;
    std::string name;
    core::FileContent content;
};

std::string last_component(const std::filesystem::path& path) { return path.filename().string(); }

std::string file_name_or_unknown(const std::filesystem::path& path) {
    std::string name = last_component(path);
    return !name.empty() && util::is_valid_utf8(name) ? name : "unknown";
}

struct StoredFile {
    std::int64_t id = 0;
    bool same_content = false;
};

std::expected<std::optional<StoredFile>, std::string> find_stored_file(db::Connection& connection,
                                                                       const NewFile& file) {
    auto statement = connection.prepare(find_stored_file_sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(file.content.hash, file.path); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    auto id = statement->column<std::int64_t>(0);
    if (!id) return std::unexpected(id.error());
    auto hash = statement->column<std::string>(1);
    if (!hash) return std::unexpected(hash.error());
    return StoredFile{.id = *id, .same_content = *hash == file.content.hash};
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
            if (auto taken = core::take_new_content(**connection, (*stored)->id, file.content); !taken)
                return std::unexpected(taken.error());
            if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
        }
        return (*stored)->id;
    }

    const core::FileContent& content = file.content;
    auto inserted = (*connection)->execute(insert_file_sql, file.path, file.name, content.hash,
                                           content.probe.duration_sec, content.probe.sample_rate,
                                           content.probe.channels, content.size_bytes, content.probe.format);
    if (!inserted) return std::unexpected(inserted.error());
    const std::int64_t id = (*connection)->last_insert_rowid();
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return id;
}

}  // namespace

std::expected<core::FileRecord, std::string> queue_file(std::string_view path, const db::DbPool& pool,
                                                        core::IndexingQueueHandle& handle, util::EventSink& app,
                                                        util::OutsideReads& reads) {
    const std::filesystem::path file_path = util::path_from_text(path);
    // The path as the page refers to it: what it sent, but always in one form for one file (a
    // file URI sent for a name that is UTF-8 is stored as the plain path).
    const std::string path_text = util::path_to_text(file_path);

    auto content = reads.run([file_path]() -> std::expected<core::FileContent, std::string> {
        auto is_audio = audio::has_audio_signature(file_path);
        if (!is_audio) return std::unexpected(is_audio.error());
        if (!*is_audio)
            return std::unexpected(
                fmt::format("Not a supported audio file: {}", util::to_valid_utf8(last_component(file_path))));
        return core::read_file_content(file_path);
    });
    if (!content) return std::unexpected(content.error());

    const NewFile file{
        .path = path_text,
        .name = file_name_or_unknown(file_path),
        .content = std::move(*content),
    };
    // The connection is back in the pool before the send below may wait on a full queue.
    auto id = store_file(pool, file);
    if (!id) return std::unexpected(id.error());

    app.emit("file-queued", core::file_id_json(*id));
    if (!handle.send(core::IndexingJob{.file_id = *id, .file_path = path_text}))
        return std::unexpected(std::string("channel closed"));

    return core::FileRecord{
        .id = *id,
        .file_path = path_text,
        .file_name = file.name,
        .duration_sec = file.content.probe.duration_sec,
        .file_size_bytes = file.content.size_bytes,
        .format = file.content.probe.format,
        .indexing_status = "pending",
        .indexing_progress = 0.0,
        .transcription_status = "none",
        .transcription_language = "he",
    };
}

}  // namespace sorvane::commands
