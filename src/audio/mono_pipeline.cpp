#include "audio/mono_pipeline.h"

#include <algorithm>

#include "ai/resampler.h"
#include "audio/downmix.h"

namespace sorvane::audio {

std::expected<MonoPipeline, std::string> MonoPipeline::create(std::uint32_t source_rate, SampleSink& sink) {
    if (source_rate == ai::target_sample_rate) return MonoPipeline(source_rate, std::nullopt, sink);
    auto resampling = ResamplingThread::start(source_rate, sink);
    if (!resampling) return std::unexpected(resampling.error());
    return MonoPipeline(source_rate, std::move(*resampling), sink);
}

MonoPipeline::MonoPipeline(std::uint32_t source_rate, std::optional<ResamplingThread> resampling, SampleSink& sink)
    : source_rate_(source_rate), resampling_(std::move(resampling)), sink_(&sink) {}

std::expected<void, std::string> MonoPipeline::deliver(std::span<const float> samples) {
    if (samples.empty()) return {};
    return sink_->write(samples);
}

std::expected<void, std::string> MonoPipeline::push(std::span<const float> interleaved, std::size_t channels) {
    std::span<const float> mono = interleaved;
    if (channels != 1) {
        downmix_into(interleaved, channels, mono_);
        mono = mono_;
    }
    if (!resampling_) return deliver(mono);
    return resampling_->push(mono);
}

std::expected<void, std::string> MonoPipeline::push_silence(std::size_t frames) {
    constexpr std::size_t frames_per_push = 16384;
    silence_.resize(std::min(frames, frames_per_push), 0.0f);
    while (frames > 0) {
        const std::size_t pushed = std::min(frames, silence_.size());
        if (auto done = push(std::span(silence_.data(), pushed), 1); !done) return done;
        frames -= pushed;
    }
    return {};
}

std::expected<void, std::string> MonoPipeline::finish() {
    if (!resampling_) return {};
    return resampling_->finish();
}

}  // namespace sorvane::audio
