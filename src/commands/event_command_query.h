// One pre-built search of the command library as the interface sends it to
// execute_command_search, and the reader of the list it comes in.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::commands {

struct EventCommandQuery {
    std::string command_id;
    std::string command_name;               // as the interface shows it, in its language
    std::vector<std::string> yamnet_classes;  // class display names, matched exactly
    double confidence_threshold = 0.0;      // inclusive

    // Reads a JSON array whose elements are each either an object with the four keys (any
    // order; other keys ignored) or an array of the four values in field order. The error is
    // the reader's message: "duplicate field `command_id`", "missing field `yamnet_classes`",
    // "invalid length 3, expected struct EventCommandQuery with 4 elements",
    // "invalid type: integer `5`, expected a string", ...
    //
    // It reads text rather than a parsed tree because a tree keeps only one value of a key
    // given twice, and such a query must be refused, not half-read.
    static std::expected<std::vector<EventCommandQuery>, std::string> list_from_json(std::string_view json_text);
};

}  // namespace sorvane::commands
