/*
 * Tests the tokenizer that reads a tokenizer.json file, along with its parts: the Unigram model,
 * the precompiled character map and the Oniguruma regex wrapper. Most tests share one Tokenizer,
 * loaded from the trained file written by the test build. Its encodings are compared line by line
 * with the reference library's output. Refusal tests copy the trained JSON, change one member
 * through a function taken from the refusals table, and expect parse to fail with an error naming
 * that change. The character-map tests build a darts trie by hand to check lookups and reads on
 * damaged data.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai/onig_regex.h"
#include "ai/precompiled_charsmap.h"
#include "ai/tokenizer.h"
#include "ai/unigram_model.h"
#include "support/test_data.h"

namespace sorvane::ai {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;

// Written by the test build: the trained tokenizer, the test lines (one JSON string each) and
// the reference library's {"ids", "mask"} for each line.
fs::path tokenizer_data(const char* name) { return test::test_data(fs::path("tokenizer") / name); }

// Blank lines are skipped. A file that fails to open gives an empty vector, which the count checks
// in the callers then catch.
std::vector<json> json_lines(const fs::path& path) {
    std::ifstream file(path);
    std::vector<json> lines;
    for (std::string line; std::getline(file, line);)
        if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
}

json trained_document() {
    std::ifstream file(tokenizer_data("tokenizer.json"));
    return json::parse(file);
}

// Built once, on first use, and shared by every test that calls it; a failed load throws, and the
// exception fails the test that asked.
const Tokenizer& trained_tokenizer() {
    static const Tokenizer tokenizer = [] {
        auto loaded = Tokenizer::load(tokenizer_data("tokenizer.json"));
        if (!loaded) throw std::runtime_error(loaded.error());
        return *std::move(loaded);
    }();
    return tokenizer;
}

// Throws on an encode error so that tests can compare ids directly; tests that expect failure call
// encode themselves.
std::vector<std::int64_t> ids_of(const Tokenizer& tokenizer, std::string_view text) {
    auto encoded = tokenizer.encode(text);
    if (!encoded) throw std::runtime_error(encoded.error());
    return encoded->ids;
}

TEST(Tokenizer, MatchesTheReferenceLibraryOnEveryTestLine) {
    const auto texts = json_lines(tokenizer_data("lines.jsonl"));
    const auto expected = json_lines(tokenizer_data("reference.jsonl"));
    ASSERT_EQ(texts.size(), expected.size());
    ASSERT_GT(texts.size(), 3000u);

    // Every mismatch is counted, but only the first 10 are printed in full, so the log stays short
    // when many lines differ.
    std::size_t mismatches = 0;
    std::size_t cut_lines = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto text = texts[i].get<std::string>();
        auto encoded = trained_tokenizer().encode(text);
        ASSERT_TRUE(encoded) << encoded.error();
        const auto want_ids = expected[i]["ids"].get<std::vector<std::int64_t>>();
        const auto want_mask = expected[i]["mask"].get<std::vector<std::int64_t>>();
        if (encoded->ids != want_ids || encoded->attention_mask != want_mask) {
            if (++mismatches <= 10)
                ADD_FAILURE() << "line " << i << " " << texts[i].dump() << "\n  ours:      " << json(encoded->ids).dump()
                              << "\n  reference: " << json(want_ids).dump();
        }
        // A reference of exactly 128 ids marks a line that was cut.
        cut_lines += want_ids.size() == 128 ? 1 : 0;
    }
    EXPECT_EQ(mismatches, 0u) << "of " << texts.size() << " lines";
    // The lines reach the file's 128-token cut, so the comparison covers it.
    EXPECT_GT(cut_lines, 10u);
}

TEST(Tokenizer, WrapsEveryTextInTheTemplateAndCutsAt128Tokens) {
    const auto& tokenizer = trained_tokenizer();
    // Empty text still gets the template's two tokens, ids 0 and 2.
    EXPECT_THAT(ids_of(tokenizer, ""), ElementsAre(0, 2));
    std::string words;
    // 300 repeats, far more than 128 tokens; the cut must still end on the closing template token
    // 2, so the room for the template is kept rather than cut off.
    for (int i = 0; i < 300; ++i) words += "The dog barks ";
    auto cut = ids_of(tokenizer, words);
    ASSERT_EQ(cut.size(), 128u);
    EXPECT_EQ(cut.front(), 0);
    EXPECT_EQ(cut.back(), 2);
}

TEST(Tokenizer, RefusesTextThatIsNotUtf8) {
    auto encoded = trained_tokenizer().encode("caf\xe9");
    ASSERT_FALSE(encoded);
    EXPECT_THAT(encoded.error(), HasSubstr("UTF-8"));
}

// Each change to the trained file and the words its error must contain.
struct Refusal {
    // Describes the change; printed when the test fails.
    const char* what;
    // Edits the trained document in place before it is dumped and parsed.
    void (*change)(json&);
    // A substring that the error must contain.
    const char* named;
};

// Each entry changes a single member, so an error can be traced to that one member. The later
// entries hold values that are in range for JSON but not for the tokenizer: non-integer or
// negative ids, ids beyond 32 bits, and a replacement that is not exactly one character.
const Refusal refusals[] = {
    {"another model", [](json& d) { d["model"]["type"] = "BPE"; }, "model \"BPE\""},
    {"byte fall-back", [](json& d) { d["model"]["byte_fallback"] = true; }, "byte_fallback"},
    {"no unknown id", [](json& d) { d["model"]["unk_id"] = nullptr; }, "unk_id"},
    {"unknown id outside", [](json& d) { d["model"]["unk_id"] = 1 << 30; }, "unk_id"},
    {"another normalizer", [](json& d) { d["normalizer"]["normalizers"][1] = {{"type", "NFKC"}}; }, "normalizer \"NFKC\""},
    {"a bad expression", [](json& d) { d["normalizer"]["normalizers"][1]["pattern"]["Regex"] = "( {2,}"; }, "Replace pattern"},
    {"a damaged character map", [](json& d) { d["normalizer"]["normalizers"][0]["precompiled_charsmap"] = "AAAA"; },
     "precompiled_charsmap"},
    {"a character map that is not base64", [](json& d) { d["normalizer"]["normalizers"][0]["precompiled_charsmap"] = "!!"; },
     "base64"},
    {"another pre-tokenizer", [](json& d) { d["pre_tokenizer"] = {{"type", "ByteLevel"}}; }, "pre_tokenizer \"ByteLevel\""},
    {"a prefix on the first word only", [](json& d) { d["pre_tokenizer"]["prepend_scheme"] = "first"; },
     "prepend_scheme \"first\""},
    {"another post-processor", [](json& d) { d["post_processor"] = {{"type", "RobertaProcessing"}}; },
     "post_processor \"RobertaProcessing\""},
    {"an undefined template token", [](json& d) { d["post_processor"]["special_tokens"].erase("</s>"); }, "</s>"},
    {"another decoder", [](json& d) { d["decoder"] = {{"type", "WordPiece"}}; }, "decoder \"WordPiece\""},
    {"a second-sequence truncation", [](json& d) { d["truncation"]["strategy"] = "OnlySecond"; }, "truncation strategy"},
    {"a cut shorter than the template", [](json& d) { d["truncation"]["max_length"] = 1; }, "max_length"},
    {"a single-word token", [](json& d) { d["added_tokens"][4]["single_word"] = true; }, "single_word"},
    {"an unknown member", [](json& d) { d["extra"] = 1; }, "member \"extra\""},
    {"a wrong type", [](json& d) { d["model"]["vocab"][5] = "piece"; }, "not valid"},
    // Files that the reference library refuses and that once got through to the encoder.
    {"an empty replacement", [](json& d) { d["pre_tokenizer"]["replacement"] = ""; }, "one character"},
    {"a two-character replacement", [](json& d) { d["pre_tokenizer"]["replacement"] = "\u2581\u2581"; },
     "one character"},
    {"a replacement cut inside a character", [](json& d) { d["pre_tokenizer"]["replacement"] = "ab"; }, "one character"},
    {"a real unknown id", [](json& d) { d["model"]["unk_id"] = 3.5; }, "unk_id"},
    {"a negative unknown id", [](json& d) { d["model"]["unk_id"] = -1; }, "unk_id"},
    {"a negative cut", [](json& d) { d["truncation"]["max_length"] = -1; }, "max_length"},
    {"a real cut", [](json& d) { d["truncation"]["max_length"] = 12.5; }, "max_length"},
    {"a negative added-token id", [](json& d) { d["added_tokens"][0]["id"] = -5; }, "added token's id"},
    {"an added-token id beyond 32 bits", [](json& d) { d["added_tokens"][0]["id"] = 1LL << 33; }, "added token's id"},
    {"a template id of -1", [](json& d) { d["post_processor"]["special_tokens"]["</s>"]["ids"] = {-1}; },
     "template token's id"},
    {"a negative pad id", [](json& d) { d["padding"] = {{"strategy", "BatchLongest"}, {"pad_id", -1}}; }, "pad_id"},
    {"a padding of a billion tokens", [](json& d) { d["padding"] = {{"strategy", {{"Fixed", 1'000'000'000}}}}; },
     "padding length"},
};

// A file whose normalizer type is `depth` nested arrays.
std::string nested_type_document(std::size_t depth) {
    json document = trained_document();
    // The deep nesting is spliced into the dumped text, so it exists only in the string that parse
    // receives and is never built as a json value here.
    document["normalizer"] = {{"type", "PLACEHOLDER"}};
    std::string text = document.dump();
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    // 13 is the length of "\"PLACEHOLDER\"": 11 letters and two quotes.
    text.replace(text.find("\"PLACEHOLDER\""), 13, nested);
    return text;
}

TEST(Tokenizer, RefusesEveryComponentItDoesNotImplementByName) {
    const json trained = trained_document();
    for (const auto& refusal : refusals) {
        json document = trained;
        refusal.change(document);
        auto loaded = Tokenizer::parse(document.dump());
        ASSERT_FALSE(loaded) << refusal.what;
        EXPECT_THAT(loaded.error(), HasSubstr(refusal.named)) << refusal.what;
    }
    // A missing file must fail with its name in the error, and a truncated JSON text must fail to
    // parse.
    auto missing = Tokenizer::load(tokenizer_data("no-such-tokenizer.json"));
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), HasSubstr("no-such-tokenizer.json"));
    EXPECT_FALSE(Tokenizer::parse("{\"model\": "));
}

TEST(Tokenizer, RefusesDeepNestingWithAShortErrorInsteadOfRecursing) {
    // 65 is one level beyond the 64-level bound; the larger depths check that the refusal is
    // reached without recursing that deep.
    for (std::size_t depth : {65u, 20'000u, 50'000u}) {
        auto loaded = Tokenizer::parse(nested_type_document(depth));
        ASSERT_FALSE(loaded) << depth;
        EXPECT_THAT(loaded.error(), HasSubstr("nests deeper than 64 levels"));
    }
    // Within the bound, a refused value is quoted shortly, not printed whole.
    auto loaded = Tokenizer::parse(nested_type_document(60));
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error(), HasSubstr("unsupported normalizer"));
    EXPECT_LT(loaded.error().size(), 120u);
}

TEST(UnigramModel, AWordCutInsideACharacterBecomesOneUnknownId) {
    auto model = UnigramModel::create({{"<unk>", 0.0}, {"\xD7\xA9", -1.0}, {"a", -2.0}}, 0);
    ASSERT_TRUE(model) << model.error();
    // "ש" is D7 A9: its lead byte alone announces two bytes that are not there.
    EXPECT_THAT(model->tokenize("\xD7"), ElementsAre(0));
    // "a" is piece 2, and the lone lead byte after it becomes the unknown id 0.
    EXPECT_THAT(model->tokenize("a\xD7"), ElementsAre(2, 0));
    EXPECT_THAT(model->tokenize("\xD7\xA9"), ElementsAre(1));
}

TEST(UnigramModel, APieceLongerThanTheBoundIsRefusedSinceEverySplitWouldTryItsLength) {
    const std::string longest(max_unigram_piece_bytes, 'a');
    EXPECT_TRUE(UnigramModel::create({{"<unk>", 0.0}, {longest, -1.0}}, 0));
    // The 129-byte piece is the third entry, index 2, and it is refused even though the pieces
    // before it are valid.
    const auto refused = UnigramModel::create({{"<unk>", 0.0}, {"b", -1.0}, {longest + "a", -2.0}}, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unigram piece 2 is 129 bytes long, more than 128");
}

TEST(Tokenizer, EveryFileTheFuzzTargetBrokeTheReaderWithIsRefusedShortlyOrEncodesSafely) {
    std::size_t files = 0;
    // SORVANE_TOKENIZER_FUZZ_FINDINGS is a folder path provided by the build; every file in it is
    // tried.
    for (const auto& entry : fs::directory_iterator(SORVANE_TOKENIZER_FUZZ_FINDINGS)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        auto loaded = Tokenizer::load(entry.path());
        if (!loaded) {
            // A refusal is acceptable only if its error stays under 400 characters.
            EXPECT_LT(loaded.error().size(), 400u);
            continue;
        }
        // Encoding may fail for a loaded file, but a successful encoding must have a mask of the
        // same length as its ids and no negative id.
        for (std::string_view text : {"", "שלום עולם", "hello  world ", "\u2581\u2581x"}) {
            auto encoded = loaded->encode(text);
            if (!encoded) continue;
            EXPECT_EQ(encoded->ids.size(), encoded->attention_mask.size());
            for (const auto id : encoded->ids) EXPECT_GE(id, 0);
        }
    }
    // Fails if the folder is empty, so that the loop above cannot pass on nothing.
    EXPECT_GT(files, 0u);
}

TEST(Tokenizer, RefusesAByteOrderMark) {
    // The bytes are placed before an otherwise valid document, so the refusal can only come from
    // them.
    auto loaded = Tokenizer::parse("\xEF\xBB\xBF" + trained_document().dump());
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error(), HasSubstr("byte-order mark"));
}

TEST(Tokenizer, PadsToAFixedLengthWithMaskedPadIds) {
    json document = trained_document();
    document["padding"] = {{"strategy", {{"Fixed", 6}}}, {"direction", "Right"}, {"pad_to_multiple_of", nullptr},
                           {"pad_id", 1}, {"pad_type_id", 0}, {"pad_token", "<pad>"}};
    auto right = Tokenizer::parse(document.dump());
    ASSERT_TRUE(right) << right.error();
    auto encoded = right->encode("");
    ASSERT_TRUE(encoded);
    // Two real ids, 0 and 2, padded on the right to the fixed 6 with pad id 1; the mask is 0 on
    // the 4 pads.
    EXPECT_THAT(encoded->ids, ElementsAre(0, 2, 1, 1, 1, 1));
    EXPECT_THAT(encoded->attention_mask, ElementsAre(1, 1, 0, 0, 0, 0));

    // BatchLongest with a single text keeps length 2, and pad_to_multiple_of 4 raises it to 4;
    // Left puts the 2 pads first.
    document["padding"]["strategy"] = "BatchLongest";
    document["padding"]["direction"] = "Left";
    document["padding"]["pad_to_multiple_of"] = 4;
    auto left = Tokenizer::parse(document.dump());
    ASSERT_TRUE(left) << left.error();
    encoded = left->encode("");
    ASSERT_TRUE(encoded);
    EXPECT_THAT(encoded->ids, ElementsAre(1, 1, 0, 2));
    EXPECT_THAT(encoded->attention_mask, ElementsAre(0, 0, 1, 1));
}

// A character map of one entry, "a" -> "bc", built by hand in darts' layout: unit 0 is the
// root (offset 1), unit 1^'a' = 96 holds the label 'a' with a leaf whose value unit sits at
// 96 ^ offset.
std::string one_entry_charsmap() {
    // 256 units are zero except the three set below, so every other label lookup lands on an empty
    // unit.
    std::vector<std::uint32_t> units(256, 0);
    units[0] = 1u << 10;                    // root: offset 1
    // 1 ^ 97 = 96: the child's index is the parent's offset XOR the label byte.
    const std::uint32_t a_node = 1 ^ 'a';   // 96
    // The offset sits above bit 10, the has-leaf flag is bit 8, and the label is the low byte.
    units[a_node] = (2u << 10) | (1u << 8) | 'a';  // offset 2, has a leaf, label 'a'
    // Unit 96 ^ 2 = 98 holds the leaf; its value 0 is the byte position of "bc" in the string
    // area.
    units[a_node ^ 2] = 0;                  // the leaf: replacement at byte 0
    std::string blob;
    auto put = [&](std::uint32_t value) {
        // Writes the value little-endian, the lowest byte first.
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // The header is the trie's size in bytes: 256 units × 4 = 1024.
    put(static_cast<std::uint32_t>(units.size() * 4));
    for (auto unit : units) put(unit);
    // The length 3 keeps the terminating NUL that ends the replacement string; the single-argument
    // string constructor would stop before it.
    blob += std::string("bc\0", 3);
    return blob;
}

TEST(PrecompiledCharsmap, ReplacesShortClustersWholeAndLongOnesByCodePoint) {
    auto charsmap = PrecompiledCharsmap::parse(one_entry_charsmap());
    ASSERT_TRUE(charsmap) << charsmap.error();
    EXPECT_EQ(charsmap->transform("a"), "bc");
    // An unmapped character has no replacement at all, which is different from an empty one.
    EXPECT_EQ(charsmap->transform("x"), std::nullopt);
    // "a" with two combining marks is one cluster of 5 bytes: replaced whole, marks dropped.
    EXPECT_EQ(charsmap->normalize("xa\u0301\u0302y"), "xbcy");
    // With three marks it is 7 bytes: each code point on its own, the marks kept.
    EXPECT_EQ(charsmap->normalize("a\u0301\u0302\u0303"), "bc\u0301\u0302\u0303");
}

TEST(PrecompiledCharsmap, ADamagedTrieNeverReadsOutsideItself) {
    std::string blob = one_entry_charsmap();
    // Every unit made to point far away and to a replacement beyond the strings.
    for (std::size_t at = 4; at + 4 <= blob.size() - 3; at += 4) blob.replace(at, 4, "\xff\xff\xff\x7f", 4);
    auto charsmap = PrecompiledCharsmap::parse(blob);
    ASSERT_TRUE(charsmap);
    // Every lookup then leads out of range, and normalize must leave the text unchanged rather
    // than read past the data.
    EXPECT_EQ(charsmap->normalize("abc \u05e9\u05c1 😀"), "abc \u05e9\u05c1 😀");

    // The header claims 8 bytes of trie, but only 1 byte follows.
    EXPECT_FALSE(PrecompiledCharsmap::parse(std::string("\x08\x00\x00\x00\x00", 5)));  // trie longer than the data
    // A zero-length trie leaves the byte 0xFF as the strings, and that byte is never valid UTF-8.
    EXPECT_FALSE(PrecompiledCharsmap::parse(std::string("\x00\x00\x00\x00\xff", 5)));  // strings not UTF-8
}

TEST(OnigRegex, ReplacesEveryMatchAndEndsOnEmptyMatches) {
    auto spaces = OnigRegex::compile(" {2,}");
    ASSERT_TRUE(spaces);
    // Each run of two or more spaces becomes one, and the single spaces are left alone.
    EXPECT_EQ(spaces->replace_all("a  b     c d ", " "), "a b c d ");
    auto empty = OnigRegex::compile("x*");
    ASSERT_TRUE(empty);
    // An empty match is kept except right after a match, as the reference iterates them.
    EXPECT_EQ(empty->replace_all("axxb", "-"), "-a-b-");
    auto literal = OnigRegex::compile(OnigRegex::escape("a.b*"));
    ASSERT_TRUE(literal);
    // After escaping, the dot and star are literal, so "axb" no longer matches.
    EXPECT_EQ(literal->replace_all("a.b* axb", "!"), "! axb");
    auto bad = OnigRegex::compile("(");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace sorvane::ai
