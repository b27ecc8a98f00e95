// Builds compact JSON text directly. Records write themselves through this rather than
// through a JSON tree, because a tree stores every real as a double and would write a 32-bit
// float at 64-bit width; here each real keeps the width it was given.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace sorvane::util {

// Integers that are numbers: not bool, and not the character types, which are text.
template <typename T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                      !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// Appends text as a quoted JSON string. Bytes that are not well-formed UTF-8 become U+FFFD:
// names from disk need not be UTF-8, and writing them must never fail.
void append_json_string(std::string& out, std::string_view text);

// The caller writes a well-formed document: key() before each value inside an object, none
// inside an array, every begin matched by its end. Commas are placed automatically and keys
// keep the order in which they are written. Nothing is checked.
class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();

    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    // Without this a string literal would convert to bool ahead of string_view.
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(bool flag);
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(std::uint64_t number);
    // Non-finite reals have no JSON form and are written null.
    JsonWriter& value(double number);
    JsonWriter& value(float number);
    JsonWriter& value(std::nullptr_t) { return null(); }
    JsonWriter& null();

    template <JsonInteger I>
    JsonWriter& value(I number) {
        if constexpr (std::is_signed_v<I>) return value(static_cast<std::int64_t>(number));
        else return value(static_cast<std::uint64_t>(number));
    }

    template <typename T>
    JsonWriter& value(const std::optional<T>& maybe) {
        return maybe ? value(*maybe) : null();
    }

    // Inserts an already-serialised JSON value verbatim, e.g. a nested document.
    JsonWriter& raw(std::string_view json);

    const std::string& str() const& { return out_; }
    std::string take() && { return std::move(out_); }

private:
    void before_value();

    std::string out_;
    // A single flag is enough: after any complete value or an end, the next item at the
    // enclosing level needs a comma; right after a begin, none does.
    bool need_comma_ = false;
    bool after_key_ = false;
};

}  // namespace sorvane::util
