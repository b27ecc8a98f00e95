// Audio files to one buffer of 32-bit float samples, mono, 16,000 per second: the form that the
// sound-event indexing and the transcription consume.
//
// Decoding streams: each decoded frame goes through the down-mix and the resampler as it comes,
// so that memory holds the 16 kHz result and little else, whatever the file's length. No state
// is kept between calls; several files may be decoded at once on different threads.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvane::audio {

// The entry point: decode_media_file, and for a file named *.wav (any case) that FFmpeg cannot
// read, the plain WAV reader (decode_wav_file) instead.
std::expected<std::vector<float>, std::string> load_audio_16k_mono(const std::filesystem::path& path);

// Through FFmpeg: the first audio stream, every packet of it (damaged packets are skipped, and
// the time they held is filled with silence), priming samples kept (gapless trimming off),
// down-mixed and resampled. The rate and the channel count are those of the decoded frames: a
// stream whose header gives none, or a wrong one, still comes out at its true length.
std::expected<std::vector<float>, std::string> decode_media_file(const std::filesystem::path& path);

}  // namespace sorvane::audio
