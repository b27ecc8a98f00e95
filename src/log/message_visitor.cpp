/*
 * Renders an event's fields as one line of text. record picks a handler by the value's type, and
 * each typed value is turned into text. record_debug appends that text bare for the field named
 * message and as " name=value" for any other field. message_text runs an event's fields through
 * one visitor in their order.
 */
#include "log/message_visitor.h"

#include <fmt/format.h>

#include "util/json_number.h"

namespace sorvane::log {

void MessageVisitor::record(const Field& field) {
    std::visit(
        [&](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            // Strings and Debug texts go in as they are; every other alternative reaches the
            // record_typed overload for its type.
            if constexpr (std::is_same_v<V, std::string>) record_str(field.name, value);
            else if constexpr (std::is_same_v<V, Debug>) record_debug(field.name, value.text);
            else record_typed(field.name, value);
        },
        field.value);
}

void MessageVisitor::record_str(std::string_view name, std::string_view value) {
    record_debug(name, value);
}

void MessageVisitor::record_debug(std::string_view name, std::string_view debug_form) {
    // The message field is appended without its name, so a message "ok" followed by a field n=3
    // yields "ok n=3".
    if (name != "message") {
        text_ += ' ';
        text_ += name;
        text_ += '=';
    }
    text_ += debug_form;
}

void MessageVisitor::record_typed(std::string_view name, double value) {
    record_debug(name, util::format_real(value));
}

void MessageVisitor::record_typed(std::string_view name, std::int64_t value) {
    record_debug(name, fmt::format("{}", value));
}

void MessageVisitor::record_typed(std::string_view name, std::uint64_t value) {
    record_debug(name, fmt::format("{}", value));
}

void MessageVisitor::record_typed(std::string_view name, Int128 value) {
    record_debug(name, fmt::format("{}", value));
}

void MessageVisitor::record_typed(std::string_view name, UInt128 value) {
    record_debug(name, fmt::format("{}", value));
}

void MessageVisitor::record_typed(std::string_view name, bool value) {
    record_debug(name, value ? "true" : "false");
}

void MessageVisitor::record_typed(std::string_view name, const Bytes& value) {
    std::string form = "[";
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        if (i > 0) form += ' ';
        // Each byte becomes two lower-case hex digits separated by spaces: {0x0a, 0xff} gives "[0a
        // ff]", and an empty vector gives "[]".
        form += fmt::format("{:02x}", value.data[i]);
    }
    form += ']';
    record_debug(name, form);
}

void MessageVisitor::record_typed(std::string_view name, const ErrorValue& value) {
    record_debug(name, value.display);
}

std::string message_text(const Event& event) {
    MessageVisitor visitor;
    for (const Field& field : event.fields) visitor.record(field);
    return visitor.take();
}

}  // namespace sorvane::log
