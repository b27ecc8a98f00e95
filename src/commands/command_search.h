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

// One statement per query, in the order received, on one pooled connection; a query without
// class names is skipped. The hits of all queries come back ordered by file id, then start
// time, and an event that two queries match comes back once for each. At most `limit` hits are
// kept, those of highest confidence (ties go to the hit that comes first in that order), with
// the number found. Empty queries or file ids: no hits, without touching the database. Any
// database failure fails the whole search.
std::expected<CommandSearchResponse, std::string> execute_command_search(std::span<const EventCommandQuery> queries,
                                                                         std::span<const std::int64_t> file_ids,
                                                                         const db::DbPool& pool,
                                                                         std::size_t limit = max_search_hits);

// The statement of one class of a query over the files `ids` (decimal numbers joined by ","):
// the class name is bound as ?1, the least confidence read (the threshold, or more once better
// hits are known) as ?2 and the most rows it gives as ?3; only the
// file ids, which are numbers, are written into the text. The count statement binds the same
// values without the limit; given no ids, it counts over every file.
std::string command_query_sql(std::string_view ids);
std::string command_count_sql(std::optional<std::string_view> ids);

// By file id, then start time, stably: equal keys keep their order (earlier query first, then
// statement order). A start time that is not a number sorts after every number.
void sort_command_hits(std::vector<SearchResult>& hits);

}  // namespace sorvane::commands
