/*
 * Decides whether a file begins like a known audio container. has_audio_signature reads up to 12
 * bytes into a zeroed array, and matches_audio_signature tests them through Head against each
 * signature in turn. Head only borrows that array. A failed open or read is passed up as the
 * error, never read as a mismatch.
 */
#include "audio/signature.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "audio/input_file.h"

namespace sorvane::audio {

namespace {

constexpr std::size_t head_size = 12;

// A file's first bytes, zero beyond what was read, so that a short file can never match a
// signature with bytes it does not have.
class Head {
public:
    Head(const std::array<std::byte, head_size>& bytes, std::size_t length) : bytes_(bytes), length_(length) {}

    std::size_t length() const { return length_; }

    // There is no bounds check: callers keep offset plus text length within 12. Bytes past length
    // read as zero, so a literal with no zero byte cannot match bytes that were never read.
    bool has_at(std::size_t offset, std::string_view text) const {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (bytes_[offset + i] != static_cast<std::byte>(text[i])) return false;
        return true;
    }

    std::byte at(std::size_t offset) const { return bytes_[offset]; }

private:
    const std::array<std::byte, head_size>& bytes_;
    std::size_t length_;
};

bool is_mpeg_frame_sync(const Head& head) {
    return head.at(0) == std::byte{0xFF} && (head.at(1) & std::byte{0xE0}) == std::byte{0xE0};
}

bool matches_audio_signature(const Head& head) {
    const std::size_t n = head.length();
    // Four bytes is the least any signature here needs, and longer ones test the length
    // themselves. For example, a 10-byte file can still match ID3 but never RIFF/WAVE.
    if (n < 4) return false;
    return (n >= 12 && head.has_at(0, "RIFF") && head.has_at(8, "WAVE")) ||
           head.has_at(0, "ID3") ||
           is_mpeg_frame_sync(head) ||
           head.has_at(0, "OggS") ||
           head.has_at(0, "fLaC") ||
           (n >= 12 && head.has_at(0, "FORM") && (head.has_at(8, "AIFF") || head.has_at(8, "AIFC"))) ||
           (n >= 8 && head.has_at(4, "ftyp")) ||
           head.has_at(0, "\x30\x26\xB2\x75") ||  // the start of the ASF header object's GUID
           (n >= 5 && head.has_at(0, "#!AMR"));
}

}  // namespace

std::expected<bool, std::string> has_audio_signature(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return std::unexpected(file.error());
    std::array<std::byte, head_size> bytes{};
    auto length = file->read(bytes);
    if (!length) return std::unexpected(length.error());
    return matches_audio_signature(Head(bytes, *length));
}

}  // namespace sorvane::audio
