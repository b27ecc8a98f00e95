/*
 * Carries decoded audio to the sink piece by piece. Multichannel input is down-mixed into mono_,
 * then resampled into resampled_ when the source rate differs from the target, and the result is
 * handed to the sink when it is not empty. These buffers are reused from call to call.
 * push_silence sends zeros along the same push path in bounded chunks, and finish passes on
 * whatever output the resampler still holds.
 */
#include "audio/mono_pipeline.h"

#include <algorithm>

#include "audio/downmix.h"

namespace sorvane::audio {

std::expected<MonoPipeline, std::string> MonoPipeline::create(std::uint32_t source_rate, SampleSink& sink) {
    if (source_rate == target_sample_rate) return MonoPipeline(source_rate, std::nullopt, sink);
    auto resampler = StreamingResampler::create(source_rate);
    if (!resampler) return std::unexpected(resampler.error());
    return MonoPipeline(source_rate, std::move(*resampler), sink);
}

MonoPipeline::MonoPipeline(std::uint32_t source_rate, std::optional<StreamingResampler> resampler,
                           SampleSink& sink)
    : source_rate_(source_rate), resampler_(std::move(resampler)), sink_(&sink) {}

std::expected<void, std::string> MonoPipeline::deliver(std::span<const float> samples) {
    // Empty pieces are never passed to the sink.
    if (samples.empty()) return {};
    return sink_->write(samples);
}

std::expected<void, std::string> MonoPipeline::push(std::span<const float> interleaved, std::size_t channels) {
    std::span<const float> mono = interleaved;
    // Mono input goes on as it is, without a copy into mono_.
    if (channels != 1) {
        downmix_into(interleaved, channels, mono_);
        mono = mono_;
    }
    if (!resampler_) return deliver(mono);
    resampled_.clear();
    if (auto pushed = resampler_->push(mono, resampled_); !pushed) return pushed;
    return deliver(resampled_);
}

std::expected<void, std::string> MonoPipeline::push_silence(std::size_t frames) {
    constexpr std::size_t frames_per_push = 16384;
    // The buffer holds at most 16384 zeros, so 40000 frames go out as 16384, 16384 and 7232.
    silence_.resize(std::min(frames, frames_per_push), 0.0f);
    while (frames > 0) {
        const std::size_t pushed = std::min(frames, silence_.size());
        if (auto done = push(std::span(silence_.data(), pushed), 1); !done) return done;
        frames -= pushed;
    }
    return {};
}

std::expected<void, std::string> MonoPipeline::finish() {
    if (!resampler_) return {};
    resampled_.clear();
    if (auto finished = resampler_->finish(resampled_); !finished) return finished;
    return deliver(resampled_);
}

}  // namespace sorvane::audio
