// The command line of a benchmark: `--name value` options from a fixed list, and bare flags.
// `--help` prints the usage; an argument it does not know, or an option without its value, ends
// the program with the usage before any long run starts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace sorvane::bench {

class Options {
public:
    // Exits with 0 after --help and with 2 on an argument it does not know.
    Options(int argc, char** argv, std::initializer_list<std::string_view> valued,
            std::initializer_list<std::string_view> flags, const char* usage) {
        auto listed = [](std::initializer_list<std::string_view> names, std::string_view name) {
            for (std::string_view known : names)
                if (known == name) return true;
            return false;
        };
        for (int i = 1; i < argc; ++i) {
            const std::string_view argument = argv[i];
            if (argument == "--help") {
                std::fputs(usage, stdout);
                std::exit(0);
            }
            if (listed(flags, argument)) {
                given_[std::string(argument)] = "";
            } else if (listed(valued, argument) && i + 1 < argc) {
                given_[std::string(argument)] = argv[++i];
            } else {
                std::fprintf(stderr, "%s: %s %s\n\n%s", argv[0],
                             listed(valued, argument) ? "no value for" : "unknown argument", argv[i], usage);
                std::exit(2);
            }
        }
    }

    bool has(std::string_view name) const { return given_.contains(name); }

    // The option's value, or `fallback` when it was not given.
    std::string value(std::string_view name, std::string fallback) const {
        const auto found = given_.find(name);
        return found == given_.end() ? fallback : found->second;
    }

private:
    std::map<std::string, std::string, std::less<>> given_;
};

}  // namespace sorvane::bench
