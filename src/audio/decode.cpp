#include "audio/decode.h"

#include <fmt/format.h>

#include <optional>

#include "audio/audio_path.h"
#include "audio/ffmpeg_handles.h"
#include "audio/frame_converter.h"
#include "audio/media_input.h"
#include "audio/mono_pipeline.h"
#include "audio/sample_collector.h"
#include "audio/wav_decode.h"
#include "log/log.h"

namespace sorvane::audio {

namespace {

constexpr std::string_view log_target = "sorvane_lib::ai::resampler";
constexpr std::uint32_t assumed_sample_rate = 44100;
// Damaged data of a minute or less is filled in; a longer jump of the timestamps is taken for
// a broken timestamp rather than lost audio, so that a few bytes cannot claim hours of silence.
constexpr std::int64_t longest_filled_gap_seconds = 60;
constexpr int frame_threads = 4;

std::expected<CodecContextPtr, std::string> open_decoder(const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (codec == nullptr)
        return std::unexpected(fmt::format("Unsupported codec: {}", avcodec_get_name(stream.codecpar->codec_id)));
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    if (int result = avcodec_parameters_to_context(decoder.get(), stream.codecpar); result < 0)
        return std::unexpected(av_error_text(result));
    decoder->pkt_timebase = stream.time_base;
    // Gapless playback off: the encoder's priming and padding samples stay in the output.
    decoder->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    // Codecs that decode several frames at once (FLAC, ALAC, WavPack) get up to four threads:
    // on one thread, decoding such a file is what holds its indexing back. The output is the
    // same; the other codecs decode on the calling thread alone.
    decoder->thread_count = frame_threads;
    decoder->thread_type = FF_THREAD_FRAME;
    if (int result = avcodec_open2(decoder.get(), codec, nullptr); result < 0)
        return std::unexpected(av_error_text(result));
    return decoder;
}

// Everything after the decoder: sample format, down-mix, resampling, collection. Frames lost to
// damaged packets leave a gap in the timestamps, which is filled with silence, so that what
// follows keeps its time. Each frame is held back until the next one arrives (or the stream
// ends), whose timestamp tells whether a gap before the held frame is lost audio.
class DecodedAudio {
public:
    DecodedAudio(FramePtr held, std::uint32_t declared_rate, AVRational time_base, SampleSink& sink)
        : held_(std::move(held)), declared_rate_(declared_rate), time_base_(time_base), sink_(sink) {}

    // Takes the frame's data over; the frame comes back blank.
    std::expected<void, std::string> add(AVFrame& frame) {
        if (frame.ch_layout.nb_channels <= 0 || frame.nb_samples <= 0) return {};
        if (auto pushed = push_held(frame.best_effort_timestamp); !pushed) return pushed;
        av_frame_move_ref(held_.get(), &frame);
        return {};
    }

    std::expected<void, std::string> finish() {
        if (auto pushed = push_held(AV_NOPTS_VALUE); !pushed) return pushed;
        if (!pipeline_) return {};
        return pipeline_->finish();
    }

private:
    std::expected<void, std::string> push_held(std::int64_t next_timestamp) {
        const AVFrame& frame = *held_;
        if (frame.nb_samples <= 0) return {};
        if (!pipeline_) {
            // The decoder knows the rate it produces; the header's may be missing or wrong
            // (an HE-AAC header gives half the rate, for one).
            const std::uint32_t rate = frame.sample_rate > 0    ? static_cast<std::uint32_t>(frame.sample_rate)
                                       : declared_rate_ > 0 ? declared_rate_
                                                            : assumed_sample_rate;
            auto pipeline = MonoPipeline::create(rate, sink_);
            if (!pipeline) return std::unexpected(pipeline.error());
            pipeline_.emplace(std::move(*pipeline));
        }
        if (auto filled = fill_gap_before(frame, next_timestamp); !filled) return filled;
        auto samples = converter_.convert(frame);
        if (!samples) return std::unexpected(samples.error());
        const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
        if (auto pushed = pipeline_->push(*samples, channels); !pushed) return pushed;
        frames_pushed_ += frame.nb_samples;
        av_frame_unref(held_.get());
        return {};
    }

