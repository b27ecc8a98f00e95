#include "util/trim.h"

#include <gtest/gtest.h>

namespace sorvane::util {
namespace {

TEST(Trim, CutsOnlyTheGivenCharactersAndOnlyAtTheEnds) {
    struct Case {
        std::string_view text;
        std::string_view characters;
        std::string_view trimmed;
    };
    for (const auto& [text, characters, trimmed] : {
             Case{" \t\n\v\f\rkey = a b\r\n ", ascii_space, "key = a b"},
             Case{"", ascii_space, ""},
             Case{" \t \r\n", ascii_space, ""},
             Case{"x", ascii_space, "x"},
             Case{"\t bytes=0-1 \r", " \t", "bytes=0-1 \r"},
             Case{"\"Dog, bark\"", "\"", "Dog, bark"},
             Case{"\"\"", "\"", ""},
         }) {
        EXPECT_EQ(trim(text, characters), trimmed) << text;
    }
}

}  // namespace
}  // namespace sorvane::util
