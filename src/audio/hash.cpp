/*
 * Hashes a file with SHA-256 through OpenSSL's EVP digest interface and turns the digest into
 * lower-case hex. hash_file_sha256 opens the file with InputFile and feeds each fixed-size block
 * into the digest until a read returns 0, then finalises. Any failure to open, read, initialise,
 * update or finalise ends it early with an error text.
 */
#include "audio/hash.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "audio/input_file.h"

namespace sorvane::audio {

namespace {

constexpr std::size_t block_size = 65536;

struct FreeDigest {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, FreeDigest>;

std::string to_lower_hex(std::span<const unsigned char> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        // The high nibble comes first, so byte 0xA7 gives 'a' and then '7'.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace

std::expected<std::string, std::string> hash_file_sha256(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return std::unexpected(file.error());

    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("SHA-256 is not available"));

    std::vector<std::byte> block(block_size);
    for (;;) {
        auto length = file->read(block);
        if (!length) return std::unexpected(length.error());
        if (*length == 0) break;
        if (EVP_DigestUpdate(context.get(), block.data(), *length) != 1)
            return std::unexpected(std::string("SHA-256 failed"));
    }

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &digest_length) != 1)
        return std::unexpected(std::string("SHA-256 failed"));
    // Only digest_length bytes are used: 32 for SHA-256, which gives 64 hex characters.
    return to_lower_hex(std::span(digest).first(digest_length));
}

}  // namespace sorvane::audio
