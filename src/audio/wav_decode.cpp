#include "audio/wav_decode.h"

#include <fmt/format.h>

#include <algorithm>

#include "audio/mono_pipeline.h"
#include "audio/sample_collector.h"
#include "audio/wav_reader.h"

namespace sorvane::audio {

namespace {

// The read buffer's size in samples, whatever the header's channel count: memory follows the
// data read, never what the header claims.
constexpr std::size_t samples_per_read = 32768;

}  // namespace

std::expected<void, std::string> stream_wav_file(const std::filesystem::path& path, SampleSink& sink) {
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    const WavHeader& header = reader->header();
    if (!reader->can_read_samples() && reader->sample_count() > 0)
        return std::unexpected(fmt::format("Unsupported WAV sample format: {}-bit {} in {} bytes", header.bits_per_sample,
                                           header.sample_format == WavSampleFormat::Float ? "float" : "integer",
                                           header.bytes_per_sample));
    auto pipeline = MonoPipeline::create(header.sample_rate, sink);
    if (!pipeline) return std::unexpected(pipeline.error());
    sink.announce(reader->duration_sec());

    // Whole frames per read, so that only the last read can end inside a frame (whose samples
    // the down-mix then leaves out).
    const std::size_t frames_per_read = std::max<std::size_t>(1, samples_per_read / header.channels);
    std::vector<float> samples(frames_per_read * header.channels);
    std::uint64_t read_total = 0;
    for (;;) {
        const std::size_t read = reader->read(samples);
        read_total += read;
        if (read > 0) {
            if (auto pushed = pipeline->push(std::span(samples.data(), read), header.channels); !pushed)
                return std::unexpected(pushed.error());
        }
        if (read < samples.size()) break;
    }
    if (read_total == 0 && reader->sample_count() > 0)
        return std::unexpected(
            fmt::format("Unsupported WAV file: none of its {} samples could be read", reader->sample_count()));
    return pipeline->finish();
}

std::expected<std::vector<float>, std::string> decode_wav_file(const std::filesystem::path& path) {
    return collect_samples([&](SampleSink& sink) { return stream_wav_file(path, sink); });
}

}  // namespace sorvane::audio
