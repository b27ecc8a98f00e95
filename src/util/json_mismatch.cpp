/*
 * Names a JSON value's kind and content, and wraps that name in the "invalid type" message. Reals
 * go through format_real, so they appear with the shortest digits that read back, while arrays and
 * objects are named by kind alone, never by content.
 */
#include "util/json_mismatch.h"

#include <fmt/format.h>

#include <cstdint>

#include "util/json_number.h"

namespace sorvane::util {

std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        // dump() writes the string quoted and escaped as JSON text, which gives the string "\"5\""
        // form.
        case nlohmann::json::value_t::string: return fmt::format("string {}", value.dump());
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", format_real(value.get<double>()));
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_json_type(const nlohmann::json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

}  // namespace sorvane::util
