#include "commands/command_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "commands/class_reads.h"
#include "commands/free_text_search.h"
#include "commands/search_library.h"
#include "support/error_of.h"

namespace sorvane::commands {
namespace {

using test::error_of;

TEST(EventCommandQueryReader, ReadsObjectsAndArraysInEitherOrder) {
    auto queries = EventCommandQuery::list_from_json(R"([
        {"confidence_threshold": 1, "yamnet_classes": ["Bark", "Crying, sobbing"], "command_name": "כלב",
         "command_id": "D1", "ignored": {"command_id": 5}},
        ["B1", "Baby crying", [], 0.35]
    ])");
    ASSERT_TRUE(queries) << queries.error();
    ASSERT_EQ(queries->size(), 2u);
    const auto& dog = (*queries)[0];
    EXPECT_EQ(dog.command_id, "D1");
    EXPECT_EQ(dog.command_name, "כלב");
    EXPECT_EQ(dog.yamnet_classes, (std::vector<std::string>{"Bark", "Crying, sobbing"}));
    EXPECT_EQ(dog.confidence_threshold, 1.0);
    EXPECT_EQ((*queries)[1].command_id, "B1");
    EXPECT_TRUE((*queries)[1].yamnet_classes.empty());
    EXPECT_EQ((*queries)[1].confidence_threshold, 0.35);

