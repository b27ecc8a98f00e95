// The road from decoded, interleaved audio to 16 kHz mono, taken piece by piece as the decoder
// delivers: down-mix, resampling (none for a 16 kHz source), then the sink. Pushing a file's
// audio in any pieces gives the sink exactly what the same steps give on the whole file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "audio/sample_sink.h"

namespace sorvane::audio {

class MonoPipeline {
public:
    // Fails with the resampler's error for a rate it refuses. The sink must outlive the pipeline.
    static std::expected<MonoPipeline, std::string> create(std::uint32_t source_rate, SampleSink& sink);

    std::uint32_t source_rate() const { return source_rate_; }

    // Whole frames of `channels` samples each (channels >= 1). Fails with the resampler's or
    // the sink's error.
    std::expected<void, std::string> push(std::span<const float> interleaved, std::size_t channels);

    // `frames` frames of silence at the source rate, where audio was lost.
    std::expected<void, std::string> push_silence(std::size_t frames);

    // The resampler's last output to the sink; nothing may be pushed afterwards.
    std::expected<void, std::string> finish();

private:
    MonoPipeline(std::uint32_t source_rate, std::optional<StreamingResampler> resampler, SampleSink& sink);

    std::expected<void, std::string> deliver(std::span<const float> samples);

    std::uint32_t source_rate_;
    std::optional<StreamingResampler> resampler_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
    std::vector<float> silence_;
    SampleSink* sink_;
};

}  // namespace sorvane::audio
