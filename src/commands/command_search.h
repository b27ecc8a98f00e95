// execute_command_search: the sound events of the chosen files that the command library's
// queries name, each query by its class names and its confidence threshold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/event_command_query.h"
#include "commands/search_hits.h"
#include "db/pool.h"

namespace sorvane::commands {

// Each class of each query is read with read_classes, in the order received; a query without
// class names is skipped. The hits of all queries come back ordered by file id, then start
// time, and an event that two queries match comes back once for each. At most `limit` hits are
// kept, those of highest confidence (ties go to the earlier start, then the lower file, then
// the earlier query), with the number found and the files of which fewer are kept than found.
// Empty queries or file ids: no hits, without touching the database. Any database failure
// fails the whole search.
std::expected<CommandSearchResponse, std::string> execute_command_search(std::span<const EventCommandQuery> queries,
                                                                         std::span<const std::int64_t> file_ids,
                                                                         const db::DbPool& pool,
                                                                         std::size_t limit = max_search_hits);

// By file id, then start time, stably: equal keys keep their order (earlier query first, then
// statement order). A start time that is not a number sorts after every number.
void sort_command_hits(std::vector<SearchResult>& hits);

}  // namespace sorvane::commands
