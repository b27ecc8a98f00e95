/*
 * Checks hash_file_sha256 in three ways: against the fixed digests of the empty input and "abc",
 * against the system's sha256sum for sizes on either side of the 64 KiB block, and for the error
 * text of a missing file and of a directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "audio/hash.h"
#include "support/temp_dir.h"

namespace sorvane::audio {
namespace {

// What the system's sha256sum says of the file.
std::string sha256sum(const std::filesystem::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    // pclose is the deleter, so the pipe is closed and the child is waited for on each of the
    // three returns below.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "popen failed";
    // Sixty-four hex digits plus a terminating zero; the buffer starts zeroed, so the 64 bytes
    // read form a C string on their own.
    char digest[65] = {};
    // sha256sum prints the digest before the file name, so exactly 64 characters are the digest
    // alone.
    if (std::fread(digest, 1, 64, pipe.get()) != 64) return "sha256sum failed";
    return digest;
}

TEST(HashFileSha256, KnownDigests) {
    test::TempDir folder;
    folder.write("empty", "");
    folder.write("abc", "abc");
    EXPECT_EQ(hash_file_sha256(folder.path() / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_file_sha256(folder.path() / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Sizes around the 64 KiB block: one short of it, exactly it, and several blocks and a bit.
TEST(HashFileSha256, MatchesSha256sumAcrossBlocks) {
    test::TempDir folder;
    // 300001 is four full 65536-byte blocks (262144) followed by a partial block of 37857 bytes.
    for (const std::size_t size : {65535u, 65536u, 65537u, 300001u}) {
        std::string content(size, '\0');
        // A varying byte pattern rather than one repeated byte, so a block that is dropped or read
        // twice changes the digest.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919u) >> 3);
        const auto path = folder.path() / ("file_" + std::to_string(size));
        folder.write(path.filename().string(), content);
        auto digest = hash_file_sha256(path);
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, sha256sum(path)) << size;
    }
}

TEST(HashFileSha256, UnreadableFilesAreErrors) {
    test::TempDir folder;
    // Errors read as the system's message followed by "(os error N)", where N is the errno: 2 for
    // a missing file, 21 for a directory.
    EXPECT_EQ(hash_file_sha256(folder.path() / "missing.wav").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(hash_file_sha256(folder.path()).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace sorvane::audio
