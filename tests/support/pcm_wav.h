// Writes a small 16-bit PCM WAV file, for tests that need a real audio file of a known length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace sorvane::test {

// frames samples per channel of a quiet sawtooth, so that files of different lengths also
// differ in content.
inline void write_pcm_wav(const std::filesystem::path& path, std::uint32_t sample_rate, std::uint16_t channels,
                          std::uint32_t frames) {
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const std::uint32_t data_size = frames * channels * 2;
    bytes += "RIFF";
    put(36 + data_size, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(channels, 2);
    put(sample_rate, 4);
    put(sample_rate * channels * 2, 4);
    put(channels * 2u, 2);
    put(16, 2);
    bytes += "data";
    put(data_size, 4);
    for (std::uint32_t i = 0; i < frames * channels; ++i) put((i % 200) * 40, 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace sorvane::test
