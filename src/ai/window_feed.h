// Decoded audio cut into the windows of a run's chunks as it streams by, each window handed on
// as soon as it is whole: memory holds one window, however long the recording. The chunks are
// handed on in their own order; a chunk that starts before the audio already streamed past
// (speech segments that overlap, or that are not in order) needs a new decoding pass from the
// file's start, which the feed asks for.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ai/transcription_chunks.h"
#include "audio/sample_sink.h"

namespace sorvane::ai {

class WindowFeed : public audio::SampleSink {
public:
    // Given the chunk's index and its window (whisper_chunk_samples long, zeros past the
    // chunk's audio): true goes on, false stops the run, an error ends it with that text.
    using OnWindow = std::function<std::expected<bool, std::string>(std::size_t index, std::span<const float> window)>;

    enum class State {
        Feeding,      // the pass goes on
        NeedsRewind,  // the next chunk lies before what streamed past: decode again from the start
        Stopped,      // on_window said stop
        Failed,       // on_window returned an error: error()
        Done,         // every chunk was handed on
    };

    WindowFeed(std::span<const TranscriptionChunk> chunks, OnWindow on_window);

    // Before each decoding pass: the audio starts again at the file's first sample.
    void start_pass();

    void announce(double) override {}
    // Ends the decoding (with an error the caller reads as state()) once the pass can go no
    // further.
    std::expected<void, std::string> write(std::span<const float> samples) override;

    // After a pass whose decoding reached the end of the file: the chunks not yet whole are
    // handed on with the audio they got.
    void finish_pass();

    State state() const { return state_; }
    const std::string& error() const { return error_; }

private:
    bool hand_on();  // the current window; false once the pass cannot go on
    bool open_next(std::uint64_t available_from);

    std::span<const TranscriptionChunk> chunks_;
    OnWindow on_window_;
    std::vector<float> window_;
    std::size_t next_ = 0;
    std::uint64_t position_ = 0;
    State state_ = State::Feeding;
    std::string error_;
};

}  // namespace sorvane::ai
