#include <gtest/gtest.h>

#include "util/path_text.h"

namespace sorvane::util {
namespace {

TEST(PathText, AUtf8PathTravelsAsItIs) {
    for (const char* path : {"/home/dana/הקלטות/ערב שבת.wav", "/tmp/a%20b.wav", "/tmp/file:x.wav", "relative.wav",
                             "/tmp/100%.mp3"}) {
        EXPECT_EQ(path_to_text(path), path);
        EXPECT_EQ(path_from_text(path), std::filesystem::path(path));
    }
}

// A Windows-1255 name ("שיר") under a UTF-8 folder: every byte that is not plainly safe is
// escaped, the valid UTF-8 of the folder included, and the URI names the same bytes again.
TEST(PathText, AnyOtherAbsolutePathTravelsAsItsFileUriAndComesBack) {
    const std::filesystem::path path("/media/old disc/הקלטות/\xE9\xF9\xF8~_-.wav");
    const std::string text = path_to_text(path);
    EXPECT_EQ(text, "file:///media/old%20disc/%D7%94%D7%A7%D7%9C%D7%98%D7%95%D7%AA/%E9%F9%F8~_-.wav");
    EXPECT_EQ(path_from_text(text), path);
    EXPECT_EQ(path_from_text("file://localhost/x/%E9.wav"), std::filesystem::path("/x/\xE9.wav"));
    // Lower-case escapes, as other programs write them, read the same.
    EXPECT_EQ(path_from_text("file:///x/%e9.wav"), std::filesystem::path("/x/\xE9.wav"));
}

// Texts that are no file URI this program writes are taken as the path they spell.
TEST(PathText, WhatIsNoFileUriIsTakenLiterally) {
    for (const char* text : {"file://host/x.wav", "file:///x/%E.wav", "file:///x/%00.wav", "file:///x.wav?y",
                             "file:///x.wav#y", "file:relative.wav", "http:///x/%E9.wav"})
        EXPECT_EQ(path_from_text(text), std::filesystem::path(text)) << text;
}

TEST(PathText, ARelativePathThatIsNotUtf8HasItsBadBytesReplaced) {
    EXPECT_EQ(path_to_text("a\xE9.wav"), "a\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace sorvane::util
