/*
 * Formats reals by asking std::to_chars for the shortest round-trip digits in scientific form,
 * then laying those digits out again as plain or scientific text according to their decimal
 * exponent. One template serves both widths. A PlainRange per width decides where plain layout
 * gives way to scientific, and format_real only wraps append_real in a fresh string.
 */
#include "util/json_number.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace sorvane::util {

namespace {

// Range of decimal exponents (value = d.ddd × 10^exponent) laid out without an exponent.
struct PlainRange {
    int min_exponent;
    int max_exponent;
};

// Plain for exponents -5 to 15: 123.0 and 0.00001 stay plain, while 1e16 and 0.000001 (exponent
// -6) go scientific.
constexpr PlainRange double_range{-5, 15};
// For floats 1e12 is still plain but 1e13 is not, and 0.000001 stays plain.
constexpr PlainRange float_range{-6, 12};

template <typename Real>
void append_shortest(std::string& out, Real value, PlainRange plain) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }

    // std::to_chars without a precision gives the shortest digits that round-trip at the
    // argument's own width; only their layout is ours.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    assert(ec == std::errc{});
    (void)ec;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    std::size_t e_pos = text.find('e');
    std::string_view mantissa = text.substr(0, e_pos);
    // to_chars writes the exponent with a sign, as in "e+05", and from_chars rejects a leading
    // '+', so it is stripped first.
    std::string_view exponent_text = text.substr(e_pos + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The digits are lead.fraction × 10^exponent: "1.234e+05" gives "1", "234" and 5.
    const char lead = mantissa.front();
    // A single significant digit comes without a point ("5e+00"), which leaves the fraction empty.
    const std::string_view fraction = mantissa.size() > 2 ? mantissa.substr(2) : std::string_view{};
    const auto integer_digits = static_cast<std::size_t>(exponent + 1);

    if (exponent >= 0 && exponent <= plain.max_exponent) {
        out += lead;
        if (fraction.size() < integer_digits) {
            out += fraction;
            // Worked: 1.234e+05 has 6 integer digits, so "1", "234", two zeros and ".0" give
            // "123400.0".
            out.append(integer_digits - 1 - fraction.size(), '0');
            out += ".0";
        } else {
            out += fraction.substr(0, integer_digits - 1);
            out += '.';
            out += fraction.substr(integer_digits - 1);
        }
    } else if (exponent < 0 && exponent >= plain.min_exponent) {
        out += "0.";
        // Worked: 1.5e-03 gives "0.", two zeros, "1" and "5", which makes "0.0015".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += lead;
        out += fraction;
    } else {
        out += lead;
        if (!fraction.empty()) {
            out += '.';
            out += fraction;
        }
        out += 'e';
        char exponent_buffer[8];
        auto written = std::to_chars(exponent_buffer, exponent_buffer + sizeof exponent_buffer, exponent);
        out.append(exponent_buffer, written.ptr);
    }
}

}  // namespace

void append_real(std::string& out, double value) { append_shortest(out, value, double_range); }

void append_real(std::string& out, float value) { append_shortest(out, value, float_range); }

std::string format_real(double value) {
    std::string out;
    append_real(out, value);
    return out;
}

std::string format_real(float value) {
    std::string out;
    append_real(out, value);
    return out;
}

}  // namespace sorvane::util
