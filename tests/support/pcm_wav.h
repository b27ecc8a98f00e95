// 16-bit PCM WAV files, for tests and benchmarks that need a real audio file of a known length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace sorvane::test
