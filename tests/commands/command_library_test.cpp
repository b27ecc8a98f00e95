/*
 * These tests check that the built-in command library matches its configuration file byte for byte
 * and has the structure the browser needs. `library()` gives an unordered parse for content
 * checks, and `ordered_json` is used where key order matters. `event_command_ids()` supplies the
 * expected id sequence and drives one parameterised test per event command. A small UTF-8 decoder
 * with a script check decides whether each Hebrew and Russian name is really written in that
 * script. Class names are checked against the model's class map.
 */
#include "commands/command_library.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ai/model_manager.h"
#include "db/sql_helpers.h"

namespace sorvane::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A plain `json` object loses key order, so tests that compare the order of names parse with
// `ordered_json` instead.
json library() { return json::parse(command_library_document()); }

// Ids run per category in category order, with no B9.
std::vector<std::string> event_command_ids() {
    std::vector<std::string> ids;
    // This gives 20 B ids (1 to 21 without 9), then 9, 6, 8, 10, 4 and 7 ids for C to H, which is
    // 64 in all.
    for (auto [prefix, first, last] : {std::tuple{'B', 1, 21}, {'C', 1, 9}, {'D', 1, 6}, {'E', 1, 8}, {'F', 1, 10},
                                       {'G', 1, 4}, {'H', 1, 7}})
        for (int n = first; n <= last; ++n)
            if (!(prefix == 'B' && n == 9)) ids.push_back(std::string(1, prefix) + std::to_string(n));
    return ids;
}

