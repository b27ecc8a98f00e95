// A regular expression of a tokenizer.json, compiled with Oniguruma in its Ruby syntax, as the
// reference tokenizer library compiles it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace sorvane::ai {

class OnigRegex {
public:
    // Fails with Oniguruma's own message for a pattern it refuses.
    static std::expected<OnigRegex, std::string> compile(std::string_view pattern);

    // The pattern that matches `text` literally.
    static std::string escape(std::string_view text);

    // Every match, left to right and not overlapping, replaced by `content` taken literally.
    // An empty match right after the previous match is skipped, so a pattern that can match
    // nothing still ends. `text` is UTF-8.
    std::expected<std::string, std::string> replace_all(std::string_view text, std::string_view content) const;

private:
    struct Free {
        void operator()(void* regex) const;
    };
    explicit OnigRegex(void* regex) : regex_(regex) {}

    std::unique_ptr<void, Free> regex_;
};

}  // namespace sorvane::ai
