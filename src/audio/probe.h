// What the library records of an audio file before indexing it: duration, rate, channels,
// format. Nothing is decoded beyond what FFmpeg needs to learn the stream's parameters.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace sorvane::audio {

struct AudioProbe {
    double duration_sec = 0.0;     // 0.0 when it cannot be worked out
    std::uint32_t sample_rate = 0;  // 0 when the stream gives none
    std::uint8_t channels = 0;      // 0 when the stream gives no channel count
    std::string format;             // the lower-case extension, "wav" from the WAV reader, or "unknown"
};

// probe_media_file, and for a file named *.wav (any case) that FFmpeg cannot probe, the plain
// WAV reader's header instead (logged as a warning).
std::expected<AudioProbe, std::string> probe_audio(const std::filesystem::path& path);

// Through FFmpeg: the first audio stream. The duration is the stream's own (its duration in its
// time base), else the container's; never a count of packets.
std::expected<AudioProbe, std::string> probe_media_file(const std::filesystem::path& path);

}  // namespace sorvane::audio
