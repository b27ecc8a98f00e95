#include "audio/downmix.h"

#include "util/vector_clones.h"

namespace sorvane::audio {

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels) {
    std::vector<float> mono;
    downmix_into(interleaved, channels, mono);
    return mono;
}

SORVANE_VECTOR_CLONES void downmix_into(std::span<const float> interleaved, std::size_t channels,
                                        std::vector<float>& mono) {
    const std::size_t frames = interleaved.size() / channels;
    mono.resize(frames);
    const float divisor = static_cast<float>(channels);
    const float* sample = interleaved.data();
    if (channels == 2) {
        // Most recordings: a loop the compiler vectorises. Halving is exact, so multiplying by
        // 0.5 gives the division's result, and the sum starts from 0 as below.
        for (std::size_t frame = 0; frame < frames; ++frame)
            mono[frame] = (0.0f + sample[2 * frame] + sample[2 * frame + 1]) * 0.5f;
        return;
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0.0f;
        for (std::size_t channel = 0; channel < channels; ++channel) sum += *sample++;
        mono[frame] = sum / divisor;
    }
}

}  // namespace sorvane::audio
