// The WAV fall-back of the decoder: a WAV file read by the plain WAV reader, then the same
// down-mix and resampling as decoded audio.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/sample_sink.h"

namespace sorvane::audio {

// Reads the data chunk's samples until they are done or one cannot be read, into the sink as
// they come. A file of which no sample can be read (floats of a width other than 32 bits, data
// cut off before its first sample) is an error; a data chunk that announces no samples gives
// the sink nothing.
std::expected<void, std::string> stream_wav_file(const std::filesystem::path& path, SampleSink& sink);

// stream_wav_file gathered into one buffer.
std::expected<std::vector<float>, std::string> decode_wav_file(const std::filesystem::path& path);

}  // namespace sorvane::audio
