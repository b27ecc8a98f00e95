#include "core/chunk_feed.h"

#include <cmath>
#include <utility>

#include "audio/decode.h"
#include "audio/resampler.h"
#include "audio/sample_sink.h"
#include "util/batches.h"
#include "util/blocking_call.h"
#include "util/path_text.h"

namespace sorvane::core {

namespace {

// Chunks decoded ahead of the one in the model: enough to cover a slow stretch of decoding (a
// 10-second chunk of MP3 takes some 15 ms), 640 KB each.
constexpr std::size_t chunks_ahead = 4;

// Cuts the decoded samples into chunks and sends each once it is full, the last one when the
// decoding ends.
class ChunkCutter : public audio::SampleSink {
public:
    explicit ChunkCutter(util::Sender<AudioChunk> sender) : sender_(std::move(sender)) { start_chunk(); }

    void announce(double duration_sec) override {
        const double samples = std::round(duration_sec * static_cast<double>(audio::target_sample_rate));
        announced_chunks_ = samples > 0 ? chunk_count_of(static_cast<std::size_t>(samples)) : 0;
    }

    std::expected<void, std::string> write(std::span<const float> samples) override {
        total_ += samples.size();
        return util::append_in_batches(samples, current_, chunk_samples, [this] { return send(); });
    }

    // The partial last chunk; the number of samples decoded.
    std::expected<std::size_t, std::string> finish() {
        if (!current_.empty()) {
            if (auto sent = send(); !sent) return std::unexpected(sent.error());
        }
        return total_;
    }

private:
    void start_chunk() {
        current_ = {};
        current_.reserve(chunk_samples);
    }

    std::expected<void, std::string> send() {
        if (!sender_.send(AudioChunk{std::move(current_), announced_chunks_}))
            return std::unexpected(std::string("nobody reads the decoded audio any more"));
        start_chunk();
        return {};
    }

    util::Sender<AudioChunk> sender_;
    std::vector<float> current_;
    std::size_t announced_chunks_ = 0;
    std::size_t total_ = 0;
};

}  // namespace

std::size_t chunk_count_of(std::size_t samples) { return (samples + chunk_samples - 1) / chunk_samples; }

ChunkFeed::ChunkFeed(util::BlockingPool& blocking, std::string path) {
    auto [sender, receiver] = util::make_channel<AudioChunk>(chunks_ahead);
    chunks_.emplace(std::move(receiver));
    decoding_ = blocking.spawn(
        [path = std::move(path), sender = std::move(sender)]() mutable -> std::expected<std::size_t, std::string> {
            ChunkCutter cutter(std::move(sender));
            if (auto decoded = audio::stream_audio_16k_mono(util::path_from_text(path), cutter); !decoded)
                return std::unexpected(decoded.error());
            return cutter.finish();
        });
}

ChunkFeed::~ChunkFeed() {
    // Closing the channel fails the decoder's next send, which ends the decoding.
    chunks_.reset();
    if (decoding_.valid()) decoding_.wait();
}

std::optional<AudioChunk> ChunkFeed::next() { return chunks_->recv(); }

std::expected<std::size_t, std::string> ChunkFeed::finish() { return util::wait_for(decoding_); }

}  // namespace sorvane::core
