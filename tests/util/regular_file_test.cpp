/*
 * Tests open_regular_file, which gives an open FILE handle for a regular file or a symlink to one,
 * and error text otherwise. The refusals include a FIFO with no writer; an open that waited on it
 * would hang the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "support/temp_dir.h"
#include "util/regular_file.h"

namespace sorvane::util {
namespace {

TEST(RegularFile, OpensARegularFileOrALinkToOne) {
    test::TempDir folder;
    folder.write("take.wav", "RIFF");
    std::filesystem::create_symlink(folder.path() / "take.wav", folder.path() / "link.wav");
    for (const char* name : {"take.wav", "link.wav"}) {
        auto file = open_regular_file(folder.path() / name);
        ASSERT_TRUE(file) << file.error();
        char bytes[8] = {};
        // file->get() gives the FILE*; reading the same 4 bytes through both names shows the link
        // led to the file's content.
        EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file->get()), 4u) << name;
        EXPECT_EQ(std::string(bytes), "RIFF");
    }
}

// None of these may hold the caller: a FIFO without a writer would block the open for ever.
TEST(RegularFile, RefusesWhatIsNotARegularFileWithoutWaitingOnIt) {
    test::TempDir folder;
    ASSERT_EQ(::mkfifo((folder.path() / "pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder.path() / "pipe.wav", folder.path() / "to pipe.wav");
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // For a file that is not regular, the error names only the final component; system errors read
    // as text followed by "os error N". The last case is a name that is not UTF-8, reported as
    // simply missing.
    const Case cases[] = {
        {folder.path() / "pipe.wav", "Not a regular file: pipe.wav"},
        {folder.path() / "to pipe.wav", "Not a regular file: to pipe.wav"},
        {"/dev/null", "Not a regular file: null"},
        {folder.path(), "Is a directory (os error 21)"},
        {folder.path() / "missing.wav", "No such file or directory (os error 2)"},
        {std::filesystem::path(std::string("a\0b", 3)), "file name contained an unexpected NUL byte"},
        {folder.path() / "\xE9\xF9\xF8", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto file = open_regular_file(c.path);
        ASSERT_FALSE(file) << c.path;
        EXPECT_EQ(file.error(), c.error);
    }
}

}  // namespace
}  // namespace sorvane::util
