// Audio files to 32-bit float samples, mono, 16,000 per second: the form that the sound-event
// indexing and the transcription consume.
//
// Decoding streams: each decoded frame goes through the down-mix and the resampler as it comes
// and on to a sink, so that memory holds what the sink keeps and little else, whatever the
// file's length. No state is kept between calls; several files may be decoded at once on
// different threads.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/sample_sink.h"

namespace sorvane::audio {

// The entry point: stream_media_file, and for a file named *.wav (any case) that FFmpeg fails
// on before its first sample, the plain WAV reader (stream_wav_file) instead. Once samples have
// gone to the sink, a failure is the file's: the sink cannot take them back.
std::expected<void, std::string> stream_audio_16k_mono(const std::filesystem::path& path, SampleSink& sink);

// stream_audio_16k_mono gathered into one buffer.
std::expected<std::vector<float>, std::string> load_audio_16k_mono(const std::filesystem::path& path);

// Through FFmpeg: the first audio stream, every packet of it (damaged packets are skipped, and
// the time they held is filled with silence), priming samples kept (gapless trimming off),
// down-mixed and resampled. The rate and the channel count are those of the decoded frames: a
// stream whose header gives none, or a wrong one, still comes out at its true length.
std::expected<void, std::string> stream_media_file(const std::filesystem::path& path, SampleSink& sink);

// stream_media_file gathered into one buffer.
std::expected<std::vector<float>, std::string> decode_media_file(const std::filesystem::path& path);

}  // namespace sorvane::audio
