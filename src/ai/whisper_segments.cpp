/*
 * Gathers recogniser segments as WhisperSegments in file time: add joins each text behind bytes
 * carried from the previous one, keeps back an incomplete last character, repairs, trims and drops
 * empty text; finish appends the leftover carry to the last segment.
 */
#include "ai/whisper_segments.h"

#include <algorithm>
#include <utility>

#include "util/utf8.h"

namespace sorvane::ai {

void SegmentCollector::add(std::int64_t t0, std::int64_t t1, std::string_view text, double offset_sec,
                           double audio_end_sec) {
    // Hundredths to seconds in file time: t0 = 250 at offset 30 gives 32.5.
    const double start = static_cast<double>(t0) / 100.0 + offset_sec;
    if (start >= audio_end_sec) return;
    std::string joined = std::move(carry_);
    joined += text;
    const std::size_t cut = util::incomplete_utf8_tail(joined);
    carry_ = joined.substr(joined.size() - cut);
    joined.resize(joined.size() - cut);

    const std::string readable = util::to_valid_utf8(joined);
    const std::string_view trimmed = util::trim_unicode_space(readable);
    if (trimmed.empty()) return;
    segments_.push_back({std::string(trimmed), segments_.size(), start,
                         std::min(static_cast<double>(t1) / 100.0 + offset_sec, audio_end_sec)});
}

std::vector<WhisperSegment> SegmentCollector::finish() && {
    if (!carry_.empty() && !segments_.empty()) segments_.back().text += util::to_valid_utf8(carry_);
    return std::move(segments_);
}

}  // namespace sorvane::ai
