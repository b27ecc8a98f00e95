// Values gathered into batches of a fixed size, each batch handed on as soon as it is full.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sorvane::util {

// Appends `values` to `batch`; each time the batch holds `size` values, `hand_on()` is called,
// and must leave the batch empty. Its first failure ends the appending with that failure.
template <typename T, typename HandOn>
std::expected<void, std::string> append_in_batches(std::span<const T> values, std::vector<T>& batch, std::size_t size,
                                                   HandOn hand_on) {
    while (!values.empty()) {
        const std::size_t taken = std::min(values.size(), size - batch.size());
        batch.insert(batch.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(taken));
        values = values.subspan(taken);
        if (batch.size() == size) {
            if (auto handed = hand_on(); !handed) return handed;
        }
    }
    return {};
}

}  // namespace sorvane::util
