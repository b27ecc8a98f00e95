/*
 * Gathers a path's stat stamp, probe values and SHA-256 hash into one FileContent, and rewrites a
 * files row for new content. read_file_content stops at the first of stat, probe and hash that
 * fails, while take_new_content runs one update and then three deletes on the caller's connection
 * and returns the first failing statement's error.
 */
#include "core/file_content.h"

#include <sys/stat.h>

#include <cerrno>

#include "audio/hash.h"
#include "util/regular_file.h"

namespace sorvane::core {

namespace {

// ?1 is the row id and ?2 to ?7 follow take_new_content's argument order; clearing status,
// progress, error, indexed_at and transcription resets the row to unindexed.
constexpr std::string_view update_changed_file_sql =
    "UPDATE files SET file_hash = ?2, duration_sec = ?3, sample_rate = ?4, channels = ?5, file_size_bytes = ?6, "
    "format = ?7, indexing_status = 'pending', indexing_progress = 0, indexing_error = NULL, indexed_at = NULL, "
    "transcription_status = 'none' WHERE id = ?1";
constexpr std::string_view delete_old_findings_sql[] = {
    "DELETE FROM audio_events WHERE file_id = ?1",
    "DELETE FROM speech_segments WHERE file_id = ?1",
    "DELETE FROM transcriptions WHERE file_id = ?1",
};

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    // Both tv_sec and tv_nsec count, so a rewrite within the same second still changes the stamp
    // where the file system keeps nanoseconds.
    return device == other.device && inode == other.inode && size_bytes == other.size_bytes &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::expected<FileStamp, std::string> stamp_of(const std::filesystem::path& path) {
    struct stat info{};
    // errno is read straight after the failed stat, before any other call can overwrite it.
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(util::os_error_text(errno));
    return FileStamp{.device = static_cast<std::uintmax_t>(info.st_dev),
                     .inode = static_cast<std::uintmax_t>(info.st_ino),
                     .size_bytes = static_cast<std::int64_t>(info.st_size),
                     .modified = info.st_mtim};
}

std::expected<FileContent, std::string> read_file_content(const std::filesystem::path& path) {
    // Taken first: a change made while the file is read shows as a stamp that differs later.
    auto stamp = stamp_of(path);
    if (!stamp) return std::unexpected(stamp.error());
    auto probe = audio::probe_audio(path);
    if (!probe) return std::unexpected(probe.error());
    auto hash = audio::hash_file_sha256(path);
    if (!hash) return std::unexpected(hash.error());
    // The size is the one stat saw, taken before probing and hashing.
    return FileContent{.hash = std::move(*hash), .probe = std::move(*probe), .size_bytes = stamp->size_bytes,
                       .stamp = *stamp};
}

std::expected<void, std::string> take_new_content(db::Connection& connection, std::int64_t file_id,
                                                  const FileContent& content) {
    auto updated = connection.execute(update_changed_file_sql, file_id, content.hash, content.probe.duration_sec,
                                      content.probe.sample_rate, content.probe.channels, content.size_bytes,
                                      content.probe.format);
    if (!updated) return std::unexpected(updated.error());
    for (const auto sql : delete_old_findings_sql) {
        if (auto deleted = connection.execute(sql, file_id); !deleted) return std::unexpected(deleted.error());
    }
    return {};
}

}  // namespace sorvane::core
