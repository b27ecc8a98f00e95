// The recogniser's segments turned into transcript pieces in file time: text made valid and
// trimmed, empty pieces dropped, indices without gaps across the chunks of a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::ai {

struct WhisperSegment {
    std::string text;  // valid UTF-8, trimmed, never empty
    std::uint64_t index = 0;
    double start = 0.0;  // seconds from the start of the file
    double end = 0.0;

    bool operator==(const WhisperSegment&) const = default;
};

// The recogniser's byte-level tokens may cut a character in two where it splits a segment
// (Hebrew letters are two bytes each): the cut-off beginning is carried into the next
// segment's text, and only what still cannot be read becomes U+FFFD.
class SegmentCollector {
public:
    // t0 and t1 in hundredths of a second from the chunk's start, which lies at offset_sec;
    // the chunk's audio ends at audio_end_sec, and the window's padding after it holds nothing
    // to transcribe: a segment ends there at the latest, and one that starts there or later is
    // dropped.
    void add(std::int64_t t0, std::int64_t t1, std::string_view text, double offset_sec, double audio_end_sec);

    // The segments so far; a character left cut at the end becomes U+FFFD on the last one.
    std::vector<WhisperSegment> finish() &&;

private:
    std::vector<WhisperSegment> segments_;
    std::string carry_;
};

}  // namespace sorvane::ai
