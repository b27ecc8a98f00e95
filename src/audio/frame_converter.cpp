/*
 * Converts decoded frames to interleaved floats. A frame already in packed float format is passed
 * through untouched. Any other frame goes through a swresample context that configure builds
 * lazily and keeps while the frame's format, rate and channel count stay the same. Converted
 * samples land in the member buffer samples_, so each returned span is only good until the next
 * call.
 */
#include "audio/frame_converter.h"

#include <cstdint>

namespace sorvane::audio {

std::expected<void, std::string> FrameConverter::configure(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    // The context is reused only when all three values match; any change, for example a stream
    // going from 2 to 6 channels, builds a new one.
    if (swr_ && frame.format == format_ && frame.sample_rate == rate_ && channels == channels_) return {};
    // The same layout on both sides: swresample then moves no channel and mixes nothing, so
    // swresample's default layout for the count serves for any order the decoder uses.
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    SwrContext* context = nullptr;
    int result = swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, &layout,
                                     static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    SwrPtr swr(context);
    // The handle owns the new context before swr_init, so a failed init frees it, and the members
    // change only after success.
    if (result >= 0) result = swr_init(swr.get());
    if (result < 0) return std::unexpected(av_error_text(result));
    swr_ = std::move(swr);
    format_ = frame.format;
    rate_ = frame.sample_rate;
    channels_ = channels;
    return {};
}

std::expected<std::span<const float>, std::string> FrameConverter::convert(const AVFrame& frame) {
    const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
    const auto frames = static_cast<std::size_t>(frame.nb_samples);
    // Already packed float: the frame's own memory is returned without a copy, so it lasts only as
    // long as the frame's data.
    if (frame.format == AV_SAMPLE_FMT_FLT)
        return std::span<const float>(reinterpret_cast<const float*>(frame.data[0]), frames * channels);
    if (auto configured = configure(frame); !configured) return std::unexpected(configured.error());
    samples_.resize(frames * channels);
    auto* out = reinterpret_cast<std::uint8_t*>(samples_.data());
    const int converted = swr_convert(swr_.get(), &out, frame.nb_samples,
                                      const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted < 0) return std::unexpected(av_error_text(converted));
    // The length comes from the count swr_convert reports, not from the count requested.
    return std::span<const float>(samples_.data(), static_cast<std::size_t>(converted) * channels);
}

}  // namespace sorvane::audio
