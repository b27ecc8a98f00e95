/*
 * Reads one command's arguments by key and kind: value finds the key in the JSON object, each
 * typed reader checks the kind and converts it, and any failure goes through fail, which throws an
 * ArgumentError naming the key and the command. A bytes payload, a payload that is not an object,
 * or a missing key all stop the read at once.
 */
#include "app/arguments.h"

#include <fmt/format.h>

#include <limits>

#include "util/json_mismatch.h"

namespace sorvane::app {

namespace {

// nullopt with the cause in `cause` when the value is no signed 64-bit integer.
std::optional<std::int64_t> as_integer(const nlohmann::json& value, std::string& cause) {
    // A signed integer passes as it is; an unsigned one passes only up to the largest int64, and a
    // float such as 5.0 falls through to the type error below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        // 9223372036854775807 converts, while 9223372036854775808 (2^63) gets the out-of-range
        // cause.
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
        cause = fmt::format("invalid value: integer `{}`, expected i64", n);
        return std::nullopt;
    }
    cause = util::invalid_json_type(value, "i64");
    return std::nullopt;
}

}  // namespace

void Arguments::fail(std::string_view key, std::string_view cause) const {
    throw ArgumentError{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause)};
}

// A payload that is not an object is reported the same way as a missing key.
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
    // Integers pass this check too and become doubles, so integers above 2^53 may lose precision.
    if (!found.is_number()) fail(key, util::invalid_json_type(found, "f64"));
    return found.get<double>();
}

std::string Arguments::text(std::string_view key) const {
    const nlohmann::json& found = value(key);
    if (!found.is_string()) fail(key, util::invalid_json_type(found, "a string"));
    return found.get<std::string>();
}

// The first element that is not an int64 fails the whole read with that element's cause; an empty
// array gives an empty vector.
std::vector<std::int64_t> Arguments::integers(std::string_view key) const {
    const nlohmann::json& found = value(key);
    if (!found.is_array()) fail(key, util::invalid_json_type(found, "a sequence"));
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

std::vector<commands::EventCommandQuery> Arguments::event_queries(std::string_view key) const {
    // The queries' reader works on text, where a key given twice can still be seen; the
    // arguments arrive parsed, so they are written back out for it.
    const std::string text = value(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto queries = commands::EventCommandQuery::list_from_json(text);
    // The reader's error text becomes the cause.
    if (!queries) fail(key, queries.error());
    return std::move(*queries);
}

}  // namespace sorvane::app
