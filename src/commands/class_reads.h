// The reading of sound-event hits by class, which both searches share: each class on a pooled
// connection of its own, several at once.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/search_hits.h"
#include "db/pool.h"

namespace sorvane::commands {

// The most classes of one search read at once. Each read borrows a pooled connection for one
// statement at a time: the pool lends four, the free-text search reads its transcripts beside
// these, and the rest of the program (the library list, indexing) waits at most for one
// statement to end. Under load, reading side by side is what keeps a search within its time:
// each thread gets its share of the processors.
inline constexpr std::size_t search_readers = 3;

// One class to read: its events at or above `least`, labelled as hits of the command.
struct ClassRead {
    std::string_view class_name;
    double least = 0.0;
    std::string_view command_id;
    std::string_view command_name;
};

// The `limit` most confident events of the `reads` over the files `ids`, highest confidence
// first, then the earlier start, then the lower file, then the earlier read; and what each
// file holds of them all. Each class is read on its own, side by side with the others: one
// class's events come from the search index in order of confidence, so its statement stops
// after the first `limit`, where several classes at once would have every event of them
// sorted. A class that gives `limit` is counted by file; over every file `counted_ids` is none.
// The first failure, in the order of the reads, fails them all.
std::expected<StepHits, std::string> read_classes(const db::DbPool& pool, std::string_view ids,
                                                  std::optional<std::string_view> counted_ids,
                                                  std::span<const ClassRead> reads, std::size_t limit);

// The statement that reads the best events of one class over the files `ids` (decimal numbers
// joined by ","): the class name bound as ?1, the least confidence read as ?2 and the most rows
// as ?3; highest confidence first, then the earlier start, then the lower file.
std::string best_events_sql(std::string_view ids);

// The statement that gives the file of each event of the class ?1 at or above ?2, over the
// files `ids`, or over every file when there are none.
std::string class_count_sql(std::optional<std::string_view> ids);

}  // namespace sorvane::commands