// The code points of a UTF-8 text, or nothing when it is not well formed.
std::optional<std::vector<char32_t>> code_points(std::string_view text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the sequence length: 110xxxxx means 2, 1110xxxx means
        // 3 and 11110xxx means 4. A continuation byte (10xxxxxx) or a 0xF8+ lead gets 0, and the
        // text is rejected.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // A sequence cut short at the end, such as a lone 0xD7 byte, fails here instead of reading
        // past the text.
        if (length == 0 || i + length > text.size()) return std::nullopt;
        // The mask keeps the payload bits of the lead byte: 0x7F>>2 is 0x1F for 2 bytes, 0x0F for
        // 3 and 0x07 for 4. For bytes D7 90, this gives 0x17, then (0x17<<6)|0x10 = 0x5D0.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2) return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

// A name is in a script when it has a character of that script's block and no other letter;
// digits, blanks and punctuation such as "/", "(", ">" and "—" are shared by all scripts.
bool written_in(std::string_view text, char32_t block_first, char32_t block_last) {
    const auto points = code_points(text);
    if (!points) return false;
    bool in_script = false;
    for (const char32_t point : *points) {
        // U+2000 to U+206F is the General Punctuation block, which includes the em dash. Every
        // ASCII character that is not a letter is also accepted, through the condition below.
        const bool shared_punctuation = point >= 0x2000 && point <= 0x206F;
        const bool ascii_letter = (point >= 'A' && point <= 'Z') || (point >= 'a' && point <= 'z');
        if (point >= block_first && point <= block_last) {
            in_script = true;
        } else if (ascii_letter || (point >= 0x80 && !shared_punctuation)) {
            return false;
        }
    }
    // Text made only of shared characters, including empty text, belongs to no script.
    return in_script;
}

bool hebrew(std::string_view text) { return written_in(text, 0x0590, 0x05FF); }
bool cyrillic(std::string_view text) { return written_in(text, 0x0400, 0x04FF); }

TEST(CommandLibrary, IsTheConfigurationFileByteForByte) {
    // The path is a build-time macro. An empty read means the file was not found or is empty, so
    // the test stops before comparing.
    const std::string stored = db::testing::file_bytes(SORVANE_COMMAND_LIBRARY_FILE);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(command_library_document(), stored);
    // The document must keep its final newline after the closing brace.
    EXPECT_TRUE(command_library_document().ends_with("}\n"));
}

// Matching is by exact text, so a class name the model never reports makes a command that can
// never find anything.
TEST(CommandLibrary, EveryClassNameIsANameOfTheClassMap) {
    const auto class_map = ai::parse_class_map(SORVANE_CLASS_MAP_FILE);
    ASSERT_TRUE(class_map) << class_map.error();
    // A different count means the class map file is not the one the library was written against.
    ASSERT_EQ(class_map->size(), 521u);
    const std::set<std::string> known(class_map->begin(), class_map->end());
    for (const auto& command : library()["event_commands"]) {
        const auto& classes = command["yamnet_classes"];
        // Each command names between one and three model classes.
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
        // `order` is 1-based and must match the category's position in the array.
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

    std::vector<std::string> event_ids;
    std::size_t category = 0;
    for (const auto& command : doc["event_commands"]) {
        event_ids.push_back(command["id"]);
        while (category < category_ids.size() && command["category"] != category_ids[category]) ++category;
        EXPECT_LT(category, category_ids.size()) << command["id"] << " out of category order";
        const double threshold = command["confidence_threshold"];
        EXPECT_TRUE(threshold > 0.0 && threshold <= 1.0) << command["id"];
        // `exact` is true for H1 alone and false for every other command.
        EXPECT_EQ(command["exact"], command["id"] == "H1");
        EXPECT_TRUE(command["names"].contains("en"));
    }
    EXPECT_EQ(event_ids, event_command_ids());
}

TEST(CommandLibrary, ScriptCheckTellsHebrewAndCyrillicFromEverythingElse) {
    EXPECT_TRUE(hebrew("שקט ממושך (מעל 30 שניות)"));
    EXPECT_TRUE(cyrillic("Долгая тишина (>30 сек)"));
    for (const std::string_view text : {"", " / ", "Baby crying", "תינוק crying", "Смех baby", "Bebé", "تينوك",
                                        "\xD7"})
        EXPECT_FALSE(hebrew(text) || cyrillic(text)) << text;
    EXPECT_FALSE(hebrew("Смех"));
    EXPECT_FALSE(cyrillic("צחוק"));
}

// The browser names a command in the interface's language and falls back to English, so a Hebrew
// or Russian user sees English wherever one of these names is missing or left untranslated.
class EventCommandNames : public ::testing::TestWithParam<std::string> {};

TEST_P(EventCommandNames, AreEnglishHebrewAndRussianInThatOrder) {
    // Ordered parsing keeps the key order of `names`, which the expected language lists depend on.
    const ordered_json doc = ordered_json::parse(command_library_document());
    const auto& commands = doc["event_commands"];
    const auto command =
        std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c["id"] == GetParam(); });
    ASSERT_NE(command, commands.end());

    std::vector<std::string> languages;
    for (const auto& [language, name] : (*command)["names"].items()) {
        languages.push_back(language);
        EXPECT_TRUE(name.is_string() && !name.get<std::string>().empty()) << language;
    }
    const auto& names = (*command)["names"];
    if (GetParam() == "B1") {
        // B1 carries a name in every supported language. Every other command has exactly en, he
        // and ru.
        EXPECT_EQ(languages, doc["supported_languages"].get<std::vector<std::string>>());
    } else {
        EXPECT_EQ(languages, (std::vector<std::string>{"en", "he", "ru"}));
    }
    // A missing name reads as "", and the script check fails for it.
    EXPECT_TRUE(hebrew(names.value("he", ""))) << names.value("he", "");
    EXPECT_TRUE(cyrillic(names.value("ru", ""))) << names.value("ru", "");
}

// Each test instance is named after its command id.
INSTANTIATE_TEST_SUITE_P(EveryEventCommand, EventCommandNames, ::testing::ValuesIn(event_command_ids()),
                         [](const auto& test) { return test.param; });

}  // namespace
}  // namespace sorvane::commands
