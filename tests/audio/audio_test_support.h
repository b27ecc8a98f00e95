// Helpers shared by the decoding tests: where the generated fixtures are, samples read straight
// from a WAV file, the amplitude of one frequency, the log as the buffer keeps it.
#pragma once

#include "support/captured_log.h"

#include <complex>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/wav_reader.h"
#include "log/log_buffer.h"

namespace sorvane::audio::test {

inline std::filesystem::path fixture(const std::string& name) {
    const char* root = std::getenv("SORVANE_TEST_DATA");
    return std::filesystem::path(root ? root : "test-data") / "audio" / name;
}

// Every sample of a WAV file at full scale 1.0, interleaved.
inline std::vector<float> wav_samples(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    EXPECT_TRUE(reader) << path << ": " << (reader ? "" : reader.error());
    if (!reader) return {};
    std::vector<float> samples(reader->sample_count());
    samples.resize(reader->read(samples));
    return samples;
}

// The amplitude of a sine of `frequency` Hz in 16 kHz audio, over a stretch holding a whole
// number of its periods (no leakage from the other tones then).
inline double amplitude_at(std::span<const float> samples, double frequency, std::size_t from, std::size_t count) {
    std::complex<double> sum;
    for (std::size_t n = 0; n < count; ++n) {
        const double phase = -2.0 * std::numbers::pi * frequency * static_cast<double>(n) / 16000.0;
        sum += static_cast<double>(samples[from + n]) * std::polar(1.0, phase);
    }
    return 2.0 * std::abs(sum) / static_cast<double>(count);
}

using sorvane::test::captured_log;

}  // namespace sorvane::audio::test