    EXPECT_EQ(EventCommandQuery::list_from_json("[]").value().size(), 0u);
}

TEST(EventCommandQueryReader, RefusesWhatIsNotAQuery) {
    const std::vector<std::tuple<std::string, std::string>> cases = {
        // A tree would keep one of the two values silently.
        {R"([{"command_id": "a", "command_id": "b", "command_name": "n", "yamnet_classes": [], "confidence_threshold": 0.5}])",
         "duplicate field `command_id`"},
        // A key the query does not have may come twice: it is ignored either way.
        {R"([{"x": 1, "x": 2, "command_id": "a", "command_name": "n", "yamnet_classes": []}])",
         "missing field `confidence_threshold`"},
        {R"([["a", "n", ["Bark"]]])", "invalid length 3, expected struct EventCommandQuery with 4 elements"},
        {R"([["a", "n", ["Bark"], 0.5, 1]])", "invalid length 5, expected fewer elements in array"},
        {R"([{"command_id": 5, "command_name": "n", "yamnet_classes": [], "confidence_threshold": 0.5}])",
         "invalid type: integer `5`, expected a string"},
        {R"([["a", "n", ["Bark", null], 0.5]])", "invalid type: null, expected a string"},
        {R"([["a", "n", "Bark", 0.5]])", "invalid type: string \"Bark\", expected a sequence"},
        {R"([["a", "n", [], "0.5"]])", "invalid type: string \"0.5\", expected f64"},
        {R"(["D1"])", "invalid type: string \"D1\", expected struct EventCommandQuery"},
        {R"({"command_id": "a"})", "invalid type: map, expected a sequence"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(error_of(EventCommandQuery::list_from_json(text)), error) << text;
    // The second element's duplicate is found in the second element, not the first.
    EXPECT_EQ(error_of(EventCommandQuery::list_from_json(
                  R"([["a", "n", [], 0.5], {"command_name": "x", "command_name": "y"}])")),
              "duplicate field `command_name`");
}

class CommandSearch : public test::SearchLibrary {
protected:
    std::vector<SearchResult> search(const std::vector<EventCommandQuery>& queries, const std::vector<std::int64_t>& ids) {
        auto response = execute_command_search(queries, ids, *pool);
        EXPECT_TRUE(response) << response.error();
        if (!response) return {};
        EXPECT_EQ(response->total_found, static_cast<std::int64_t>(response->results.size()));
        return response->results;
    }
};

// (file id, start, class, command id) of each hit, in order.
std::vector<std::tuple<std::int64_t, double, std::string, std::string>> summary(const std::vector<SearchResult>& hits) {
    std::vector<std::tuple<std::int64_t, double, std::string, std::string>> rows;
    for (const auto& hit : hits) rows.emplace_back(hit.file_id, hit.start_sec, hit.category, hit.command_id);
    return rows;
}

TEST_F(CommandSearch, FindsTheNamedClassesAtOrAboveTheThreshold) {
    const auto a = add_file("a.wav");
    const auto b = add_file("b.wav");
    const auto other = add_file("not-chosen.wav");
    add_event(a, 5.0, "Crying, sobbing", 0.7);  // the comma is part of the bound name
    add_event(a, 1.0, "Bark", 0.69);            // just below the threshold
    add_event(a, 2.0, "Bark", 0.7);             // equal to it
    add_event(b, 0.5, "Bark", 0.9);
    add_event(other, 0.0, "Bark", 0.9);
    add_event(a, 3.0, "Speech", 0.99);

    // Queries in an order that is not the file order: hits still group by file.
    const std::vector<EventCommandQuery> queries = {
        {"B5", "Child crying", {"Crying, sobbing"}, 0.7},
        {"D1", "Dog barking", {"Bark", "Yip"}, 0.7},
    };
    auto hits = search(queries, {b, a});
    EXPECT_EQ(summary(hits), (decltype(summary(hits)){{a, 2.0, "Bark", "D1"},
                                                      {a, 5.0, "Crying, sobbing", "B5"},
                                                      {b, 0.5, "Bark", "D1"}}));
    const auto& first = hits.front();
    EXPECT_EQ(first.file_name, "a.wav");
    EXPECT_DOUBLE_EQ(first.end_sec, 2.96);
    EXPECT_EQ(first.confidence, 0.7);
    EXPECT_EQ(first.result_type, "approximate");
    EXPECT_EQ(first.command_name, "Dog barking");
}

TEST_F(CommandSearch, AnEventTwoQueriesShareComesBackOncePerQueryInQueryOrder) {
    const auto a = add_file("a.wav");
    add_event(a, 1.0, "Shout", 0.8);
    add_event(a, 1.0, "Yell", 0.8);
    const std::vector<EventCommandQuery> queries = {
        {"B11", "Scream", {}, 0.0},  // no classes: skipped, and no statement with an empty list
        {"B20", "Argument", {"Shout", "Yell"}, 0.65},
        {"B10", "Shouting", {"Shout"}, 0.6},
    };
    EXPECT_EQ(summary(search(queries, {a})), (decltype(summary({})){{a, 1.0, "Shout", "B20"},
                                                                   {a, 1.0, "Yell", "B20"},
                                                                   {a, 1.0, "Shout", "B10"}}));
}

TEST_F(CommandSearch, NothingToSearchAndDatabaseFailures) {
    const auto a = add_file("a.wav");
    add_event(a, 1.0, "Bark", 0.9);
    const std::vector<EventCommandQuery> bark = {{"D1", "Dog", {"Bark"}, 0.5}};
    EXPECT_TRUE(search({}, {a}).empty());
    EXPECT_TRUE(search(bark, {}).empty());
    EXPECT_TRUE(search({{"X", "Nothing", {"No such class"}, 0.0}}, {a}).empty());

    sql("ALTER TABLE audio_events RENAME TO moved_events");
    EXPECT_EQ(error_of(execute_command_search(bark, std::vector<std::int64_t>{a}, *pool)),
              "no such table: audio_events");
}

// Over the limit, the hits of highest confidence are kept; equal confidences go to the earlier
// start, then the lower file, then the earlier query. What is kept comes in the usual order,
// with the number of every hit found and the files of which fewer are kept than found.
TEST_F(CommandSearch, KeepsTheMostConfidentHitsUpToTheLimitAndCountsAllFound) {
    const auto a = add_file("a.wav");
    const auto b = add_file("b.wav");
    add_event(b, 0.5, "Bark", 0.7);
    add_event(a, 2.0, "Bark", 0.7);
    add_event(a, 2.0, "Yip", 0.7);
    add_event(a, 1.0, "Bark", 0.9);
    add_event(a, 3.0, "Bark", 0.2);  // below both thresholds: never found
    const std::vector<EventCommandQuery> queries = {{"D1", "Dog", {"Bark", "Yip"}, 0.5}, {"X", "Loud bark", {"Bark"}, 0.8}};
    using Rows = decltype(summary({}));
    const Rows all = {{a, 1.0, "Bark", "D1"}, {a, 1.0, "Bark", "X"}, {a, 2.0, "Bark", "D1"},
                      {a, 2.0, "Yip", "D1"}, {b, 0.5, "Bark", "D1"}};
    const std::vector<std::tuple<std::size_t, Rows, std::vector<FileCut>>> cases = {
        {6, all, {}},
        {5, all, {}},
        {4, {all[0], all[1], all[2], all[4]}, {{a, 4}}},  // a's 0.7 at 2 s gives way to b's at 0.5 s
        {3, {all[0], all[1], all[4]}, {{a, 4}}},
        {2, {all[0], all[1]}, {{a, 4}, {b, 1}}},
        {1, {all[0]}, {{a, 4}, {b, 1}}},  // the earlier query's
    };
    for (const auto& [limit, kept, cut] : cases) {
        auto response = execute_command_search(queries, std::vector<std::int64_t>{a, b}, *pool, limit);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(summary(response->results), kept) << "limit " << limit;
        EXPECT_EQ(response->total_found, 5) << "limit " << limit;
        EXPECT_EQ(response->files_cut, cut) << "limit " << limit;
    }
    EXPECT_EQ(execute_command_search(queries, std::vector<std::int64_t>{a, b}, *pool).value().results.size(), 5u);

    // A file left out is left out of the count too; counted over every file, its hit is in.
    const auto c = add_file("c.wav");
    add_event(c, 0.0, "Bark", 0.9);
    EXPECT_EQ(execute_command_search(queries, std::vector<std::int64_t>{a, b}, *pool, 1).value().total_found, 5);
    EXPECT_EQ(execute_command_search(queries, std::vector<std::int64_t>{c, a, b}, *pool, 1).value().total_found, 7);
}

// A class with tens of thousands of events is read in order from the search index, never row by
// row from the table: every statement that reads events by class finds every column it needs
// there, and those that keep the best hits read them in order of confidence, sorting only
// events of equal confidence rather than every event of the class. (Over two or three files
// SQLite rightly reads the files' own events instead.)
TEST_F(CommandSearch, EventStatementsOverALibraryReadTheSearchIndexAlone) {
    std::vector<std::int64_t> library(20);
    std::iota(library.begin(), library.end(), 1);
    const std::string ids = id_list(library);
    for (const auto& sql : {best_events_sql(ids), class_count_sql(ids)}) {
        auto connection = pool->get();
        ASSERT_TRUE(connection);
        auto plan = (*connection)->prepare("EXPLAIN QUERY PLAN " + sql);
        ASSERT_TRUE(plan) << plan.error();
        std::string steps;
        while (plan->step().value_or(false)) steps += plan->column<std::string>(3).value_or("?") + "\n";
        EXPECT_TRUE(steps.contains("SEARCH ae USING COVERING INDEX idx_events_search (category=?")) << sql << "\n" << steps;
        if (sql.contains("LIMIT")) {
            EXPECT_TRUE(steps.contains("RIGHT PART OF ORDER BY")) << sql << "\n" << steps;
        }
    }
}

TEST(CommandHitOrder, ByFileThenStartStablyWithNaNLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<SearchResult> hits;
    for (auto [file, start, command] : std::vector<std::tuple<std::int64_t, double, std::string>>{
             {2, 1.0, "q1"}, {1, nan, "q1"}, {1, 3.0, "q1"}, {1, 1.0, "q1"}, {1, 1.0, "q2"}, {2, 0.5, "q2"}}) {
        SearchResult hit;
        hit.file_id = file;
        hit.start_sec = start;
        hit.command_id = command;
        hits.push_back(hit);
    }
    sort_command_hits(hits);
    std::vector<std::string> order;
    for (const auto& hit : hits) order.push_back(std::to_string(hit.file_id) + "@" + (std::isnan(hit.start_sec) ? "nan" : std::to_string(hit.start_sec).substr(0, 3)) + hit.command_id);
    EXPECT_EQ(order, (std::vector<std::string>{"1@1.0q1", "1@1.0q2", "1@3.0q1", "1@nanq1", "2@0.5q2", "2@1.0q1"}));
}

// The hits are put in place by following the cycles of the sorted order: many short and long
// cycles, ties and NaN starts must come out as a stable sort of the records themselves would.
TEST(CommandHitOrder, AgreesWithAStableSortOfTheRecords) {
    std::vector<SearchResult> hits;
    std::uint32_t state = 7;
    for (int i = 0; i < 500; ++i) {
        state = state * 1'664'525u + 1'013'904'223u;
        SearchResult hit;
        hit.file_id = (state >> 8) % 7;
        const std::uint32_t start = (state >> 16) % 12;
        hit.start_sec = start == 11 ? std::numeric_limits<double>::quiet_NaN() : start * 0.5;
        hit.command_id = std::to_string(i);
        hit.file_name = "recording-with-a-long-enough-name-" + std::to_string(i) + ".m4a";
        hits.push_back(hit);
    }
    auto expected = hits;
    std::ranges::stable_sort(expected, [](const SearchResult& a, const SearchResult& b) {
        if (a.file_id != b.file_id) return a.file_id < b.file_id;
        if (std::isnan(a.start_sec)) return false;
        return std::isnan(b.start_sec) || a.start_sec < b.start_sec;
    });
    sort_command_hits(hits);
    ASSERT_EQ(hits.size(), expected.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].command_id, expected[i].command_id) << i;
        EXPECT_EQ(hits[i].file_name, expected[i].file_name) << i;
    }
}

}  // namespace
}  // namespace sorvane::commands
