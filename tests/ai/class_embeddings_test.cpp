#include "ai/class_embeddings.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "log/log_buffer.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace sorvane::ai {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::HasSubstr;

// Resolves a file inside a test-data folder, such as minilm/tokens.onnx.
fs::path test_data(const char* folder, const char* name) { return test::test_data(fs::path(folder) / name); }

// Binary mode writes the content byte for byte, so truncated or invalid JSON reaches the disk as
// given.
void write_file(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

// Distinct names in order: class_names(3) gives Class 0 of sounds to Class 2 of sounds, the names
// the width warnings quote.
ClassNames class_names(std::size_t count) {
    ClassNames names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(fmt::format("Class {} of sounds", i));
    return names;
}

// The log lines written since the fixture began.
class ClassEmbeddingsCache : public testing::Test {
protected:
    // A loading failure throws, which gtest reports as a failure of the test that built the
    // fixture.
    ClassEmbeddingsCache() {
        fs::create_directories(folder.path() / "models");
        auto loaded = load_minilm(test_data("minilm", "tokens.onnx"), test_data("tokenizer", "tokenizer.json"));
        if (!loaded) throw std::runtime_error(loaded.error().text);
        // The loader takes the LockedSession, whose mutex one test checks is left free; computed
        // reads its inner session directly.
        session = std::make_shared<LockedSession>(std::move(loaded->session));
        tokenizer = std::make_shared<Tokenizer>(std::move(loaded->tokenizer));
        // Counted last, so lines logged while loading the model are not taken for the test's own.
        lines_before = log::snapshot_log_lines(*test::captured_log()).size();
    }

    std::vector<std::string> new_log_lines() const {
        auto lines = log::snapshot_log_lines(*test::captured_log());
        // min keeps the start inside the snapshot if it now holds fewer lines than were counted.
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines_before, lines.size())), lines.end()};
    }

    std::expected<ClassEmbeddings, ClassEmbeddingsError> load(const ClassNames& names) {
        // The cache then lives under the temporary folder, at the path cache() gives.
        return load_class_embeddings(folder.path(), *session, *tokenizer, names);
    }

    // Reference result: each name embedded in the given order, throwing on failure, so a test can
    // demand exact equality with what the loader returns.
    ClassEmbeddings computed(const ClassNames& names) {
        ClassEmbeddings entries;
        for (const auto& name : names) {
            auto vector = embed_text(session->session, *tokenizer, name);
            if (!vector) throw std::runtime_error(vector.error());
            entries.push_back({name, *vector});
        }
        return entries;
    }

    fs::path cache() const { return folder.path() / "models" / "class_embeddings.json"; }

    test::TempDir folder;
    std::shared_ptr<LockedSession> session;
    std::shared_ptr<Tokenizer> tokenizer;
    std::size_t lines_before = 0;
};

// 250 names give progress lines at 100 and 200 only, so exactly two lines contain computed;
// Pre-computing does not match that word.
TEST_F(ClassEmbeddingsCache, AFirstStartEmbedsEveryNameInOrderAndWritesTheCache) {
    const auto names = class_names(250);
    auto loaded = load(names);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(*loaded, computed(names));
    // The file holds exactly the writer's text for the loaded result, which is what a later start
    // reads back.
    EXPECT_EQ(test::read_text(cache()), class_embeddings_json(*loaded));
    // Only the cache itself: the temporary file it was written under is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "models"), fs::directory_iterator()), 1);

    const auto lines = new_log_lines();
    const std::string target = "sorvane_lib::ai::embeddings: ";
    EXPECT_THAT(lines, Contains("[INFO] " + target + "Pre-computing embeddings for 250 YAMNet classes…"));
    EXPECT_THAT(lines, Contains("[INFO] " + target + "  100/250 class embeddings computed"));
    EXPECT_THAT(lines, Contains("[INFO] " + target + "  200/250 class embeddings computed"));
    EXPECT_THAT(lines, Contains(fmt::format("[INFO] {}Class embeddings saved to \"{}\"", target, cache().string())));
    EXPECT_EQ(std::ranges::count_if(lines, [](const auto& line) { return line.find("computed") != std::string::npos; }), 2);
}

TEST_F(ClassEmbeddingsCache, ALaterStartReadsTheCacheInsteadOfTheModel) {
    const auto names = class_names(3);
    // Vectors the model would never give, so that only reading the file can produce them.
    const ClassEmbeddings stored = {{names[0], Embedding(embedding_width, 0.5f)},
                                    {names[1], Embedding(embedding_width, -1.0f)},
                                    {names[2], Embedding(embedding_width, 0.0f)}};
    // Written before the first load, so load has to take its vectors from this file.
    write_file(cache(), class_embeddings_json(stored));
    auto loaded = load(names);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(*loaded, stored);
    EXPECT_THAT(new_log_lines(), Contains("[INFO] sorvane_lib::ai::embeddings: Loading class embeddings from cache…"));
}

