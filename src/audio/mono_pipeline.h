// The road from decoded, interleaved audio to the 16 kHz mono result, taken piece by piece as
// the decoder delivers: down-mix, resampling (none for a 16 kHz source), collection. Pushing a
// file's audio in any pieces gives exactly what the same steps give on the whole file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/resampler.h"
#include "audio/sample_collector.h"

namespace sorvane::audio {

class MonoPipeline {
public:
    // Fails with the resampler's error for a rate it refuses.
    static std::expected<MonoPipeline, std::string> create(std::uint32_t source_rate);

    std::uint32_t source_rate() const { return source_rate_; }

    // Whole frames of `channels` samples each (channels >= 1).
    std::expected<void, std::string> push(std::span<const float> interleaved, std::size_t channels);

    // `frames` frames of silence at the source rate, where audio was lost.
    std::expected<void, std::string> push_silence(std::size_t frames);

    std::expected<std::vector<float>, std::string> finish();

private:
    MonoPipeline(std::uint32_t source_rate, std::optional<ai::StreamingResampler> resampler);

    std::uint32_t source_rate_;
    std::optional<ai::StreamingResampler> resampler_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
    std::vector<float> silence_;
    SampleCollector collected_;
};

}  // namespace sorvane::audio
