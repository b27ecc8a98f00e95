// How deeply a JSON text nests, found without parsing it: the readers that build a tree, copy
// it or print parts of it recurse once per level, so a file of a few hundred kilobytes of
// brackets would exhaust the stack. Checked before such a reader sees the text.
#pragma once

#include <cstddef>
#include <string_view>

namespace sorvane::util {

// True when some array or object lies more than `limit` levels deep (the outermost is level 1).
// Brackets inside strings do not count; the text need not be valid JSON.
bool json_nests_deeper_than(std::string_view text, std::size_t limit);

}  // namespace sorvane::util