// The names with vectors of `width` values each.
ClassEmbeddings width_of(const ClassNames& names, std::size_t width) {
    ClassEmbeddings entries;
    for (const auto& name : names) entries.push_back({name, Embedding(width, 0.05f)});
    return entries;
}

// Every vector has embedding_width values except the last, which has one more; the warning then
// names Class 2 of sounds and 385.
ClassEmbeddings one_wider(const ClassNames& names) {
    auto entries = width_of(names, embedding_width);
    entries.back().embedding.push_back(0.05f);
    return entries;
}

TEST_F(ClassEmbeddingsCache, ACacheThatCannotBeUsedIsComputedAndWrittenAgain) {
    const auto names = class_names(3);
    // Two entries for three names: a count that does not match the class map.
    const auto one_short = class_embeddings_json(ClassEmbeddings{{names[0], {1.0f}}, {names[1], {1.0f}}});
    // All three names, but in the order 0, 2, 1, so a different order counts as a mismatch too.
    const auto other_names = class_embeddings_json(ClassEmbeddings{{names[0], {1.0f}}, {names[2], {1.0f}}, {names[1], {1.0f}}});
    struct Case {
        const char* what;
        std::string content;
        const char* warning;
    };
    const Case cases[] = {
        {"one entry short", one_short, "Class embeddings cache mismatch — recomputing"},
        {"names not those of the class map", other_names, "Class embeddings cache mismatch — recomputing"},
        {"not JSON", "[{\"name\": \"Cl", "Class embeddings cache unreadable"},
        {"an entry of the wrong shape", "[{\"name\": 1, \"embedding\": []}]", "Class embeddings cache unreadable"},
        {"empty", "", "Class embeddings cache unreadable"},
        {"vectors one value short", class_embeddings_json(width_of(names, embedding_width - 1)),
         "Class embeddings cache unreadable (the embedding of \"Class 0 of sounds\" holds 383 values, not 384)"},
        {"one vector a value long", class_embeddings_json(one_wider(names)),
         "Class embeddings cache unreadable (the embedding of \"Class 2 of sounds\" holds 385 values, not 384)"},
        {"no values at all", class_embeddings_json(width_of(names, 0)), "Class embeddings cache unreadable"},
    };
    // Computed once: every case must end with the same vectors and the same rewritten file.
    const auto expected = computed(names);
    for (const auto& c : cases) {
        write_file(cache(), c.content);
        // Reset per case, so a warning logged for the previous case cannot satisfy this one.
        lines_before = log::snapshot_log_lines(*test::captured_log()).size();
        auto loaded = load(names);
        ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().text;
        EXPECT_EQ(*loaded, expected) << c.what;
        // Each unusable cache is replaced on disk by the fresh result.
        EXPECT_EQ(test::read_text(cache()), class_embeddings_json(expected)) << c.what;
        const auto lines = new_log_lines();
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const auto& line) {
            return line.starts_with("[WARN] sorvane_lib::ai::embeddings: ") && line.find(c.warning) != std::string::npos;
        })) << c.what;
    }

    // A cache that cannot even be opened (a folder in its place) is recomputed too; the
    // write then fails, and that is the error.
    fs::remove(cache());
    // A folder that is not empty stands where the cache file should be, so the cache cannot be
    // read as a file.
    fs::create_directories(cache() / "inside");
    auto blocked = load(names);
    ASSERT_FALSE(blocked);
    EXPECT_THAT(new_log_lines(), Contains(HasSubstr("Class embeddings cache unreadable")));
}

TEST_F(ClassEmbeddingsCache, ANameThatCannotBeEmbeddedFailsWithoutWritingTheCache) {
    // Dog embeds, then the 0xFF byte makes the second name invalid UTF-8 and the tokenizer refuses
    // it; nothing partial reaches the disk.
    auto loaded = load({"Dog", "Bark\xff"});
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().text, HasSubstr("UTF-8"));
    EXPECT_EQ(loaded.error().fault, EmbeddingFault::tokenizer);
    EXPECT_FALSE(fs::exists(cache()));
    // try_lock succeeds only if the failed load left the mutex free; it is unlocked again so the
    // fixture is torn down with it free.
    EXPECT_TRUE(session->mutex.try_lock()) << "the session's lock is released on failure";
    session->mutex.unlock();
}

