/*
 * Tests JsonWriter, a fluent builder whose calls return the writer so that a document is written
 * in one chain and read with str(). The cases cover commas in nested containers, keys in call
 * order, each integer, float, optional and null kind, and raw insertion of already-serialised
 * text. They also cover string escaping and the replacement of bytes that are not valid UTF-8. The
 * last case parses the output with nlohmann::json to check it is valid JSON holding the same
 * values.
 */
#include "util/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace sorvane::util {
namespace {

// zeta comes before alpha, so keys are written in the order given, not sorted.
TEST(JsonWriter, NestsContainersWithCommasInCallerKeyOrder) {
    JsonWriter json;
    json.begin_object()
        .key("zeta").value(1)
        .key("alpha").begin_array()
            .value(1).value("two").begin_object().end_object().begin_array().end_array()
            .begin_object().key("inner").null().key("flag").value(false).end_object()
        .end_array()
        .key("empty").begin_object().end_object()
        .key("middle").value(true)
        .end_object();
    // Commas appear only between siblings, never after an opening bracket or before a closing one,
    // empty containers included.
    EXPECT_EQ(json.str(),
              R"({"zeta":1,"alpha":[1,"two",{},[],{"inner":null,"flag":false}],"empty":{},"middle":true})");
}

TEST(JsonWriter, WritesEveryScalarKind) {
    JsonWriter json;
    // Both 64-bit extremes are written in full, and int8_t and uint8_t come out as the numbers -8
    // and 200, not characters.
    json.begin_array()
        .value(std::numeric_limits<std::int64_t>::min())
        .value(std::numeric_limits<std::uint64_t>::max())
        .value(std::int8_t{-8})
        .value(std::uint8_t{200})
        .value(short{-3})
        .value(7u)
        .value(0.99f)
        .value(0.99)
        .value(1.0)
        .value(std::optional<float>{0.05f})
        .value(std::optional<int>{})
        .value(std::optional<std::string>{"s"})
        .value(nullptr)
        .value(std::string("text"))
        .end_array();
    // 0.99f and 0.99 both print as 0.99, each at its own width; an empty optional becomes null and
    // a filled one its value.
    EXPECT_EQ(json.str(),
              R"([-9223372036854775808,18446744073709551615,-8,200,-3,7,0.99,0.99,1.0,0.05,null,"s",null,"text"])");
}

TEST(JsonWriter, InsertsSerialisedDocumentsVerbatimAsValues) {
    JsonWriter inner;
    inner.begin_object().key("n").value(1).end_object();

    JsonWriter json;
    // raw() writes its text unchanged as one value, yet it still gets a comma between siblings and
    // may follow a key.
    json.begin_object().key("doc").raw(inner.str()).key("list").begin_array().raw("[1,2]").raw("{}").end_array();
    json.end_object();
    EXPECT_EQ(json.str(), R"({"doc":{"n":1},"list":[[1,2],{}]})");
}

struct TextCase {
    std::string input;
    std::string json;
};

TEST(JsonWriter, EscapesWhatJsonRequiresAndNothingElse) {
    const TextCase cases[] = {
        {"plain", R"("plain")"},
        {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
        {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {std::string("nul \0 and \x01 and \x1f", 17), R"("nul \u0000 and \u0001 and \u001f")"},
        {"slash / and del \x7f", "\"slash / and del \x7f\""},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA7", "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA7\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        JsonWriter json;
        json.value(c.input);
        EXPECT_EQ(json.str(), c.json);
    }
}

// Keys go through the same escaping as values.
TEST(JsonWriter, EscapesKeys) {
    JsonWriter json;
    json.begin_object().key("a\"b\n").value(1).end_object();
    EXPECT_EQ(json.str(), R"({"a\"b\n":1})");
}

// The replacement character's bytes, expected once in place of each bad input byte.
#define REPLACEMENT "\xEF\xBF\xBD"

TEST(JsonWriter, ReplacesBytesThatAreNotUtf8) {
    // Each byte of a broken or disallowed sequence is replaced on its own: a three-byte sequence
    // cut to two bytes gives two replacements, and the byte after it is read afresh.
    const TextCase cases[] = {
        {"a\xFF" "b", "\"a" REPLACEMENT "b\""},
        {"\x80", "\"" REPLACEMENT "\""},
        // A sequence cut short, at the end and before an ASCII byte.
        {"x\xE2\x82", "\"x" REPLACEMENT REPLACEMENT "\""},
        {"\xF0\x9F\x8E" "a", "\"" REPLACEMENT REPLACEMENT REPLACEMENT "a\""},
        // Overlong encodings of '/' and of U+0000.
        {"\xC0\xAF", "\"" REPLACEMENT REPLACEMENT "\""},
        {"\xE0\x80\x80", "\"" REPLACEMENT REPLACEMENT REPLACEMENT "\""},
        // The surrogate U+D800 encoded as if it were a character.
        {"\xED\xA0\x80", "\"" REPLACEMENT REPLACEMENT REPLACEMENT "\""},
        // Beyond U+10FFFF.
        {"\xF4\x90\x80\x80", "\"" REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT "\""},
        // Valid text around the damage is kept, and escaping still applies.
        {"\xC3\xA9\xFF\"", "\"\xC3\xA9" REPLACEMENT "\\\"\""},
    };
    for (const auto& c : cases) {
        JsonWriter json;
        json.value(c.input);
        EXPECT_EQ(json.str(), c.json);
    }
}

TEST(JsonWriter, OutputParsesBackToTheSameValues) {
    const std::string invalid_path = "/music/\xFF\xFEtrack\xC0.flac";
    JsonWriter json;
    json.begin_object()
        .key("path").value(invalid_path)
        .key("control").value(std::string("\x01\x02\x1f\"\\", 5))
        .key("score").value(0.99f)
        .key("big").value(1e300)
        .key("small").value(-1.5e-7)
        .key("count").value(std::numeric_limits<std::uint64_t>::max())
        .key("list").begin_array().value(1).begin_array().value("x").end_array().null().end_array()
        .end_object();

    const auto parsed = nlohmann::json::parse(json.str());  // throws on any malformed byte
    // The path's three bad bytes come back as three replacement characters.
    EXPECT_EQ(parsed["path"], "/music/" REPLACEMENT REPLACEMENT "track" REPLACEMENT ".flac");
    // Control bytes, quote and backslash survive the round trip through their escapes.
    EXPECT_EQ(parsed["control"], std::string("\x01\x02\x1f\"\\", 5));
    // Read back as float, the value equals 0.99f, so its 32-bit digits were enough.
    EXPECT_EQ(parsed["score"].get<float>(), 0.99f);
    EXPECT_EQ(parsed["big"].get<double>(), 1e300);
    EXPECT_EQ(parsed["small"].get<double>(), -1.5e-7);
    EXPECT_EQ(parsed["count"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parsed["list"].dump(), R"([1,["x"],null])");
}

}  // namespace
}  // namespace sorvane::util
