// The stored speech segments of a file, kept in step with its sound events.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ai/speech_segmenter.h"
#include "db/connection.h"

namespace sorvane::core {

// Reads the file's events, merges its speech and replaces the file's stored segments with the
// result, all in one transaction: on any failure, a failed read included, the segments stored
// before stay as they were and the database error is returned.
std::expected<std::vector<ai::SpeechSegment>, std::string> save_speech_segments(db::Connection& connection,
                                                                                std::int64_t file_id);

}  // namespace sorvane::core