    // Positions count frames at the source rate from the first timestamped frame on. A gap up
    // to one tick of the time base is rounding, not loss (Matroska counts milliseconds). Not
    // every stream's timestamps are exact to the sample: in Ogg Vorbis one frame's now and then
    // lies late by the difference of the long and the short block's halves, and the next
    // frame's is back in place, while the decoded audio runs on without a break. So the next
    // frame's timestamp bounds the gap: what it takes back was never lost. Without a next
    // timestamp, the held frame's own is trusted.
    std::expected<void, std::string> fill_gap_before(const AVFrame& frame, std::int64_t next_timestamp) {
        const std::int64_t timestamp = frame.best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE || time_base_.num <= 0 || time_base_.den <= 0) return {};
        const AVRational frame_time{1, static_cast<int>(pipeline_->source_rate())};
        const std::int64_t position = av_rescale_q(timestamp, time_base_, frame_time);
        if (!origin_) origin_ = position - frames_pushed_;
        std::int64_t gap = position - *origin_ - frames_pushed_;
        const std::int64_t rounding = av_rescale_q_rnd(1, time_base_, frame_time, AV_ROUND_UP) + 1;
        const std::int64_t longest = longest_filled_gap_seconds * frame_time.den;
        if (gap > longest || gap < -longest) {
            *origin_ += gap;
            return {};
        }
        if (gap <= rounding) return {};
        if (next_timestamp != AV_NOPTS_VALUE) {
            const std::int64_t next_gap =
                av_rescale_q(next_timestamp, time_base_, frame_time) - *origin_ - frames_pushed_ - frame.nb_samples;
            if (next_gap < gap - rounding) gap = next_gap;
            if (gap <= rounding) return {};
        }
        if (auto filled = pipeline_->push_silence(static_cast<std::size_t>(gap)); !filled) return filled;
        frames_pushed_ += gap;
        return {};
    }

    FramePtr held_;
    std::uint32_t declared_rate_;
    AVRational time_base_;
    SampleSink& sink_;
    FrameConverter converter_;
    std::optional<MonoPipeline> pipeline_;
    std::optional<std::int64_t> origin_;
    std::int64_t frames_pushed_ = 0;
};

// Takes every frame the decoder has ready. A damaged packet shows as invalid data and is
// dropped; any other error ends the decoding.
std::expected<void, std::string> receive_frames(AVCodecContext& decoder, AVFrame& frame, DecodedAudio& audio) {
    for (;;) {
        const int result = avcodec_receive_frame(&decoder, &frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return {};
        if (result == AVERROR_INVALIDDATA) continue;
        if (result < 0) return std::unexpected(av_error_text(result));
        auto added = audio.add(frame);
        av_frame_unref(&frame);
        if (!added) return added;
    }
}

// Passes samples on and notes whether any went.
class WatchedSink : public SampleSink {
public:
    explicit WatchedSink(SampleSink& sink) : sink_(sink) {}

    void announce(double duration_sec) override { sink_.announce(duration_sec); }

    std::expected<void, std::string> write(std::span<const float> samples) override {
        written_ = true;
        return sink_.write(samples);
    }

    bool written() const { return written_; }

private:
    SampleSink& sink_;
    bool written_ = false;
};

}  // namespace

std::expected<void, std::string> stream_media_file(const std::filesystem::path& path, SampleSink& sink) {
    auto input = MediaInput::open(path);
    if (!input) return std::unexpected(input.error());
    input->find_stream_info();
    AVStream* stream = input->first_audio_stream();
    if (stream == nullptr) return std::unexpected(std::string("No audio track found"));
    const int declared_rate = stream->codecpar->sample_rate;
    if (declared_rate <= 0)
        log::warn(log_target,
                  fmt::format("No sample_rate in codec params for {}, assuming 44100", debug_quoted(path)));

    auto decoder = open_decoder(*stream);
    if (!decoder) return std::unexpected(decoder.error());
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    FramePtr held(av_frame_alloc());
    if (!packet || !frame || !held) return std::unexpected(av_error_text(AVERROR(ENOMEM)));

    sink.announce(input->duration_sec(*stream));
    DecodedAudio audio(std::move(held), declared_rate > 0 ? static_cast<std::uint32_t>(declared_rate) : 0,
                       stream->time_base, sink);
    for (;;) {
        const int read = av_read_frame(input->format(), packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return std::unexpected(av_error_text(read));
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder->get(), packet.get());
        av_packet_unref(packet.get());
        if (sent == AVERROR_INVALIDDATA) continue;
        if (sent < 0) return std::unexpected(av_error_text(sent));
        if (auto received = receive_frames(**decoder, *frame, audio); !received)
            return std::unexpected(received.error());
    }
    // Frames the decoder still holds back.
    if (const int sent = avcodec_send_packet(decoder->get(), nullptr); sent < 0 && sent != AVERROR_EOF)
        return std::unexpected(av_error_text(sent));
    if (auto received = receive_frames(**decoder, *frame, audio); !received) return std::unexpected(received.error());
    return audio.finish();
}

std::expected<std::vector<float>, std::string> decode_media_file(const std::filesystem::path& path) {
    return collect_samples([&](SampleSink& sink) { return stream_media_file(path, sink); });
}

std::expected<void, std::string> stream_audio_16k_mono(const std::filesystem::path& path, SampleSink& sink) {
    WatchedSink watched(sink);
    auto decoded = stream_media_file(path, watched);
    if (decoded || watched.written() || !has_wav_extension(path)) return decoded;
    log::warn(log_target,
              fmt::format("FFmpeg could not decode the WAV file ({}), trying the plain WAV reader", decoded.error()));
    return stream_wav_file(path, sink);
}

std::expected<std::vector<float>, std::string> load_audio_16k_mono(const std::filesystem::path& path) {
    return collect_samples([&](SampleSink& sink) { return stream_audio_16k_mono(path, sink); });
}

}  // namespace sorvane::audio
