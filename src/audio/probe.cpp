/*
 * Probes an audio file for its duration, rate, channels and format. It tries FFmpeg first; when
 * FFmpeg fails on a file with a WAV extension, it falls back to the plain WAV reader. The FFmpeg
 * path opens the file, reads the stream info and takes the first audio stream. A rate or channel
 * count that is not positive is recorded as 0.
 */
#include "audio/probe.h"

#include <fmt/format.h>

#include "audio/audio_path.h"
#include "audio/media_input.h"
#include "audio/wav_reader.h"
#include "log/log.h"

namespace sorvane::audio {

namespace {

constexpr std::string_view log_target = "sorvane_lib::audio";

std::expected<AudioProbe, std::string> probe_wav_header(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    const WavHeader& header = reader->header();
    AudioProbe probe;
    probe.format = "wav";
    probe.sample_rate = header.sample_rate;
    // Only the low 8 bits of the channel count are kept, so 258 channels would be recorded as 2.
    probe.channels = static_cast<std::uint8_t>(header.channels & 0xFF);
    probe.duration_sec = reader->duration_sec();
    return probe;
}

}  // namespace

std::expected<AudioProbe, std::string> probe_media_file(const std::filesystem::path& path) {
    auto input = MediaInput::open(path);
    if (!input) return std::unexpected(input.error());
    input->find_stream_info();
    const AVStream* stream = input->first_audio_stream();
    if (stream == nullptr) return std::unexpected(std::string("No audio track found in file"));
    AudioProbe probe;
    probe.sample_rate = stream->codecpar->sample_rate > 0 ? static_cast<std::uint32_t>(stream->codecpar->sample_rate) : 0;
    const int channels = stream->codecpar->ch_layout.nb_channels;
    probe.channels = channels > 0 ? static_cast<std::uint8_t>(channels & 0xFF) : 0;
    probe.duration_sec = input->duration_sec(*stream);
    // The format comes from the path's extension, not from the container FFmpeg detected.
    probe.format = format_from_extension(path);
    return probe;
}

std::expected<AudioProbe, std::string> probe_audio(const std::filesystem::path& path) {
    auto probed = probe_media_file(path);
    // A success, or any failure on a file not named as WAV, is returned as it is; once the
    // fallback runs, its own result replaces FFmpeg's error.
    if (probed || !has_wav_extension(path)) return probed;
    log::warn(log_target,
              fmt::format("FFmpeg could not probe the WAV file ({}), trying the plain WAV reader", probed.error()));
    return probe_wav_header(path);
}

}  // namespace sorvane::audio
