// Turns decoded FFmpeg frames of any sample format into interleaved 32-bit floats at full
// scale 1.0, through libswresample used for the format alone (same rate, same channels).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "audio/ffmpeg_handles.h"

namespace sorvane::audio {

class FrameConverter {
public:
    // The frame's samples, valid until the next call.
    std::expected<std::span<const float>, std::string> convert(const AVFrame& frame);

private:
    std::expected<void, std::string> configure(const AVFrame& frame);

    SwrPtr swr_;
    int format_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    std::vector<float> samples_;
};

}  // namespace sorvane::audio
