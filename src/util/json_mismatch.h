// The words in which the argument readers say that a JSON value is not of the kind they take,
// as a JSON reader puts them: "invalid type: string \"5\", expected i64".
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvane::util {

// The value found: "null", "boolean `true`", "string \"5\"", "integer `5`",
// "floating point `5.5`", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}".
std::string invalid_json_type(const nlohmann::json& found, std::string_view expected);

}  // namespace sorvane::util
