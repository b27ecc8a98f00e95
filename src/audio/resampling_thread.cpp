/*
 * Runs the resampling on a worker thread so the decoder can keep producing samples meanwhile. push
 * gathers samples into fixed-size batches and hands each full one over a bounded channel. The
 * worker pushes each batch through the streaming resampler and writes its output to the sink
 * straight away. finish sends the partial batch, drops the sender to close the channel, and
 * returns the worker's result. Once that result has been taken, by finish or by a failed send,
 * later calls report that the resampling has ended.
 */
#include "audio/resampling_thread.h"

#include <utility>

#include "ai/resampler.h"

namespace sorvane::audio {

namespace {

// 64 KB of samples a hand-over, four of them waiting at most: the decoder runs that far ahead.
constexpr std::size_t batch_samples = 16384;
constexpr std::size_t batches_ahead = 4;

std::expected<void, std::string> resample_batches(ai::StreamingResampler resampler, util::Receiver<std::vector<float>> batches,
                                                  SampleSink& sink, const std::atomic<bool>& abandoned) {
    // Reused for every batch and emptied after each write, so the sink sees each batch's output
    // exactly once.
    std::vector<float> output;
    auto deliver = [&]() -> std::expected<void, std::string> {
        if (output.empty()) return {};
        auto written = sink.write(output);
        output.clear();
        return written;
    };
    while (auto batch = batches.recv()) {
        // The destructor sets this flag; the worker then drops the remaining batches and skips
        // finish, returning success without writing more.
        if (abandoned) return {};
        if (auto pushed = resampler.push(*batch, output); !pushed) return pushed;
        if (auto delivered = deliver(); !delivered) return delivered;
    }
    if (abandoned) return {};
    if (auto finished = resampler.finish(output); !finished) return finished;
    return deliver();
}

}  // namespace

std::expected<ResamplingThread, std::string> ResamplingThread::start(std::uint32_t source_rate, SampleSink& sink) {
    auto resampler = ai::StreamingResampler::create(source_rate);
    if (!resampler) return std::unexpected(resampler.error());
    auto [sender, receiver] = util::make_channel<Batch>(batches_ahead);
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // The receiver goes with the thread: when the thread ends, on an error say, the next send
    // fails at once instead of waiting for room.
    auto done = std::async(std::launch::async, [resampler = std::move(*resampler), receiver = std::move(receiver),
                                                &sink, abandoned]() mutable {
        return resample_batches(std::move(resampler), std::move(receiver), sink, *abandoned);
    });
    return ResamplingThread(std::move(sender), std::move(done), std::move(abandoned));
}

ResamplingThread::ResamplingThread(util::Sender<Batch> sender, std::future<std::expected<void, std::string>> done,
                                   std::shared_ptr<std::atomic<bool>> abandoned)
    : done_(std::move(done)), abandoned_(std::move(abandoned)), sender_(std::move(sender)) {
    batch_.reserve(batch_samples);
}

ResamplingThread::~ResamplingThread() {
    if (abandoned_) *abandoned_ = true;
}

std::expected<void, std::string> ResamplingThread::push(std::span<const float> samples) {
    while (!samples.empty()) {
        // Example: with 10,000 samples already batched and 8,000 pushed, 6,384 fill the batch,
        // which is sent, and the other 1,616 start the next one.
        const std::size_t taken = std::min(samples.size(), batch_samples - batch_.size());
        batch_.insert(batch_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
        samples = samples.subspan(taken);
        if (batch_.size() == batch_samples) {
            if (auto sent = send_batch(); !sent) return sent;
        }
    }
    return {};
}

std::expected<void, std::string> ResamplingThread::finish() {
    if (!batch_.empty()) {
        if (auto sent = send_batch(); !sent) return sent;
    }
    if (!done_.valid()) return std::unexpected(std::string("the resampling has ended"));
    // Closing the channel makes recv return empty once the queued batches are drained, so the
    // worker runs finish; get blocks until the worker returns.
    sender_.reset();
    return done_.get();
}

std::expected<void, std::string> ResamplingThread::send_batch() {
    if (!done_.valid()) return std::unexpected(std::string("the resampling has ended"));
    Batch full = std::move(batch_);
    // A moved-from vector is in an unspecified state; assigning it empty makes the next batch
    // start from nothing.
    batch_ = {};
    batch_.reserve(batch_samples);
    // A failed send means the worker has already ended, so its own result is fetched for the
    // error.
    if (!sender_->send(std::move(full))) return std::unexpected(error_of_ended_thread());
    return {};
}

std::string ResamplingThread::error_of_ended_thread() {
    sender_.reset();
    // get consumes the future, so later calls fail at the valid() check instead of waiting again.
    auto ended = done_.get();
    // A worker that returned success still stopped before taking all the input, so that is
    // reported as an error too.
    return ended ? std::string("the resampling ended early") : ended.error();
}

}  // namespace sorvane::audio
