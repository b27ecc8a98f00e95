// A plain reader of RIFF/WAVE files: PCM integers of 1 to 32 bits, 32-bit IEEE floats, in the
// plain and the WAVE_FORMAT_EXTENSIBLE header, chunks in any order. It serves where FFmpeg
// refuses a WAV file (FFmpeg, for one, wants the fmt chunk before the data chunk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sorvane::audio {

enum class WavSampleFormat { Integer, Float };

struct WavHeader {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;   // the significant bits of a sample
    std::uint16_t bytes_per_sample = 0;  // the room it takes: block align ÷ channels
    WavSampleFormat sample_format = WavSampleFormat::Integer;
    std::uint64_t data_bytes = 0;  // as the data chunk announces it
};

class WavReader {
public:
    // Reads and checks the header; fails with an I/O error or a text that names the fault.
    static std::expected<WavReader, std::string> open(const std::filesystem::path& path);

    const WavHeader& header() const { return header_; }

    // The number of samples (all channels together) that the data chunk announces.
    std::uint64_t sample_count() const { return header_.data_bytes / header_.bytes_per_sample; }

    // What the data chunk announces, in seconds: always finite, since open() refuses a rate or
    // a channel count of zero.
    double duration_sec() const {
        return static_cast<double>(sample_count()) / static_cast<double>(header_.sample_rate) /
               static_cast<double>(header_.channels);
    }

    // Whether this reader can read the header's kind of sample at all (it cannot, for one,
    // read floats of any width but 32 bits).
    bool can_read_samples() const;

    // Reads the next samples into `samples`, at full scale 1.0: integers converted to float and
    // divided by 2^(bits - 1), so within -1.0 to 1.0 inclusive; floats as they are. Returns how
    // many it read; fewer than asked means that the announced samples are done or that the next
    // one cannot be read (the file ends early, a read fails), and then no later one can be either.
    std::size_t read(std::span<float> samples);

private:
    struct FileClose {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    WavReader() = default;

    std::unique_ptr<std::FILE, FileClose> file_;
    WavHeader header_;
    std::uint64_t samples_left_ = 0;
    std::vector<unsigned char> bytes_;
};

}  // namespace sorvane::audio
