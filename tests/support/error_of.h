// The error text of a result, or "<no error>", so that a test can compare it in one line.
#pragma once

#include <expected>
#include <string>

namespace sorvane::test {

template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? "<no error>" : result.error();
}

}  // namespace sorvane::test
