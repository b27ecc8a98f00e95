#include "audio/downmix.h"

namespace sorvane::audio {

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels) {
    std::vector<float> mono;
    downmix_into(interleaved, channels, mono);
    return mono;
}

void downmix_into(std::span<const float> interleaved, std::size_t channels, std::vector<float>& mono) {
    const std::size_t frames = interleaved.size() / channels;
    mono.resize(frames);
    const float divisor = static_cast<float>(channels);
    const float* sample = interleaved.data();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0.0f;
        for (std::size_t channel = 0; channel < channels; ++channel) sum += *sample++;
        mono[frame] = sum / divisor;
    }
}

}  // namespace sorvane::audio
