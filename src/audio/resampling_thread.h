// Resampling to 16 kHz on a thread of its own, beside the decoding that feeds it: for a
// compressed file at 44.1 kHz the resampling is about a third of the work, and on one thread
// the decoding of such a file was what held its indexing back.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_sink.h"
#include "util/channel.h"

namespace sorvane::audio {

class ResamplingThread {
public:
    // Fails with the resampler's error for a rate it refuses. The sink, called on the new
    // thread, must outlive this object.
    static std::expected<ResamplingThread, std::string> start(std::uint32_t source_rate, SampleSink& sink);

    ResamplingThread(ResamplingThread&&) noexcept = default;
    ResamplingThread& operator=(ResamplingThread&&) = delete;
    // Without finish(): the thread drops what it holds, ends, and is waited for.
    ~ResamplingThread();

    // Mono samples at the source rate, in order. Fails with the resampler's or the sink's
    // error once the thread has met one.
    std::expected<void, std::string> push(std::span<const float> samples);

    // Hands over what is left and waits until the resampler's last output has reached the
    // sink. Nothing may be pushed afterwards.
    std::expected<void, std::string> finish();

private:
    using Batch = std::vector<float>;

    ResamplingThread(util::Sender<Batch> sender, std::future<std::expected<void, std::string>> done,
                     std::shared_ptr<std::atomic<bool>> abandoned);

    std::expected<void, std::string> send_batch();
    // The thread's error; it has ended.
    std::string error_of_ended_thread();

    // Declared before the sender, so destroyed after it: the thread sees the end of its input
    // first, then is waited for.
    std::future<std::expected<void, std::string>> done_;
    std::shared_ptr<std::atomic<bool>> abandoned_;
    std::optional<util::Sender<Batch>> sender_;
    Batch batch_;
};

}  // namespace sorvane::audio
