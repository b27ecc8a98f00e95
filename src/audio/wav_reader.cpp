/*
 * Parses a RIFF/WAVE header and turns its samples into floats. open() checks the RIFF header and
 * walks the chunks until it has both a fmt chunk and a data chunk. It validates the format through
 * parse_fmt and header_from, then leaves the file at the first sample. read() pulls bytes in the
 * header's container width and converts them, counting samples_left_ down so that reading stops at
 * the announced end. The reader owns the FILE handle and reuses one byte buffer across reads.
 */
#include "audio/wav_reader.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "audio/header_limit.h"
#include "audio/input_file.h"
#include "util/regular_file.h"

namespace sorvane::audio {

namespace {

constexpr std::uint16_t format_pcm = 0x0001;
constexpr std::uint16_t format_ieee_float = 0x0003;
constexpr std::uint16_t format_extensible = 0xFFFE;

// As many as FFmpeg accepts: more than any recording uses (ambisonics of the seventh order
// take 64). A header beyond it is damaged or hostile.
constexpr std::uint16_t max_channels = 512;

std::uint16_t le16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t le32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool read_exactly(std::FILE* file, void* buffer, std::size_t size) {
    return std::fread(buffer, 1, size, file) == size;
}

// A stream error gives the system's text, with EIO when errno stayed zero. A plain short read
// means the file ended, so it is reported as a malformed file.
std::string read_failure(std::FILE* file, std::string_view what) {
    if (std::ferror(file)) return os_error_text(errno != 0 ? errno : EIO);
    return fmt::format("Invalid WAV file: {}", what);
}

struct Format {
    std::uint16_t tag;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t block_align;
    std::uint16_t bits_per_sample;
};

// The checks reject what would later divide by zero. The channel count and block align make
// bytes_per_sample, which sample_count divides by, and the rate divides in duration_sec. For
// example, 2 channels with block align 6 give 3 bytes per sample.
std::expected<WavHeader, std::string> header_from(const Format& format) {
    if (format.channels == 0) return std::unexpected(std::string("Invalid WAV file: no channels"));
    if (format.channels > max_channels)
        return std::unexpected(fmt::format("Invalid WAV file: {} channels", format.channels));
    if (format.sample_rate == 0) return std::unexpected(std::string("Invalid WAV file: sample rate 0"));
    if (format.block_align == 0 || format.block_align % format.channels != 0)
        return std::unexpected(fmt::format("Invalid WAV file: block align {} does not hold {} channels",
                                           format.block_align, format.channels));
    if (format.bits_per_sample == 0) return std::unexpected(std::string("Invalid WAV file: 0 bits per sample"));
    WavHeader header;
    header.channels = format.channels;
    header.sample_rate = format.sample_rate;
    header.bits_per_sample = format.bits_per_sample;
    header.bytes_per_sample = static_cast<std::uint16_t>(format.block_align / format.channels);
    // Only the tag left after parse_fmt's extensible unwrapping is tested, so an extensible header
    // with a PCM or float sub-format lands here like a plain one.
    if (format.tag == format_pcm) header.sample_format = WavSampleFormat::Integer;
    else if (format.tag == format_ieee_float) header.sample_format = WavSampleFormat::Float;
    else return std::unexpected(fmt::format("Unsupported WAV format tag 0x{:04x}", format.tag));
    return header;
}

std::expected<Format, std::string> parse_fmt(std::span<const unsigned char> chunk) {
    if (chunk.size() < 16) return std::unexpected(std::string("Invalid WAV file: fmt chunk too short"));
    Format format{le16(&chunk[0]), le16(&chunk[2]), le32(&chunk[4]), le16(&chunk[12]), le16(&chunk[14])};
    if (format.tag == format_extensible) {
        if (chunk.size() < 40)
            return std::unexpected(std::string("Invalid WAV file: extensible fmt chunk too short"));
        // The sub-format's GUID starts with the plain format tag.
        format.tag = le16(&chunk[24]);
        // A non-zero valid-bits field replaces the container's bit count. For example, 20 valid
        // bits in 3-byte containers lets read() shift off the 4 unused low bits.
        if (const std::uint16_t valid_bits = le16(&chunk[18]); valid_bits != 0) format.bits_per_sample = valid_bits;
    }
    return format;
}

}  // namespace

std::expected<WavReader, std::string> WavReader::open(const std::filesystem::path& path) {
    WavReader reader;
    auto opened = util::open_regular_file(path);
    if (!opened) return std::unexpected(opened.error());
    // The header is read in small pieces: buffered, as a file from fopen would be.
    std::setvbuf(opened->get(), nullptr, _IOFBF, BUFSIZ);
    reader.file_.reset(opened->release());
    std::FILE* file = reader.file_.get();

    std::array<unsigned char, 12> riff{};
    if (!read_exactly(file, riff.data(), riff.size())) return std::unexpected(read_failure(file, "no RIFF header"));
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return std::unexpected(std::string("Invalid WAV file: no RIFF/WAVE header"));

    std::optional<Format> format;
    std::optional<off_t> data_offset;
    std::uint64_t data_bytes = 0;
    // Only chunk headers count against header_read_limit; skipped chunk bodies are sought past,
    // not read. This bounds a file made of endless small chunks.
    std::int64_t header_bytes_read = 0;
    while (!format || !data_offset) {
        std::array<unsigned char, 8> chunk_header{};
        header_bytes_read += static_cast<std::int64_t>(chunk_header.size());
        if (header_bytes_read > header_read_limit || !read_exactly(file, chunk_header.data(), chunk_header.size())) {
            if (std::ferror(file)) return std::unexpected(os_error_text(errno != 0 ? errno : EIO));
            return std::unexpected(std::string(format ? "Invalid WAV file: no data chunk"
                                                      : "Invalid WAV file: no fmt chunk"));
        }
        const std::uint32_t size = le32(chunk_header.data() + 4);
        // Chunks start on even offsets.
        const off_t padded_size = static_cast<off_t>(size) + (size & 1);
        // Only the first fmt chunk and the first data chunk are used; a repeat of either is
        // skipped like any unknown chunk.
        if (std::memcmp(chunk_header.data(), "fmt ", 4) == 0 && !format) {
            // The fields we use all lie in the first 40 bytes.
            std::vector<unsigned char> chunk(std::min<std::uint32_t>(size, 40));
            if (!read_exactly(file, chunk.data(), chunk.size()))
                return std::unexpected(read_failure(file, "fmt chunk cut short"));
            auto parsed = parse_fmt(chunk);
            if (!parsed) return std::unexpected(parsed.error());
            format = *parsed;
            // Seeks past what the capped read left behind. A 16-byte chunk reads 16 and seeks 0; a
            // 41-byte chunk reads 40 and seeks 2, counting its pad byte.
            if (fseeko(file, padded_size - static_cast<off_t>(chunk.size()), SEEK_CUR) != 0)
                return std::unexpected(os_error_text(errno));
        } else if (std::memcmp(chunk_header.data(), "data", 4) == 0 && !data_offset) {
            // When the format is already known, the loop ends here without a seek, with the file
            // sitting at the samples.
            data_offset = ftello(file);
            data_bytes = size;
            // The data is read in place once the format is known; a format after it is looked for.
            if (!format && fseeko(file, padded_size, SEEK_CUR) != 0) return std::unexpected(os_error_text(errno));
        } else if (fseeko(file, padded_size, SEEK_CUR) != 0) {
            return std::unexpected(os_error_text(errno));
        }
    }

    auto header = header_from(*format);
    if (!header) return std::unexpected(header.error());
    reader.header_ = *header;
    reader.header_.data_bytes = data_bytes;
    // sample_count() rounds down, so a trailing partial sample is never asked for.
    reader.samples_left_ = reader.sample_count();
    // Needed when the data chunk came before the fmt chunk and was passed over.
    if (fseeko(file, *data_offset, SEEK_SET) != 0) return std::unexpected(os_error_text(errno));
    return reader;
}

bool WavReader::can_read_samples() const {
    const unsigned width = header_.bytes_per_sample;
    // Integers need a container of 1 to 4 bytes holding at least their significant bits. That
    // keeps read()'s padding from going negative.
    if (header_.sample_format == WavSampleFormat::Float) return width == 4 && header_.bits_per_sample == 32;
    return width >= 1 && width <= 4 && header_.bits_per_sample <= 8 * width;
}

std::size_t WavReader::read(std::span<float> samples) {
    if (!can_read_samples()) return 0;
    const std::size_t width = header_.bytes_per_sample;
    // Never asks beyond the announced samples, so chunks after the data are not read as audio.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), samples_left_));
    bytes_.resize(wanted * width);
    // A partial sample at the end of what fread returned is dropped by this division.
    const std::size_t got = std::fread(bytes_.data(), 1, bytes_.size(), file_.get()) / width;
    samples_left_ -= got;
    if (got < wanted) samples_left_ = 0;  // the file ended early or a read failed

    const unsigned char* byte = bytes_.data();
    if (header_.sample_format == WavSampleFormat::Float) {
        for (std::size_t i = 0; i < got; ++i, byte += 4) {
            const std::uint32_t bits = le32(byte);
            // The value is copied bit for bit, so floats outside -1 to 1, NaN and infinities pass
            // through unchanged.
            std::memcpy(&samples[i], &bits, sizeof(float));
        }
        return got;
    }

    const unsigned bits = header_.bits_per_sample;
    const unsigned padding = static_cast<unsigned>(8 * width) - bits;  // low bits below a left-justified sample
    // For example, 16 bits give a full scale of 32768, so -32768 reads as -1.0.
    const float full_scale = std::ldexp(1.0f, static_cast<int>(bits) - 1);
    for (std::size_t i = 0; i < got; ++i, byte += width) {
        std::int32_t value;
        if (width == 1) {
            value = static_cast<std::int32_t>(*byte) - 128;  // 8-bit WAV samples are unsigned
        } else {
            std::uint32_t raw = 0;
            for (std::size_t b = 0; b < width; ++b) raw |= static_cast<std::uint32_t>(byte[b]) << (8 * b);
            // Sign-extend from the container's width.
            const unsigned shift = static_cast<unsigned>(32 - 8 * width);
            // Moving the top byte up to bit 31 and shifting back arithmetically copies its sign
            // down. For example, the 3 bytes FF FF FF give raw 0xFFFFFF, shift 8, value -1.
            value = static_cast<std::int32_t>(raw << shift) >> shift;
        }
        value >>= padding;
        // In float, as FFmpeg converts them: above 24 bits, a sample near the largest rounds up
        // to full scale and reads as exactly 1.0.
        samples[i] = static_cast<float>(value) / full_scale;
    }
    return got;
}

}  // namespace sorvane::audio
