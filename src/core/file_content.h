// What an audio file holds, as the library records it: its hash, its probe values and its
// size; and the bringing of a stored row up to new content found at its path.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>

#include "audio/probe.h"
#include "db/connection.h"

namespace sorvane::core {

// Which bytes a path held when they were read: a file rewritten, truncated or replaced after
// that has another stamp.
struct FileStamp {
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    std::int64_t size_bytes = 0;
    std::timespec modified{};

    bool operator==(const FileStamp& other) const;
};

struct FileContent {
    std::string hash;
    audio::AudioProbe probe;
    std::int64_t size_bytes = 0;  // 0 when the size cannot be read
    FileStamp stamp;
};

// The file's stamp; the system's text when the path cannot be looked at.
std::expected<FileStamp, std::string> stamp_of(const std::filesystem::path& path);

// Probes and hashes the file (a file that is not a regular one is refused before it is
// opened). The error is the probe's or the hash's.
std::expected<FileContent, std::string> read_file_content(const std::filesystem::path& path);

// The stored row takes the new content's hash, probe values and size and goes back to
// 'pending' without a transcript, and what was found in the old content goes with it, so
// that nothing shows the old audio under the new. For the caller's write transaction.
std::expected<void, std::string> take_new_content(db::Connection& connection, std::int64_t file_id,
                                                  const FileContent& content);

}  // namespace sorvane::core
