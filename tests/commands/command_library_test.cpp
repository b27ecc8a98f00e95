#include "commands/command_library.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ai/model_manager.h"
#include "db/sql_helpers.h"

namespace sorvane::commands {
namespace {

using nlohmann::json;

json library() { return json::parse(command_library_document()); }

TEST(CommandLibrary, IsTheConfigurationFileByteForByte) {
    const std::string stored = db::testing::file_bytes(SORVANE_COMMAND_LIBRARY_FILE);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(command_library_document(), stored);
    EXPECT_TRUE(command_library_document().ends_with("}\n"));
}

// Matching is by exact text, so a class name the model never reports makes a command that can
// never find anything.
TEST(CommandLibrary, EveryClassNameIsANameOfTheClassMap) {
    const auto class_map = ai::parse_class_map(SORVANE_CLASS_MAP_FILE);
    ASSERT_TRUE(class_map) << class_map.error();
    ASSERT_EQ(class_map->size(), 521u);
    const std::set<std::string> known(class_map->begin(), class_map->end());
    for (const auto& command : library()["event_commands"]) {
        const auto& classes = command["yamnet_classes"];
        EXPECT_TRUE(classes.size() >= 1 && classes.size() <= 3) << command["id"];
        for (const auto& name : classes) EXPECT_TRUE(known.contains(name.get<std::string>())) << command["id"] << ": " << name;
    }
}

TEST(CommandLibrary, HoldsTheCategoriesAndCommandsTheBrowserShows) {
    const json doc = library();
    EXPECT_EQ(doc["version"], "1.0");
    EXPECT_EQ(doc["schema_version"], 1);

    std::vector<std::string> category_ids;
    for (const auto& category : doc["categories"]) {
        EXPECT_EQ(category["order"], category_ids.size() + 1);
        EXPECT_EQ(category["names"].size(), 10u) << category["id"];
        category_ids.push_back(category["id"]);
    }
    EXPECT_EQ(category_ids, (std::vector<std::string>{"babies_children", "adults_voices", "violence_force", "animals",
                                                      "vehicles", "home_environment", "music_entertainment",
                                                      "miscellaneous"}));

    std::vector<std::string> text_ids;
    for (const auto& command : doc["text_commands"]) {
        text_ids.push_back(command["id"]);
        EXPECT_EQ(command["names"].size(), 10u);
        EXPECT_TRUE(command["placeholder"].contains("en"));
    }
    EXPECT_EQ(text_ids, (std::vector<std::string>{"T1", "T2", "T3"}));

    // Ids run per category in category order, with no B9.
    std::vector<std::string> event_ids;
    std::size_t category = 0;
    for (const auto& command : doc["event_commands"]) {
        event_ids.push_back(command["id"]);
        while (category < category_ids.size() && command["category"] != category_ids[category]) ++category;
        EXPECT_LT(category, category_ids.size()) << command["id"] << " out of category order";
        const double threshold = command["confidence_threshold"];
        EXPECT_TRUE(threshold > 0.0 && threshold <= 1.0) << command["id"];
        EXPECT_EQ(command["exact"], command["id"] == "H1");
        EXPECT_TRUE(command["names"].contains("en"));
    }
    std::vector<std::string> expected_ids;
    for (auto [prefix, first, last] : {std::tuple{'B', 1, 21}, {'C', 1, 9}, {'D', 1, 6}, {'E', 1, 8}, {'F', 1, 10},
                                       {'G', 1, 4}, {'H', 1, 7}})
        for (int n = first; n <= last; ++n)
            if (!(prefix == 'B' && n == 9)) expected_ids.push_back(std::string(1, prefix) + std::to_string(n));
    EXPECT_EQ(event_ids, expected_ids);
    EXPECT_EQ(doc["event_commands"][0]["names"].size(), 10u);  // B1 is named in every language
}

}  // namespace
}  // namespace sorvane::commands
