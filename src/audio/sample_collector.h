// Gathers a long stream of samples in memory without copying it as it grows.
//
// A vector that doubles holds the old and the new buffer at once, up to three times the data;
// here the samples go into blocks of a fixed size that are only joined at the end, each block
// released as soon as it has been copied. Blocks are big enough that the C library maps each
// one on its own, so that a released block goes straight back to the system and the pages of a
// block not yet written cost nothing. Peak memory stays near the result plus one block.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_sink.h"

namespace sorvane::audio {

class SampleCollector : public SampleSink {
public:
    void announce(double) override {}
    std::expected<void, std::string> write(std::span<const float> samples) override;

    std::size_t size() const;

    // The samples in order, as one buffer; the collector is left empty.
    std::vector<float> take();

private:
    std::vector<std::vector<float>> blocks_;
};

// A streaming decode, `decode(sink)`, gathered into one buffer.
template <typename Decode>
std::expected<std::vector<float>, std::string> collect_samples(Decode&& decode) {
    SampleCollector collector;
    if (auto decoded = decode(collector); !decoded) return std::unexpected(decoded.error());
    return collector.take();
}

}  // namespace sorvane::audio
