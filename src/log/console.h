// The human-readable console output: time stamp, level, target, message and fields, one line
// per event, printed only when the console filter admits the event.
#pragma once

#include <cstdio>

#include "log/filter.h"
#include "log/log.h"

namespace sorvane::log {

class ConsoleOutput : public Output {
public:
    ConsoleOutput(Filter filter, bool colour, std::FILE* out) : filter_(std::move(filter)), colour_(colour), out_(out) {}
    void on_event(const Event& event) override;

private:
    Filter filter_;
    bool colour_;
    std::FILE* out_;
};

// Colour stays on unless NO_COLOR is set to a non-empty value.
bool colour_from_environment();

// The target a filter judges an event by: a forwarded library record is judged by its origin.
std::string_view filter_target(const Event& event);

// One console line without its time stamp (the stamp comes first and is not repeatable).
std::string console_line_body(const Event& event, bool colour);

}  // namespace sorvane::log
