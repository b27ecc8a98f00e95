// 16-bit PCM WAV files, for tests and benchmarks that need a real audio file of a known length.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sorvane::test {

// Appends `value` as `size` little-endian bytes.
inline void put_le(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 44-byte header of a file of `frames` 16-bit samples per channel.
inline std::string pcm_wav_header(std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t frames) {
    const std::uint32_t data_size = frames * channels * 2;
    std::string bytes = "RIFF";
    put_le(bytes, 36 + data_size, 4);
    bytes += "WAVEfmt ";
    put_le(bytes, 16, 4);
    put_le(bytes, 1, 2);  // PCM
    put_le(bytes, channels, 2);
    put_le(bytes, sample_rate, 4);
    put_le(bytes, sample_rate * channels * 2, 4);
    put_le(bytes, channels * 2u, 2);
    put_le(bytes, 16, 2);
    bytes += "data";
    put_le(bytes, data_size, 4);
    return bytes;
}

// frames samples per channel of a quiet sawtooth, so that files of different lengths also
// differ in content.
inline void write_pcm_wav(const std::filesystem::path& path, std::uint32_t sample_rate, std::uint16_t channels,
                          std::uint32_t frames) {
    std::string bytes = pcm_wav_header(sample_rate, channels, frames);
    for (std::uint32_t i = 0; i < frames * channels; ++i) put_le(bytes, (i % 200) * 40, 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

// 16 kHz mono 16-bit samples whose sound changes every quarter of a second (a tone whose pitch
// and loudness a seeded generator picks), so that no two stretches of it sound alike and a
// recogniser that listens hears where a window was cut.
inline std::vector<std::int16_t> changing_tones(std::uint32_t frames, std::uint32_t seed = 1) {
    std::vector<std::int16_t> samples(frames);
    std::uint32_t state = seed;
    double frequency = 0.0;
    double amplitude = 0.0;
    double phase = 0.0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (i % 4'000 == 0) {
            state = state * 1'664'525u + 1'013'904'223u;
            frequency = 150.0 + static_cast<double>((state >> 20) % 3'000);
            amplitude = 2'000.0 + static_cast<double>((state >> 8) % 12'000);
        }
        phase += 2.0 * 3.141592653589793 * frequency / 16'000.0;
        samples[i] = static_cast<std::int16_t>(amplitude * std::sin(phase));
    }
    return samples;
}

inline void write_samples_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
    std::string bytes = pcm_wav_header(16'000, 1, static_cast<std::uint32_t>(samples.size()));
    for (std::int16_t sample : samples) put_le(bytes, static_cast<std::uint16_t>(sample), 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace sorvane::test
