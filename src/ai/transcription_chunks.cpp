/*
 * Turns a sample count and optional speech segments into sample ranges of at most 30 seconds, then
 * copies streamed audio into each chunk's window. seconds_to_sample converts stored seconds to
 * sample indices for plan_chunks. cut_into_window is called once for each arriving piece, so a
 * chunk spanning several pieces is filled by several calls at its own window offsets.
 */
#include "ai/transcription_chunks.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>

namespace sorvane::ai {

std::uint64_t seconds_to_sample(double seconds) {
    const double samples = seconds * static_cast<double>(whisper_sample_rate);
    // Zero, negative and NaN all give sample 0, so a segment with a bad start begins the file.
    if (std::isnan(samples) || samples <= 0.0) return 0;
    // 2^64 as a double: anything at or past it does not fit.
    if (samples >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(samples);
}

std::vector<TranscriptionChunk> plan_chunks(std::uint64_t sample_count,
                                            const std::optional<std::vector<TimeSpan>>& speech_segments) {
    std::vector<TranscriptionChunk> chunks;
    if (!speech_segments) {
        // Ceiling division over at least one sample: 0 samples give 1 chunk (0 to 0), 480,000 give
        // 1, and 480,001 give 2, the second from 480,000 to 480,001.
        const std::uint64_t count = (std::max<std::uint64_t>(sample_count, 1) + whisper_chunk_samples - 1) /
                                    whisper_chunk_samples;
        for (std::uint64_t k = 0; k < count; ++k)
            chunks.push_back({k * whisper_chunk_samples, std::min(sample_count, (k + 1) * whisper_chunk_samples),
                              static_cast<double>(k) * whisper_chunk_sec});
        return chunks;
    }
    for (const TimeSpan& segment : *speech_segments) {
        const std::uint64_t start = seconds_to_sample(segment.start_sec);
        const std::uint64_t end = std::min(seconds_to_sample(segment.end_sec), sample_count);
        // start < end skips empty and reversed segments. A segment from 10 s to 75 s gives samples
        // 160,000 to 1,200,000, cut into pieces at offsets 10, 40 and 70 s, the last 5 s long.
        for (std::uint64_t piece = 0; start < end && piece * whisper_chunk_samples < end - start; ++piece) {
            const std::uint64_t piece_start = start + piece * whisper_chunk_samples;
            chunks.push_back({piece_start, std::min(end, piece_start + whisper_chunk_samples),
                              segment.start_sec + static_cast<double>(piece) * whisper_chunk_sec});
        }
    }
    return chunks;
}

std::size_t cut_into_window(std::span<const float> piece, std::uint64_t piece_start, const TranscriptionChunk& chunk,
                            std::span<float> window) {
    const std::uint64_t piece_end = piece_start + piece.size();
    // The window's length caps the chunk, so even a chunk longer than the window cannot be written
    // past its end.
    const std::uint64_t chunk_end = std::min(chunk.end_sample, chunk.start_sample + window.size());
    const std::uint64_t first = std::max(piece_start, chunk.start_sample);
    const std::uint64_t last = std::min(piece_end, chunk_end);
    // The piece and the chunk do not overlap, so nothing is copied and the window is left
    // untouched.
    if (first >= last) return 0;
    std::copy(piece.begin() + static_cast<std::ptrdiff_t>(first - piece_start),
              piece.begin() + static_cast<std::ptrdiff_t>(last - piece_start),
              window.begin() + static_cast<std::ptrdiff_t>(first - chunk.start_sample));
    return static_cast<std::size_t>(last - first);
}

double chunk_audio_sec(const TranscriptionChunk& chunk) {
    if (chunk.end_sample <= chunk.start_sample) return 0.0;
    return static_cast<double>(chunk.end_sample - chunk.start_sample) / static_cast<double>(whisper_sample_rate);
}

}  // namespace sorvane::ai
