#include "commands/free_text_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/fts_query.h"
#include "db/init_db.h"
#include "commands/search_library.h"
#include "support/error_of.h"

namespace sorvane::commands {
namespace {

using test::error_of;

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST(BoundQuery, QuotesEveryWordOnceWithinTheBounds) {
    std::string seventeen_words, sixteen_expression, sixteen_text;
    for (int i = 0; i < 17; ++i) {
        const std::string word = "w" + std::to_string(i);
        seventeen_words += word + " ";
        if (i == 16) break;
        sixteen_expression += (i ? " \"" : "\"") + word + "\"";
        sixteen_text += (i ? " " : "") + word;
    }
    const std::string long_word = repeated("א", 300);
    const std::string ninety = repeated("b", 90);
    struct Case {
        std::string query;
        std::string expression;
        bool shortened;
        std::string text;  // empty: the query as received
    };
    const std::vector<Case> cases = {
        {"he said \"stop\" now", R"("he" "said" "stop" "now")", false, ""},
        {"  שלום\t\tעולם\n", R"("שלום" "עולם")", false, ""},
        // No-break space, ideographic space and line separator split words too.
        {"a\u00A0b\u3000c\u2028d", R"("a" "b" "c" "d")", false, ""},
        // Operators typed by the user stay inside a string, where they are plain text.
        {"cat OR dog* NEAR(x)", R"x("cat" "OR" "dog*" "NEAR(x)")x", false, ""},
        {"\"\"\"", R"("")", false, ""},
        // Hebrew points are not part of a word, as in the index.
        {"שָׁלוֹם", R"("שלום")", false, ""},
        // A repeated word is searched once, whatever its case and its invisible marks; a word
        // of invisible marks alone is no word.
        {"dog Dog \"dog\" \u200Fdog\u200B \uFEFF", R"("dog")", false, ""},
        {repeated("dog ", 25'000), R"("dog")", false, "dog"},
        {seventeen_words, sixteen_expression, true, sixteen_text},
        {long_word + " next", "\"" + repeated("א", 200) + "\"", true, repeated("א", 200)},
        {ninety + " " + ninety + "c " + ninety + "d", "\"" + ninety + "\" \"" + ninety + "c\"", true,
         ninety + " " + ninety + "c"},
    };
    for (const auto& [query, expression, shortened, text] : cases) {
        const BoundedQuery bounded = bound_query(query);
        EXPECT_EQ(fts_expression(bounded.words), expression) << query.substr(0, 40);
        EXPECT_EQ(bounded.shortened, shortened) << query.substr(0, 40);
        EXPECT_EQ(bounded.text, text.empty() ? query : text) << query.substr(0, 40);
    }
    EXPECT_TRUE(bound_query("").words.empty());
}

TEST(BoundQuery, BlankIsWhiteSpaceAndInvisibleMarks) {
    EXPECT_TRUE(is_blank(" \t\u00A0\u3000\n"));
    // Right-to-left mark, zero-width space, byte order mark, left-to-right isolate.
    EXPECT_TRUE(is_blank("\u200F\u200B \uFEFF\u2066"));
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_FALSE(is_blank("\u200Fש"));
}

TEST(BoundQuery, AHitNamesALongQueryByItsBeginning) {
    EXPECT_EQ(hit_label("dog"), "dog");
    const std::string sixty_four = repeated("ש", 64);
    EXPECT_EQ(hit_label(sixty_four), sixty_four);
    EXPECT_EQ(hit_label(sixty_four + "x"), repeated("ש", 63) + "…");
}

// A stand-in for the sentence-embedding model: each class and the query are given their
// vectors directly, so the test decides every score.
struct FakeEmbeddings {
    bool ready = true;
    std::vector<float> query_vector;
    std::vector<ClassEmbeddingEntry> classes;
    std::vector<std::string> embedded;  // the queries it was asked for

    WithQueryEmbedding access() {
        return [this](std::string_view query, const ClassStep& step) {
            embedded.emplace_back(query);
            if (ready) step(query_vector, classes);
        };
    }
};

// A class whose score against the query (1, 0) is `score`.
ClassEmbeddingEntry scored(std::string name, float score) {
    return {std::move(name), {score, std::sqrt(std::max(0.0f, 1.0f - score * score))}};
}

TEST(ClassRanking, TopFiveAtOrAboveTheThresholdInStableOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> query = {1.0f, 0.0f};
    const std::vector<ClassEmbeddingEntry> classes = {
        scored("low", 0.3f), {"not a number", {nan, 0.0f}}, scored("tie first", 0.8f), scored("best", 0.9f),
        scored("tie second", 0.8f), scored("fifth", 0.55f), scored("fourth", 0.6f), scored("sixth", 0.52f),
    };
    auto ranked = rank_classes(query, classes);
    std::vector<std::string> order;
    for (const auto& entry : ranked) order.push_back(classes[entry.index].name);
    EXPECT_EQ(order, (std::vector<std::string>{"best", "tie first", "tie second", "fourth", "fifth", "sixth", "low",
                                               "not a number"}));
    std::vector<std::string> matched;
    for (const auto& match : select_matched_classes(ranked, classes)) matched.push_back(match.name);
    // The sixth scores above 0.5 but is not among the five best.
    EXPECT_EQ(matched, (std::vector<std::string>{"best", "tie first", "tie second", "fourth", "fifth"}));

    // A NaN is never matched, even with fewer than five classes; 0.49 is below the threshold.
    const std::vector<ClassEmbeddingEntry> few = {{"nan", {nan, nan}}, scored("almost", 0.49f), scored("half", 0.5f)};
    auto few_ranked = rank_classes(query, few);
    auto few_matched = select_matched_classes(few_ranked, few);
    ASSERT_EQ(few_matched.size(), 1u);
    EXPECT_EQ(few_matched[0].name, "half");

    // Vectors of different lengths are compared over the shorter.
    EXPECT_FLOAT_EQ(rank_classes(std::vector<float>{0.5f, 0.5f, 9.0f}, std::vector<ClassEmbeddingEntry>{{"c", {1.0f, 1.0f}}})[0].score, 1.0f);
}

class FreeTextSearch : public test::SearchLibrary {
protected:
    void SetUp() override {
        SearchLibrary::SetUp();
        file = add_file("kitchen.wav");
        other = add_file("garden.wav");
        add_segment(file, 0, 12.0, "The dog would not stop barking");
        add_segment(file, 1, 3.0, "הכלב נבח כל הלילה");
        add_segment(file, 2, 20.0, "Stop it now, he said");
        add_segment(other, 0, 1.0, "the dog slept");
        add_event(file, 4.0, "Bark", 0.6);
        add_event(file, 2.0, "Bark", 0.9);
        add_event(file, 1.0, "Dog", 0.6);
        add_event(other, 0.0, "Bark", 0.95);
        add_event(file, 7.0, "Speech", 0.99);
        embeddings.query_vector = {1.0f, 0.0f};
        embeddings.classes = {scored("Speech", 0.1f), scored("Dog", 0.7f), scored("Bark", 0.7f)};
    }

    FreeTextSearchResponse search(std::string_view query, std::vector<std::int64_t> ids) {
        return search_with_limit(query, std::move(ids), max_search_hits);
    }

    FreeTextSearchResponse search_with_limit(std::string_view query, std::vector<std::int64_t> ids, std::size_t limit) {
        auto response = free_text_search(query, ids, embeddings.access(), *pool, limit);
        EXPECT_TRUE(response) << response.error();
        return response.value_or(FreeTextSearchResponse{});
    }

    std::int64_t file = 0;
    std::int64_t other = 0;
    FakeEmbeddings embeddings;
};

// (category, start) of each hit, in order.
std::vector<std::tuple<std::string, double>> hits_of(const FreeTextSearchResponse& response) {
    std::vector<std::tuple<std::string, double>> hits;
    for (const auto& hit : response.results) hits.emplace_back(hit.category, hit.start_sec);
    return hits;
}

TEST_F(FreeTextSearch, ClassHitsComeFirstThenTranscriptHits) {
    auto response = search(" dog ", {file});
    // Equal scores: Dog comes before Bark, as in the class list.
    EXPECT_EQ(response.matched_classes, (std::vector<std::string>{"Dog", "Bark"}));
    ASSERT_EQ(hits_of(response), (std::vector<std::tuple<std::string, double>>{
                                     {"Bark", 2.0}, {"Dog", 1.0}, {"Bark", 4.0},  // highest confidence first
                                     {"The dog would not stop barking", 12.0}}));
    EXPECT_TRUE(response.files_cut.empty());
    EXPECT_FALSE(response.shortened_query);
    const auto& event = response.results.front();
    EXPECT_EQ(event.file_name, "kitchen.wav");
    EXPECT_EQ(event.confidence, 0.9);
    EXPECT_EQ(event.result_type, "approximate");
    EXPECT_EQ(event.command_id, "free_text");
    const auto& segment = response.results.back();
    EXPECT_EQ(segment.confidence, 1.0);
    EXPECT_EQ(segment.result_type, "exact");
    EXPECT_EQ(segment.command_id, "transcription");
    EXPECT_DOUBLE_EQ(segment.end_sec, 16.0);
    // The query exactly as typed, blanks included.
    for (const auto& hit : response.results) EXPECT_EQ(hit.command_name, " dog ");
    EXPECT_EQ(embeddings.embedded, (std::vector<std::string>{" dog "}));
}

// The transcripts and each class are read side by side, each on a connection of its own for
// one statement at a time: a pool that lends a single connection gives the same answer, where
// a step that held its connection while another waited for one would time out.
TEST_F(FreeTextSearch, APoolOfOneConnectionGivesTheSameAnswer) {
    // The program's own wait for a connection: a step that waits for another is not a failure.
    auto single = db::init_db(db_path, db::PoolSettings{.max_size = 1});
    ASSERT_TRUE(single) << single.error();
    auto one_at_a_time = free_text_search("dog", std::vector<std::int64_t>{file, other}, embeddings.access(), *single, 3);
    ASSERT_TRUE(one_at_a_time) << one_at_a_time.error();
    const auto side_by_side = search_with_limit("dog", {file, other}, 3);
    EXPECT_EQ(hits_of(*one_at_a_time), hits_of(side_by_side));
    EXPECT_EQ(one_at_a_time->total_found, side_by_side.total_found);
    EXPECT_EQ(one_at_a_time->files_cut, side_by_side.files_cut);
}

TEST_F(FreeTextSearch, WordsMustAllBeInOneSegmentInAnyOrder) {
    embeddings.ready = false;
    add_segment(other, 1, 5.0, "שָׁלוֹם לְכֻלָּם");
    const std::vector<std::tuple<std::string, std::vector<std::tuple<std::string, double>>>> cases = {
        {"now stop", {{"Stop it now, he said", 20.0}}},
        {"STOP", {{"The dog would not stop barking", 12.0}, {"Stop it now, he said", 20.0}}},
        {"הכלב נבח", {{"הכלב נבח כל הלילה", 3.0}}},
        // Pointed and plain Hebrew find each other.
        {"הַכֶּלֶב נָבַח", {{"הכלב נבח כל הלילה", 3.0}}},
        {"שלום", {{"שָׁלוֹם לְכֻלָּם", 5.0}}},
        {"לְכֻלָּם שָׁלוֹם", {{"שָׁלוֹם לְכֻלָּם", 5.0}}},
        {"he said \"stop\" now", {{"Stop it now, he said", 20.0}}},
        {"dog cat", {}},
        // A word that is FTS5 syntax outside a string finds the word itself.
        {"NOT", {{"The dog would not stop barking", 12.0}}},
        {"\"\"", {}},
    };
    for (const auto& [query, expected] : cases) {
        auto response = search(query, {file, other});
        EXPECT_TRUE(response.matched_classes.empty());
        EXPECT_EQ(hits_of(response), expected) << query;
    }
}

TEST_F(FreeTextSearch, OnlyTheChosenFilesAreSearched) {
    auto response = search("dog", {other});
    EXPECT_EQ(hits_of(response), (std::vector<std::tuple<std::string, double>>{{"Bark", 0.0}, {"the dog slept", 1.0}}));
    for (const auto& hit : response.results) EXPECT_EQ(hit.file_id, other);
}

TEST_F(FreeTextSearch, WithoutEmbeddingsOrCloseClassesOnlyTranscriptHits) {
    embeddings.ready = false;
    EXPECT_EQ(hits_of(search("dog", {file})), (std::vector<std::tuple<std::string, double>>{
                                                  {"The dog would not stop barking", 12.0}}));
    embeddings.ready = true;
    embeddings.classes = {scored("Dog", 0.49f), scored("Bark", 0.3f)};
    auto response = search("dog", {file});
    EXPECT_TRUE(response.matched_classes.empty());
    EXPECT_EQ(response.results.size(), 1u);
}

TEST_F(FreeTextSearch, BlankQueryOrNoFilesGiveNothingWithoutEmbedding) {
    EXPECT_TRUE(search(" \t\u3000", {file}).results.empty());
    auto no_files = search("dog", {});
    EXPECT_TRUE(no_files.results.empty());
    EXPECT_TRUE(no_files.matched_classes.empty());
    EXPECT_TRUE(embeddings.embedded.empty());
}

// Over the limit each kind keeps at least half of it and the room one leaves goes to the
// other: the class hits of lowest confidence give way (equal confidences go to the earlier
// start, then the lower file), and the latest transcript hits. The number found counts every
// hit, also those of a class or of transcripts that filled the limit, and each file with fewer
// hits kept than found is named.
TEST_F(FreeTextSearch, KeepsBothKindsUpToTheLimitAndCountsAllFound) {
    add_event(other, 1.0, "Dog", 0.6);  // ties with kitchen's Dog in confidence and start
    // A third class whose events are all below the others'.
    add_event(file, 8.0, "Howl", 0.3);
    add_event(file, 9.0, "Howl", 0.2);
    embeddings.classes.push_back(scored("Howl", 0.6f));
    using Rows = std::vector<std::tuple<std::int64_t, std::string, double>>;
    const auto rows_of = [](const FreeTextSearchResponse& response) {
        Rows rows;
        for (const auto& hit : response.results) rows.emplace_back(hit.file_id, hit.category, hit.start_sec);
        return rows;
    };
    const Rows classes = {{other, "Bark", 0.0}, {file, "Bark", 2.0}, {file, "Dog", 1.0}, {other, "Dog", 1.0},
                          {file, "Bark", 4.0}, {file, "Howl", 8.0}, {file, "Howl", 9.0}};
    const Rows transcripts = {{other, "the dog slept", 1.0}, {file, "The dog would not stop barking", 12.0}};
    const auto first = [](const Rows& rows, std::size_t n) { return Rows(rows.begin(), rows.begin() + n); };
    const auto joined = [](Rows a, const Rows& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // In each file: kitchen 2 Bark, 1 Dog, 2 Howl, 1 segment; garden 1 Bark, 1 Dog, 1 segment.
    const std::vector<FileCut> both_cut = {{file, 6}, {other, 3}};
    const std::vector<std::tuple<std::size_t, Rows, std::vector<FileCut>>> cases = {
        {9, joined(classes, transcripts), {}},
        {8, joined(first(classes, 6), transcripts), {{file, 6}}},
        {6, joined(first(classes, 4), transcripts), {{file, 6}}},
        {5, joined(first(classes, 3), transcripts), both_cut},  // the tie at 0.6 and 1.0 s goes to the lower file
        {3, joined(first(classes, 2), first(transcripts, 1)), both_cut},
        {2, joined(first(classes, 1), first(transcripts, 1)), both_cut},
        {1, first(classes, 1), both_cut},
    };
    for (const auto& [limit, kept, cut] : cases) {
        auto response = free_text_search("dog", std::vector<std::int64_t>{file, other}, embeddings.access(), *pool, limit);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(rows_of(*response), kept) << "limit " << limit;
        EXPECT_EQ(response->total_found, 9) << "limit " << limit;
        EXPECT_EQ(response->files_cut, cut) << "limit " << limit;
        EXPECT_EQ(response->matched_classes, (std::vector<std::string>{"Dog", "Bark", "Howl"}));
    }

    // A file left out is left out of the counts too; counted over every file, its hits are in.
    const auto left_out = add_file("attic.wav");
    add_event(left_out, 9.0, "Bark", 0.99);
    add_segment(left_out, 0, 2.0, "a dog upstairs");
    const auto total_over = [&](std::vector<std::int64_t> ids) {
        return free_text_search("dog", ids, embeddings.access(), *pool, 1).value().total_found;
    };
    EXPECT_EQ(total_over({file, other}), 9);
    EXPECT_EQ(total_over({file, other, left_out}), 11);
}

// However long the query, it is searched for at most its first words, each once; every hit
// names it in a few dozen characters, and the answer says what was searched when that is
// less than what was typed.
TEST_F(FreeTextSearch, ALongQueryIsSearchedWithinItsBounds) {
    std::string many_words;
    for (int i = 0; i < 5'000; ++i) many_words += "w" + std::to_string(i) + " ";
    struct Case {
        std::string label;
        std::string query;
        std::size_t hits;
        std::optional<std::string> shortened;
    };
    const std::vector<Case> cases = {
        {"a word repeated", repeated("dog ", 25'000), 6, std::nullopt},
        {"many words", "dog " + many_words, 4, "dog " + many_words.substr(0, many_words.find(" w15"))},
        {"one long word", "dog" + repeated("x", 100'000), 4, "dog" + repeated("x", max_query_characters - 3)},
    };
    for (const auto& [label, query, hits, shortened] : cases) {
        auto response = search(query, {file, other});
        EXPECT_EQ(response.results.size(), hits) << label;
        EXPECT_EQ(response.shortened_query, shortened) << label;
        util::JsonWriter json;
        write_json(json, response);
        EXPECT_LT(std::move(json).take().size(), 400 * (response.results.size() + 1)) << label;
        for (const auto& hit : response.results) EXPECT_LE(hit.command_name.size(), 3 * max_hit_label_characters);
    }
    // What the sentence model was given: the search as made, not the query as pasted.
    ASSERT_EQ(embeddings.embedded.size(), cases.size());
    EXPECT_EQ(embeddings.embedded[0], "dog");
    EXPECT_EQ(embeddings.embedded[1], *cases[1].shortened);
}

// A NUL reads as a space: it neither ends the full-text expression early nor loses the class
// hits, and the hits carry the query as it came.
TEST_F(FreeTextSearch, ANulInTheQueryIsASpace) {
    using namespace std::string_literals;
    const auto query = "dog\0slept"s;
    auto response = search(query, {file, other});
    EXPECT_EQ(response.matched_classes, (std::vector<std::string>{"Dog", "Bark"}));
    ASSERT_FALSE(response.results.empty());
    EXPECT_EQ(response.results.back().category, "the dog slept");
    EXPECT_EQ(response.results.back().command_name, query);
    EXPECT_EQ(embeddings.embedded, std::vector<std::string>{"dog slept"});
    EXPECT_EQ(response.total_found, 5);

    EXPECT_TRUE(search("\0\0 "s, {file}).results.empty());
    EXPECT_EQ(embeddings.embedded.size(), 1u);  // a query of NULs and blanks is blank
}

TEST_F(FreeTextSearch, ADatabaseFailureFailsTheSearch) {
    sql("DROP TABLE transcriptions_fts");
    EXPECT_EQ(error_of(free_text_search("dog", std::vector<std::int64_t>{file}, embeddings.access(), *pool)),
              "no such table: transcriptions_fts");
}

}  // namespace
}  // namespace sorvane::commands

namespace sorvane::commands {
namespace {

// The class step on the sentence-embedding stand-in, as the running program reaches it.
class LoadedEmbeddings : public test::SearchLibrary {
protected:
    void SetUp() override {
        SearchLibrary::SetUp();
        file = add_file("yard.wav");
        add_event(file, 3.0, "Dog", 0.8);
        add_event(file, 5.0, "Bark", 0.9);
    }

    static std::filesystem::path test_data(const char* folder, const char* name) {
        const char* data = std::getenv("SORVANE_TEST_DATA");
        if (data == nullptr) throw std::runtime_error("SORVANE_TEST_DATA is not set");
        return std::filesystem::path(data) / folder / name;
    }

    std::int64_t file = 0;
    ai::EmbeddingsState state;
    util::BlockingPool blocking;
};

TEST_F(LoadedEmbeddings, MatchesTheClassesWhoseVectorsAreClosestToTheQuerys) {
    const std::vector<std::int64_t> ids = {file};
    // Empty state: the search runs without its class step.
    auto before = free_text_search("dog", ids, loaded_embeddings(state, blocking), *pool);
    ASSERT_TRUE(before) << before.error();
    EXPECT_TRUE(before->matched_classes.empty());
    EXPECT_TRUE(before->results.empty());

    auto model = ai::load_minilm(test_data("minilm", "sentence.onnx"), test_data("tokenizer", "tokenizer.json"));
    ASSERT_TRUE(model) << model.error().text;
    auto dog = ai::embed_text(model->session, model->tokenizer, "dog");
    ASSERT_TRUE(dog) << dog.error();
    std::vector<float> opposite = *dog;
    for (auto& x : opposite) x = -x;
    {
        auto slot = state.write();
        *slot = ai::Embedder{
            .session = std::make_shared<ai::LockedSession>(std::move(model->session)),
            .tokenizer = std::make_shared<const ai::Tokenizer>(std::move(model->tokenizer)),
            .class_embeddings = std::make_shared<const ai::ClassEmbeddings>(
                ai::ClassEmbeddings{{"Bark", opposite}, {"Dog", *dog}}),
        };
    }
    auto after = free_text_search("dog", ids, loaded_embeddings(state, blocking), *pool);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->matched_classes, (std::vector<std::string>{"Dog"}));
    EXPECT_EQ(hits_of(*after), (std::vector<std::tuple<std::string, double>>{{"Dog", 3.0}}));
}

}  // namespace
}  // namespace sorvane::commands
