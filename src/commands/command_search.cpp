/*
 * Turns the command library's queries into one class read per distinct name within each query, and
 * reads them all together over the chosen files with read_classes. It then re-sorts the kept hits
 * by file and start, and derives the totals from the per-file counts. counted_ids is resolved
 * before any class is read, so its failure ends the search first.
 */
#include "commands/command_search.h"

#include <algorithm>

#include "commands/class_reads.h"

namespace sorvane::commands {

namespace {

// Each class of each query, in the order received; a name given twice in one query is read once.
std::vector<ClassRead> class_reads(std::span<const EventCommandQuery> queries) {
    std::vector<ClassRead> reads;
    for (const auto& query : queries) {
        const auto first = query.yamnet_classes.begin();
        for (auto name = first; name != query.yamnet_classes.end(); ++name) {
            // A name counts as a repeat only if it appears earlier in the same query.
            // ["Dog","Bark","Dog"] gives two reads, Dog and Bark, but the same name in two queries
            // is read once for each.
            if (std::find(first, name, *name) != name) continue;
            reads.push_back({*name, query.confidence_threshold, query.command_id, query.command_name});
        }
    }
    return reads;
}

}  // namespace

std::expected<CommandSearchResponse, std::string> execute_command_search(std::span<const EventCommandQuery> queries,
                                                                         std::span<const std::int64_t> file_ids,
                                                                         const db::DbPool& pool, std::size_t limit) {
    CommandSearchResponse response;
    if (queries.empty() || file_ids.empty()) return response;
    const std::string ids = id_list(file_ids);
    const auto counted = counted_ids(pool, ids);
    if (!counted) return std::unexpected(counted.error());
    const auto reads = class_reads(queries);
    auto found = read_classes(pool, ids, *counted, reads, limit);
    if (!found) return std::unexpected(found.error());
    response.results = std::move(found->hits);
    // read_classes returns the kept hits by confidence; the search's answer wants them by file and
    // start instead.
    sort_command_hits(response.results);
    response.total_found = sum_of(found->found);
    // files_cut compares each file's found count with the hits in results, so it must follow the
    // cut and the move into results.
    response.files_cut = files_cut(found->found, response.results);
    return response;
}

void sort_command_hits(std::vector<SearchResult>& hits) {
    stable_sort_hits(hits, [](const SearchResult& a, const SearchResult& b) {
        if (a.file_id != b.file_id) return a.file_id < b.file_id;
        return starts_before(a.start_sec, b.start_sec);
    });
}

}  // namespace sorvane::commands