TEST_F(ClassEmbeddingsCache, AnUnwritableCacheIsTheError) {
    // A file named models blocks creating the cache beneath it, while the model itself is already
    // loaded.
    fs::remove(folder.path() / "models");
    write_file(folder.path() / "models", "a file where the folder should be");
    auto loaded = load(class_names(2));
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().text.empty());
    // The error carries text but its fault stays none, unlike the tokenizer fault of a name that
    // cannot be embedded.
    EXPECT_EQ(loaded.error().fault, EmbeddingFault::none) << "a full disk is no file's fault";
}

// Floats that test the writer: negative zero, a small exponent, the largest and the smallest
// positive floats, and 16777217.0f, which as a float is 16777216 because a float holds 24
// significant bits.
TEST(ClassEmbeddingsJson, WritesCompactShortestFloatsThatReadBackExactly) {
    const ClassEmbeddings entries = {
        {"Dog", {0.1f, 1.0f, -0.0f, 0.99f, 1e-7f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                 16777217.0f, 0.3f}},
        {"Speech \"quoted\"", {}},
    };
    const auto text = class_embeddings_json(entries);
    // Shortest text that reads back: 0.1 rather than a long decimal, 1.0 with its fraction kept,
    // -0.0 with its sign, 1e-7 in exponent form.
    EXPECT_TRUE(text.starts_with("[{\"name\":\"Dog\",\"embedding\":[0.1,1.0,-0.0,0.99,1e-7,")) << text;
    // The first space or newline is the one inside the second name, so no line break or
    // indentation comes before it.
    EXPECT_EQ(text.find_first_of(" \n"), text.find(' '));  // blanks only inside names
    EXPECT_THAT(text, HasSubstr("{\"name\":\"Speech \\\"quoted\\\"\",\"embedding\":[]}]"));
    auto parsed = parse_class_embeddings(text);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 2u);
    // Bit for bit, through the text.
    for (std::size_t i = 0; i < entries[0].embedding.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>((*parsed)[0].embedding[i]), std::bit_cast<std::uint32_t>(entries[0].embedding[i]))
            << i;
    EXPECT_EQ((*parsed)[1], entries[1]);
}

// The reader skips unknown members, takes members in any order, accepts [name, vector] pairs and
// reads integers as floats.
TEST(ClassEmbeddingsJson, ReadsBlanksOtherMembersPairsAndNumbersStraightToFloats) {
    auto parsed = parse_class_embeddings(R"( [
        {"extra": {"nested": [1, 2]}, "embedding": [1, -2, 0.5], "name": "Dog"},
        ["Cat", [3, 0.1]],
        {"name": "Hair", "embedding": [1.00000005960464477539062500001]}
    ] )");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 3u);
    EXPECT_EQ((*parsed)[0], (ClassEmbeddingEntry{"Dog", {1.0f, -2.0f, 0.5f}}));
    EXPECT_EQ((*parsed)[1], (ClassEmbeddingEntry{"Cat", {3.0f, 0.1f}}));
    // Just above the midpoint between 1 and the next float: read straight to a float it
    // rounds up, where a detour through a double would land on the midpoint and round to 1.
    EXPECT_EQ((*parsed)[2].embedding, Embedding{std::nextafter(1.0f, 2.0f)});

    // Refused: an object at the top, a pair missing its vector, a pair with a third element, and a
    // number written as a string.
    for (const char* broken : {"{}", "[[\"Dog\"]]", "[[\"Dog\", [1], 2]]", "[{\"name\": \"Dog\", \"embedding\": [\"1\"]}]"})
        EXPECT_FALSE(parse_class_embeddings(broken)) << broken;
}

TEST(ClassEmbeddingsJson, AHostileCacheIsRefusedWithAShortError) {
    // Nesting: the tree is copied and printed recursively, so depth is refused before it is built.
    for (std::size_t depth : {33u, 100'000u}) {
        // 33 is one level past the limit; 100000 gets the same short error, refused before any
        // tree that deep exists.
        auto nested = parse_class_embeddings(std::string(depth, '[') + std::string(depth, ']'));
        ASSERT_FALSE(nested) << depth;
        EXPECT_EQ(nested.error(), "the cache nests deeper than 32 levels");
    }
    // The reader quotes what it stopped at, here a name of a megabyte.
    auto long_token = parse_class_embeddings("[{\"name\": \"" + std::string(1'000'000, 'x'));
    ASSERT_FALSE(long_token);
    EXPECT_LT(long_token.error().size(), 300u);
    // A well-formed cache nests three levels, other members a few more.
    EXPECT_TRUE(parse_class_embeddings(R"([{"name": "Dog", "embedding": [1], "extra": [[[[1]]]]}])"));
}

}  // namespace
}  // namespace sorvane::ai
