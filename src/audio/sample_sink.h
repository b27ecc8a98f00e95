// Where decoded audio goes as it comes: 16 kHz mono samples, in order, in pieces of any size.
// A consumer that gets the file piece by piece holds only what it has not used yet, however
// long the recording.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace sorvane::audio {

class SampleSink {
public:
    virtual ~SampleSink() = default;

    // Before the first sample: the duration that the file announces, 0.0 when it announces
    // none. A WAV file that FFmpeg gives up on before its first sample is announced once more,
    // by the plain WAV reader's header.
    virtual void announce(double duration_sec) = 0;

    // Never called with no samples. An error ends the decoding with it.
    virtual std::expected<void, std::string> write(std::span<const float> samples) = 0;
};

}  // namespace sorvane::audio
