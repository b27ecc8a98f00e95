/*
 * Wraps Oniguruma to compile tokenizer patterns and to replace every match in UTF-8 text. The
 * library is initialised for UTF-8 once per process before the first compile. A compiled regex_t
 * is owned by OnigRegex through its Free deleter. Each replace_all call makes its own match
 * region, which is freed on return. Library failures come back as Oniguruma's own message text.
 */
#include "ai/onig_regex.h"

#include <oniguruma.h>

#include <mutex>

#include "util/utf8.h"

namespace sorvane::ai {

namespace {

const OnigUChar* bytes(std::string_view text) { return reinterpret_cast<const OnigUChar*>(text.data()); }

// info carries the details of a compile error; search errors have none, so it defaults to null.
std::string error_text(int code, OnigErrorInfo* info = nullptr) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, code, info);
    return reinterpret_cast<const char*>(message);
}

void initialise_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
    });
}

struct RegionFree {
    // The 1 frees the region struct itself as well as its arrays.
    void operator()(OnigRegion* region) const { onig_region_free(region, 1); }
};

}  // namespace

void OnigRegex::Free::operator()(void* regex) const { onig_free(static_cast<regex_t*>(regex)); }

std::expected<OnigRegex, std::string> OnigRegex::compile(std::string_view pattern) {
    initialise_once();
    regex_t* regex = nullptr;
    OnigErrorInfo info{};
    const int code = onig_new(&regex, bytes(pattern), bytes(pattern) + pattern.size(), ONIG_OPTION_NONE,
                              ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &info);
    if (code != ONIG_NORMAL) return std::unexpected(error_text(code, &info));
    return OnigRegex(regex);
}

std::string OnigRegex::escape(std::string_view text) {
    std::string pattern;
    for (char c : text) {
        // Each character with a meaning in Ruby syntax gets a backslash. Bytes of multi-byte UTF-8
        // characters never appear in this list, so they pass through unchanged.
        if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::expected<std::string, std::string> OnigRegex::replace_all(std::string_view text, std::string_view content) const {
    auto* regex = static_cast<regex_t*>(regex_.get());
    std::unique_ptr<OnigRegion, RegionFree> region(onig_region_new());
    const OnigUChar* begin = bytes(text);
    const OnigUChar* end = begin + text.size();

    std::string out;
    std::size_t copied = 0;      // text before this is in `out`
    std::size_t search_from = 0;
    bool matched_before = false;
    std::size_t last_match_end = 0;
    // <= lets a final empty match at the very end of the text still be found.
    while (search_from <= text.size()) {
        const int found = onig_search(regex, begin, end, begin + search_from, end, region.get(), ONIG_OPTION_NONE);
        if (found == ONIG_MISMATCH) break;
        if (found < 0) return std::unexpected(error_text(found));
        const auto match_start = static_cast<std::size_t>(region->beg[0]);
        const auto match_end = static_cast<std::size_t>(region->end[0]);
        // An empty match ending where the previous match ended would repeat forever. With a* on
        // "ab" and content X: "a" becomes X and ends at 1; the empty match at 1 is stepped over;
        // the empty match at 2 is replaced; the result is "XbX".
        if (match_start == match_end && matched_before && last_match_end == match_end) {
            // Step over one character; past the end the loop stops.
            search_from += search_from < text.size() ? util::utf8_sequence_length(text[search_from]) : 1;
            continue;
        }
        out.append(text.substr(copied, match_start - copied));
        out.append(content);
        copied = match_end;
        search_from = match_end;
        matched_before = true;
        last_match_end = match_end;
    }
    // The text after the last match is copied once, at the end.
    out.append(text.substr(copied));
    return out;
}

}  // namespace sorvane::ai
