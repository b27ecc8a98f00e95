// Down-mix of interleaved audio to mono by the mean of each frame's channels.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace sorvane::audio {

// One output sample per whole frame (a trailing incomplete frame is ignored): the 32-bit sum of
// the frame's samples in channel order, divided by the channel count. channels must be >= 1.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels);

// The same into a buffer the caller keeps, replacing its contents.
void downmix_into(std::span<const float> interleaved, std::size_t channels, std::vector<float>& mono);

}  // namespace sorvane::audio
