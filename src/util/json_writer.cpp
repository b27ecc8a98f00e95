/*
 * Appends JSON text to out_ as each call arrives, placing commas with two flags instead of
 * tracking nesting. Every value and every begin passes through before_value, which puts a comma
 * before a sibling and none straight after a key. key() places its own comma, and the ends only
 * mark that a complete value now stands at the enclosing level. Strings are repaired to valid
 * UTF-8 when needed, then escaped.
 */
#include "util/json_writer.h"

#include <charconv>
#include <cmath>

#include "util/json_number.h"
#include "util/utf8.h"

namespace sorvane::util {

namespace {

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : text) {
        // The unsigned copy keeps bytes of 0x80 and above, which are negative as a signed char,
        // out of the control-character test, so UTF-8 passes through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
}

template <typename Integer>
void append_integer(std::string& out, Integer number) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Valid text, the usual case, is escaped in place; only invalid text is copied first.
    if (is_valid_utf8(text)) append_escaped(out, text);
    else append_escaped(out, to_valid_utf8(text));
    out += '"';
}

void JsonWriter::before_value() {
    // key() has already written any comma before the key, so a value right after it adds none.
    if (after_key_) after_key_ = false;
    else if (need_comma_) out_ += ',';
    need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    // In {"a":1,"b":2} the value 1 leaves need_comma_ set, so the key b writes the comma, and its
    // value, seeing after_key_, writes none.
    if (need_comma_) out_ += ',';
    append_json_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    before_value();
    append_integer(out_, number);
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
    before_value();
    append_integer(out_, number);
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    // Going through null() keeps the comma handling of an ordinary value.
    if (!std::isfinite(number)) return null();
    before_value();
    append_real(out_, number);
    return *this;
}

JsonWriter& JsonWriter::value(float number) {
    if (!std::isfinite(number)) return null();
    before_value();
    append_real(out_, number);
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

}  // namespace sorvane::util
