// The Range header of a player's request: which bytes of a file it asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sorvane::platform {

// Inclusive on both ends, as HTTP writes them.
struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;
};

// The parts of a file of `size` bytes that a Range header asks for, each end clamped to the file,
// merged and in file order. nullopt: not a byte-range set, or one of more ranges than a player
// asks for, and the request is answered as if it had no Range header. An
// empty list: a well-formed set of which nothing lies inside the file (416).
std::optional<std::vector<ByteRange>> requested_ranges(std::string_view header, std::uint64_t size);

}  // namespace sorvane::platform
