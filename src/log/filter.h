// The console's log filter: comma-separated directives, each one of
//   target=level   events whose target begins with "target", at "level" or more severe
//   target         every event whose target begins with "target"
//   level          events of targets that no directive names
// Levels are trace, debug, info, warn, error and off, in any case. The longest matching
// target wins; a target that no directive names and no bare level covers is not printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace sorvane::log {

class Filter {
public:
    static constexpr std::string_view default_expression = "sorvane=info";
    static constexpr const char* environment_variable = "SORVANE_LOG";

    // nullopt when the expression is not valid.
    static std::optional<Filter> parse(std::string_view expression);

    // The filter named by the environment; the default when it is unset, not UTF-8 or invalid.
    static Filter from_environment();

    bool enabled(std::string_view target, Level level) const;

    // The least severe level admitted, or nothing at all.
    struct Threshold {
        bool off = false;
        Level level = Level::Trace;
    };

private:
    struct Directive {
        std::string target;  // empty for a bare level
        Threshold threshold;
    };
    std::vector<Directive> directives_;
};

}  // namespace sorvane::log
