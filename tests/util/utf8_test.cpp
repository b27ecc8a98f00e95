#include <gtest/gtest.h>

#include "util/utf8.h"

namespace sorvane::util {
namespace {

TEST(Utf8, IncompleteTailIsACutBeginningOnly) {
    struct Case {
        std::string_view text;
        std::size_t tail;
    };
    for (const auto& [text, tail] : std::initializer_list<Case>{
             {"", 0}, {"abc", 0}, {"שלום", 0}, {"ש\xD7", 1}, {"\xE2\x82", 2}, {"a\xF0\x9F\x98", 3},
             {"\xE2\x82\xAC", 0},   // whole
             {"\x82", 0},           // a continuation with no lead
             {"\xC0", 0},           // a lead that begins nothing valid
             {"\xE0\x80", 0},       // overlong however it goes on
             {"\xED\xA0", 0},       // a surrogate however it goes on
             {"\xF4\x90", 0},       // past U+10FFFF
             {"\xF0\x9F\x98\x80", 0}}) {
        EXPECT_EQ(incomplete_utf8_tail(text), tail) << testing::PrintToString(std::string(text));
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_unicode_space(" \t\n\u00a0\u2003 שלום עולם \u3000\u2029\r"), "שלום עולם");
    EXPECT_EQ(trim_unicode_space("\u200b x"), "\u200b x");  // a zero-width space is not white space
    EXPECT_EQ(trim_unicode_space(" \u0085 "), "");
    EXPECT_EQ(trim_unicode_space("x"), "x");
}

}  // namespace
}  // namespace sorvane::util
