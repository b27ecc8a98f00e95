// Builds the message text of one event: the message itself, then " name=value" for every
// other field, in the order the event records them. Nothing is quoted or escaped.
#pragma once

#include <string>
#include <string_view>

#include "log/log.h"

namespace sorvane::log {

class MessageVisitor {
public:
    void record(const Field& field);

    void record_str(std::string_view name, std::string_view value);
    void record_debug(std::string_view name, std::string_view debug_form);

    // Each typed value is shown in its display form through record_debug.
    void record_typed(std::string_view name, double value);
    void record_typed(std::string_view name, std::int64_t value);
    void record_typed(std::string_view name, std::uint64_t value);
    void record_typed(std::string_view name, Int128 value);
    void record_typed(std::string_view name, UInt128 value);
    void record_typed(std::string_view name, bool value);
    void record_typed(std::string_view name, const Bytes& value);
    void record_typed(std::string_view name, const ErrorValue& value);

    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// The message text of a whole event.
std::string message_text(const Event& event);

}  // namespace sorvane::log
