#include "ai/embeddings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace sorvane::ai {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

fs::path test_data(const char* folder, const char* name) { return test::test_data(fs::path(folder) / name); }

// Throws on failure, so a broken fixture stops the test at once.
MiniLm load_stand_in(const char* model) {
    auto loaded = load_minilm(test_data("minilm", model), test_data("tokenizer", "tokenizer.json"));
    if (!loaded) throw std::runtime_error(loaded.error().text);
    return *std::move(loaded);
}

// Row r of the stand-in's table (scripts/fixtures/minilm_stand_in_model.py).
Embedding table_row(std::int64_t id, float scale = 1.0f, float shift = 0.0f) {
    Embedding row(embedding_width);
    // Values repeat every 97 ids. For id 5 and j 0: (5 * 31 + 0) % 13 - 6 = 155 % 13 - 6 = 6;
    // before scale and shift every value lies between -6 and 6.
    const std::int64_t r = id % 97;
    for (std::size_t j = 0; j < embedding_width; ++j)
        row[j] = static_cast<float>((r * 31 + static_cast<std::int64_t>(j) * 17) % 13 - 6) * scale + shift;
    return row;
}

// What pooling must give for these ids: the rows' mean over an all-ones mask.
Embedding pooled_rows(const std::vector<std::int64_t>& ids, float scale = 1.0f, float shift = 0.0f) {
    Embedding sums = zero_embedding();
    for (auto id : ids) {
        auto row = table_row(id, scale, shift);
        // EXPECT_EQ compares floats exactly, so this follows the pooling step by step: each row
        // weighted by a mask value of 1, then summed.
        for (std::size_t j = 0; j < embedding_width; ++j) sums[j] += row[j] * 1.0f;
    }
    for (auto& sum : sums) sum /= static_cast<float>(ids.size());
    return l2_normalize(sums);
}

std::vector<std::int64_t> ids_of(const MiniLm& model, std::string_view text) {
    auto encoded = model.tokenizer.encode(text);
    if (!encoded) throw std::runtime_error(encoded.error());
    return encoded->ids;
}

TEST(EmbedText, ReadsTheSentenceOutputOrPoolsTokenOutputsInOrderOfPreference) {
    const std::string text = "The dog barks in the yard";
    {
        auto model = load_stand_in("sentence.onnx");
        auto ids = ids_of(model, text);
        auto vector = embed_text(model.session, model.tokenizer, text);
        ASSERT_TRUE(vector) << vector.error();
        // The model's own sentence vector (position 1's row), not a pooled one.
        EXPECT_EQ(*vector, l2_normalize(table_row(ids[1])));
    }
    {
        // tokens.onnx offers both token outputs; pooling must use token_embeddings, whose rows are
        // unscaled.
        auto model = load_stand_in("tokens.onnx");
        auto vector = embed_text(model.session, model.tokenizer, text);
        ASSERT_TRUE(vector) << vector.error();
        // token_embeddings, not last_hidden_state (which is 2x + 1).
        EXPECT_EQ(*vector, pooled_rows(ids_of(model, text)));
    }
    {
        // Only last_hidden_state here, so the rows come out scaled by 2 and shifted by 1.
        auto model = load_stand_in("hidden.onnx");
        auto vector = embed_text(model.session, model.tokenizer, text);
        ASSERT_TRUE(vector) << vector.error();
        EXPECT_EQ(*vector, pooled_rows(ids_of(model, text), 2.0f, 1.0f));
    }
}

TEST(EmbedText, ALongTextIsEmbeddedFromItsFirst128Tokens) {
    auto model = load_stand_in("hidden.onnx");
    std::string text;
    // 100 copies of a Cyrillic sentence, far more than 128 tokens through this tokenizer.
    for (int i = 0; i < 100; ++i) text += "Собака лает во дворе всю ночь; ";
    auto ids = ids_of(model, text);
    ASSERT_GE(ids.size(), 128u);
    ids.resize(128);
    auto vector = embed_text(model.session, model.tokenizer, text);
    ASSERT_TRUE(vector) << vector.error();
    EXPECT_EQ(*vector, pooled_rows(ids, 2.0f, 1.0f));
    float length = 0.0f;
    for (float value : *vector) length += value * value;
    EXPECT_NEAR(length, 1.0f, 1e-5f);
}

TEST(EmbedText, AnOutputThatCannotBePooledIsAnError) {
    auto model = load_stand_in("flat.onnx");
    auto vector = embed_text(model.session, model.tokenizer, "dog");
    ASSERT_FALSE(vector);
    EXPECT_THAT(vector.error(), HasSubstr("two dimensions"));

    // A model without any of the three outputs (the sound-event stand-in has other names).
    auto other = load_minilm(test_data("yamnet", "rule.onnx"), test_data("tokenizer", "tokenizer.json"));
    ASSERT_TRUE(other) << other.error().text;
    vector = embed_text(other->session, other->tokenizer, "dog");
    ASSERT_FALSE(vector);
    EXPECT_THAT(vector.error(), HasSubstr("sentence_embedding"));
}

TEST(LoadMiniLm, AMissingOrDamagedFileIsAnErrorNamingTheFileAndTheCause) {
    test::TempDir folder;
    // A few bytes that load_minilm cannot read as a model.
    folder.write("half.onnx", "\x08\x08\x12");
    folder.write("tokenizer.json", "{\"model\": {\"type\": \"WordPiece\"}}");
    auto half = load_minilm(folder.path() / "half.onnx", test_data("tokenizer", "tokenizer.json"));
    ASSERT_FALSE(half);
    EXPECT_FALSE(half.error().text.empty());
    EXPECT_EQ(half.error().file, folder.path() / "half.onnx");
    auto foreign = load_minilm(test_data("minilm", "tokens.onnx"), folder.path() / "tokenizer.json");
    ASSERT_FALSE(foreign);
    EXPECT_THAT(foreign.error().text, HasSubstr("WordPiece"));
    EXPECT_EQ(foreign.error().file, folder.path() / "tokenizer.json");
}

TEST(L2Normalize, DividesByTheLengthUnlessItIsBelowTheFloor) {
    // The length is sqrt(9 + 16) = 5, so 3 and 4 become 0.6 and 0.8.
    EXPECT_EQ(l2_normalize({3.0f, 4.0f}), (Embedding{0.6f, 0.8f}));
    // A zero vector has no direction and stays zero rather than being divided by 0.
    EXPECT_EQ(l2_normalize({0.0f, 0.0f, 0.0f}), (Embedding{0.0f, 0.0f, 0.0f}));
    // Its length squared is below the smallest float: no division, no infinities.
    EXPECT_EQ(l2_normalize({1e-30f, -1e-30f}), (Embedding{1e-30f, -1e-30f}));
    EXPECT_TRUE(l2_normalize({}).empty());
    // embedding_width zeros, that is 384.
    EXPECT_EQ(zero_embedding(), Embedding(384, 0.0f));
}

}  // namespace
}  // namespace sorvane::ai
