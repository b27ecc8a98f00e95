/*
 * Tests percent_decode, which turns each %XX escape into its byte in either letter case and
 * returns nullopt for a malformed escape or an escaped NUL.
 */
#include <gtest/gtest.h>

#include "util/percent_decode.h"

namespace sorvane::util {
namespace {

TEST(PercentDecode, EveryEscapeIsDecodedInEitherCase) {
    EXPECT_EQ(percent_decode("/a%20b/%D7%A9%e9%2F%25.wav"), "/a b/\xD7\xA9\xE9/%.wav");
    EXPECT_EQ(percent_decode(""), "");
    EXPECT_EQ(percent_decode("%41"), "A");
}

// "/x%%41" fails because the first '%' is followed by "%4", which is not two hex digits.
TEST(PercentDecode, ABadEscapeOrAnEscapedNulNamesNothing) {
    for (const char* text : {"%", "/x%4", "/x%zz", "/x%4g", "%g4", "/x%00.wav", "/x%%41"})
        EXPECT_EQ(percent_decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace sorvane::util
