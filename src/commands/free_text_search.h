// free_text_search: one query typed in any language, over a chosen set of files. It finds the
// stored sound events of the classes whose names are closest in meaning to the query, and the
// transcript segments that hold all of its words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/class_ranking.h"
#include "commands/search_hits.h"
#include "ai/embeddings.h"
#include "db/pool.h"
#include "util/blocking_pool.h"

namespace sorvane::commands {

// The class step, given the query's unit-length sentence embedding and the class embeddings.
using ClassStep = std::function<void(std::span<const float> query_vector, std::span<const ClassEmbeddingEntry> classes)>;

// Embeds the query and runs the class step with the result, keeping the class embeddings
// unchanged while it runs. It does not run the step while no sentence-embedding model is
// loaded, or when the query cannot be embedded: the search goes on without sound classes.
using WithQueryEmbedding = std::function<void(std::string_view query, const ClassStep& step)>;

// The class step's access to the loaded sentence-embedding model. The state stays locked for
// reading while the step runs, so the embeddings worker's one write waits for it; the query
// is embedded on the pool for blocking work. While the state is empty nothing runs, and an
// embedding that fails or crashes skips the step without a word.
WithQueryEmbedding loaded_embeddings(const ai::EmbeddingsState& state, util::BlockingPool& blocking);

// The transcript step's statements over the files `ids` (decimal numbers joined by ","), which
// are the only values written into the text; the class step reads with read_classes. The step
// binds the full-text expression as ?1 and the limit as ?2; the count gives the file of each
// hit, binding the expression alone, and given no ids reads every file.
std::string transcript_step_sql(std::string_view ids);
std::string transcript_count_sql(std::optional<std::string_view> ids);

// The class hits (highest confidence first, then earliest start) followed by the transcript
// hits (earliest start first), the matched class names, the number of hits found and the
// files of which fewer are kept than found. The query is searched within its bounds
// (bound_query); the answer says what was searched when they shortened it. At most `limit`
// hits are kept: when both kinds pass it together, each keeps at least half of it (the class
// hits of highest confidence, the earliest transcript hits) and the room one leaves goes to
// the other. A query of white space and invisible characters alone (a NUL counts as a space),
// or no file ids, gives an empty response without touching the database. A database failure
// fails the whole search.
std::expected<FreeTextSearchResponse, std::string> free_text_search(std::string_view query,
                                                                    std::span<const std::int64_t> file_ids,
                                                                    const WithQueryEmbedding& embeddings,
                                                                    const db::DbPool& pool,
                                                                    std::size_t limit = max_search_hits);

}  // namespace sorvane::commands
