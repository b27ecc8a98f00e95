/*
 * Cuts streamed samples into the current chunk's window and hands the window on once the stream
 * passes the chunk's end. start_pass resets position_ to the file's start, write advances it and
 * loops while one write completes several chunks, and finish_pass hands on what remains when the
 * file ends. state_ tells the caller whether to rewind, stop or finish.
 */
#include "ai/window_feed.h"

#include <algorithm>
#include <utility>

namespace sorvane::ai {

namespace {
// The decoder stops on any error from the sink; this one only means "no further".
constexpr std::string_view pass_over = "the transcription needs no more audio from this pass";
}  // namespace

WindowFeed::WindowFeed(std::span<const TranscriptionChunk> chunks, OnWindow on_window)
    : chunks_(chunks), on_window_(std::move(on_window)), window_(whisper_chunk_samples) {
    if (chunks_.empty()) state_ = State::Done;
}

void WindowFeed::start_pass() {
    if (state_ != State::Feeding && state_ != State::NeedsRewind) return;
    position_ = 0;
    state_ = State::Feeding;
    std::ranges::fill(window_, 0.0f);
}

bool WindowFeed::open_next(std::uint64_t available_from) {
    ++next_;
    if (next_ == chunks_.size()) {
        state_ = State::Done;
        return false;
    }
    std::ranges::fill(window_, 0.0f);
    const TranscriptionChunk& chunk = chunks_[next_];
    // A chunk with no samples needs no audio and so never forces a rewind.
    if (chunk.start_sample < available_from && chunk.start_sample < chunk.end_sample) {
        state_ = State::NeedsRewind;
        return false;
    }
    return true;
}

bool WindowFeed::hand_on() {
    auto result = on_window_(next_, window_);
    if (!result) {
        error_ = std::move(result.error());
        state_ = State::Failed;
        return false;
    }
    if (!*result) {
        state_ = State::Stopped;
        return false;
    }
    return true;
}

std::expected<void, std::string> WindowFeed::write(std::span<const float> samples) {
    if (state_ != State::Feeding) return std::unexpected(std::string(pass_over));
    const std::uint64_t begin = position_;
    position_ += samples.size();
    while (state_ == State::Feeding) {
        const TranscriptionChunk& chunk = chunks_[next_];
        cut_into_window(samples, begin, chunk, window_);
        if (position_ < chunk.end_sample) return {};
        // open_next checks against begin, not position_: a next chunk starting inside these
        // samples is still cut from them on the next loop.
        if (!hand_on() || !open_next(begin)) break;
    }
    return std::unexpected(std::string(pass_over));
}

void WindowFeed::finish_pass() {
    while (state_ == State::Feeding) {
        if (!hand_on() || !open_next(position_)) return;
    }
}

}  // namespace sorvane::ai
