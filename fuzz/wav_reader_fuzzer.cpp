// The WAV reader on arbitrary files: it opens or refuses them, and what it reads of an integer
// format lies within full scale, 1.0 included (a 32-bit sample near the largest reads as exactly
// 1.0, as FFmpeg reads it).
#include <array>
#include <cmath>
#include <cstdlib>

#include "audio/wav_reader.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    auto reader = sorvane::audio::WavReader::open(file.hold(data, size));
    if (!reader) return 0;
    const auto& header = reader->header();
    if (header.channels == 0 || header.bytes_per_sample == 0 || header.sample_rate == 0) std::abort();

    std::array<float, 4096> samples;
    std::uint64_t total = 0;
    while (std::size_t got = reader->read(samples)) {
        total += got;
        if (header.sample_format == sorvane::audio::WavSampleFormat::Integer) {
            for (std::size_t i = 0; i < got; ++i)
                if (!(samples[i] >= -1.0f && samples[i] <= 1.0f)) std::abort();
        }
    }
    if (total > reader->sample_count() || total > size) std::abort();
    return 0;
}
