#include "platform/byte_ranges.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "util/trim.h"

namespace sorvane::platform {

namespace {

// HTTP's optional white space: spaces and tabs only.
constexpr std::string_view optional_space = " \t";

// Digits only. A number too large for 64 bits saturates: as a first byte it lies past any end,
// as a last byte or a suffix it reaches to the end, which is what it asks for.
std::optional<std::uint64_t> parse_position(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    if (error != std::errc{}) return std::nullopt;
    return value;
}

// A player asks for one range, rarely a few. Many parts only multiply the answer (2,000 x "0-"
// would send the file 2,000 times), so such a header is ignored and the whole file sent.
constexpr std::size_t max_ranges_per_request = 8;

// In file order, with overlapping and touching ranges joined, so that no byte goes out twice.
std::vector<ByteRange> merged(std::vector<ByteRange> ranges) {
    std::ranges::sort(ranges, {}, &ByteRange::first);
    std::vector<ByteRange> joined;
    for (const ByteRange& range : ranges) {
        if (!joined.empty() && range.first <= joined.back().last + 1)
            joined.back().last = std::max(joined.back().last, range.last);
        else
            joined.push_back(range);
    }
    return joined;
}

}  // namespace

std::optional<std::vector<ByteRange>> requested_ranges(std::string_view header, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    header = util::trim(header, optional_space);
    if (header.size() < unit.size() ||
        g_ascii_strncasecmp(header.data(), unit.data(), unit.size()) != 0)
        return std::nullopt;
    header.remove_prefix(unit.size());

    std::vector<ByteRange> ranges;
    std::size_t spec_count = 0;
    while (true) {
        const auto comma = header.find(',');
        const std::string_view spec = util::trim(header.substr(0, comma), optional_space);
        if (!spec.empty()) {
            if (++spec_count > max_ranges_per_request) return std::nullopt;
            const auto dash = spec.find('-');
            if (dash == std::string_view::npos) return std::nullopt;
            const std::string_view first_text = spec.substr(0, dash);
            const std::string_view last_text = spec.substr(dash + 1);
            if (first_text.empty()) {
                const auto suffix = parse_position(last_text);
                if (!suffix) return std::nullopt;
                if (*suffix > 0 && size > 0) ranges.push_back({size - std::min(*suffix, size), size - 1});
            } else {
                const auto first = parse_position(first_text);
                if (!first) return std::nullopt;
                std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
                if (!last_text.empty()) {
                    const auto parsed = parse_position(last_text);
                    if (!parsed || *parsed < *first) return std::nullopt;
                    last = *parsed;
                }
                if (*first < size) ranges.push_back({*first, std::min(last, size - 1)});
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    if (spec_count == 0) return std::nullopt;
    return merged(std::move(ranges));
}

}  // namespace sorvane::platform
