/*
 * Looks the path up in the files table with one bound query on a connection taken from the pool.
 */
#include "platform/registered_files.h"

#include "util/path_text.h"

namespace sorvane::platform {

bool is_registered_file(const db::DbPool& pool, const std::filesystem::path& path) {
    auto connection = pool.get();
    if (!connection) return false;
    auto statement = (*connection)->prepare("SELECT 1 FROM files WHERE file_path = ?1 LIMIT 1");
    // The path goes in as a bound parameter in its text form, never spliced into the SQL.
    if (!statement || !statement->bind(1, util::path_to_text(path))) return false;
    auto row = statement->step();
    return row && *row;
}

}  // namespace sorvane::platform
