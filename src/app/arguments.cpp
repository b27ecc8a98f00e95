#include "app/arguments.h"

#include <fmt/format.h>

#include <limits>

#include "util/json_number.h"

namespace sorvane::app {

namespace {

// What was found, in the words a JSON reader uses: "string \"5\"", "floating point `5.5`".
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::string: return fmt::format("string {}", value.dump());
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", util::format_real(value.get<double>()));
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// nullopt with the cause in `cause` when the value is no signed 64-bit integer.
std::optional<std::int64_t> as_integer(const nlohmann::json& value, std::string& cause) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
        cause = fmt::format("invalid value: integer `{}`, expected i64", n);
        return std::nullopt;
    }
    cause = invalid_type(value, "i64");
    return std::nullopt;
}

}  // namespace

void Arguments::fail(std::string_view key, std::string_view cause) const {
    throw ArgumentError{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause)};
}

const nlohmann::json& Arguments::value(std::string_view key) const {
    const auto* json = std::get_if<nlohmann::json>(&payload_);
    if (json == nullptr)
        fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              command_, key));
    if (json->is_object()) {
        auto found = json->find(key);
        if (found != json->end()) return *found;
    }
    fail(key, fmt::format("command {} missing required key {}", command_, key));
}

std::int64_t Arguments::integer(std::string_view key) const {
    std::string cause;
    if (auto n = as_integer(value(key), cause)) return *n;
    fail(key, cause);
}

double Arguments::number(std::string_view key) const {
    const nlohmann::json& found = value(key);
    if (!found.is_number()) fail(key, invalid_type(found, "f64"));
    return found.get<double>();
}

std::string Arguments::text(std::string_view key) const {
    const nlohmann::json& found = value(key);
    if (!found.is_string()) fail(key, invalid_type(found, "a string"));
    return found.get<std::string>();
}

std::vector<std::int64_t> Arguments::integers(std::string_view key) const {
    const nlohmann::json& found = value(key);
    if (!found.is_array()) fail(key, invalid_type(found, "a sequence"));
    std::vector<std::int64_t> result;
    result.reserve(found.size());
    for (const auto& element : found) {
        std::string cause;
        auto n = as_integer(element, cause);
        if (!n) fail(key, cause);
        result.push_back(*n);
    }
    return result;
}

}  // namespace sorvane::app
