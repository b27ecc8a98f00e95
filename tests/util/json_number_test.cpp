/*
 * Tests format_real, which writes floats and doubles as the shortest text that reads back to the
 * same bits, and how JsonWriter writes non-finite values. Fixed tables pin the layout: plain with
 * a fraction at moderate magnitudes, scientific with one leading digit otherwise, with different
 * switch points at 32-bit width. Random draws then check every output three ways: against
 * has_number_layout, against a bound on significant digits, and by an exact bit-for-bit read back
 * through strtod or strtof.
 */
#include "util/json_number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "util/json_writer.h"

namespace sorvane::util {
namespace {

struct DoubleCase {
    double value;
    const char* text;
};

TEST(JsonNumber, DoublesUseShortestRoundTripDigitsAndTheirOwnLayout) {
    // 0.05f widened to double keeps the float's rounding error, so as a double it needs 16 digits;
    // the float table writes the same value as 0.05.
    const DoubleCase cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.0, "-1.0"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1234.5, "1234.5"},
        {123456.789, "123456.789"},
        {static_cast<double>(0.05f), "0.05000000074505806"},
        // Integral values keep ".0" up to the last value below 1e16.
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e21, "1e21"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {-2.5e300, "-2.5e300"},
        // Fractions stay plain down to 1e-5.
        {0.00001, "0.00001"},
        {0.000123, "0.000123"},
        {0.000009, "9e-6"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::lowest(), "-1.7976931348623157e308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    // The expected text is streamed on failure so that the failing case is named.
    for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text) << c.text;
}

struct FloatCase {
    float value;
    const char* text;
};

TEST(JsonNumber, FloatsAreWrittenAtThirtyTwoBitWidth) {
    // Formatted at float width, a value needs only enough digits to tell floats apart, so 0.99f
    // prints as 0.99.
    const FloatCase cases[] = {
        {0.99f, "0.99"},
        {0.05f, "0.05"},
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {16777216.0f, "16777216.0"},
        {0.3333333f, "0.3333333"},
        // The 32-bit layout turns scientific at 1e13 and below 1e-6.
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text) << c.text;
}

TEST(JsonNumber, NonFiniteValuesAreWordsInTextAndNullInJson) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(format_real(nan), "NaN");
    // A negated NaN still prints without a sign, while -inf keeps its sign.
    EXPECT_EQ(format_real(-nan), "NaN");
    EXPECT_EQ(format_real(inf), "inf");
    EXPECT_EQ(format_real(-inf), "-inf");
    EXPECT_EQ(format_real(std::numeric_limits<float>::infinity()), "inf");

    JsonWriter json;
    // JSON has no NaN or infinity, so the writer emits null for each, for double and float alike.
    json.begin_array().value(nan).value(inf).value(-inf).value(std::numeric_limits<float>::quiet_NaN());
    json.end_array();
    EXPECT_EQ(json.str(), "[null,null,null,null]");
}

bool all_digits(std::string_view text) {
    // Empty text counts as not digits, so a bare "." or "e" with nothing beside it fails.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whatever the magnitude, the text must be a JSON number laid out one of two ways: plain with
// a fraction ("0.5", "12.0"), or a single leading digit and an exponent with no '+' and no
// padding ("1e16", "2.5e-7").
bool has_number_layout(std::string_view text) {
    // One leading minus is allowed and then ignored.
    if (text.starts_with('-')) text.remove_prefix(1);
    const auto e = text.find('e');
    if (e == std::string_view::npos) {
        const auto point = text.find('.');
        if (point == std::string_view::npos) return false;
        const auto integer = text.substr(0, point);
        // The integer part must be "0" or not start with 0, so "01.0" fails. all_digits rejects an
        // empty fraction, so "12." fails too.
        return all_digits(integer) && (integer == "0" || integer[0] != '0') && all_digits(text.substr(point + 1));
    }
    auto mantissa = text.substr(0, e);
    auto exponent = text.substr(e + 1);
    // The exponent may be negative but has no '+' and no leading zero: "1e-7" passes, while "1e07"
    // and "1e+7" fail.
    if (exponent.starts_with('-')) exponent.remove_prefix(1);
    if (!all_digits(exponent) || exponent[0] == '0') return false;
    // A one-character mantissa must be a digit from 1 to 9, as in "1e16".
    if (mantissa.size() == 1) return mantissa[0] >= '1' && mantissa[0] <= '9';
    // Otherwise the mantissa is a digit, a point, then more digits not ending in 0: "2.5e-7"
    // passes, while "2.50e-7" and "2.e7" fail.
    return mantissa.size() > 2 && mantissa[0] >= '1' && mantissa[0] <= '9' && mantissa[1] == '.' &&
           all_digits(mantissa.substr(2)) && mantissa.back() != '0';
}

std::size_t significant_digits(const std::string& text) {
    std::string digits;
    // Only the part before 'e' is counted, and sign and point are skipped.
    for (char c : text.substr(0, text.find('e')))
        if (c >= '0' && c <= '9') digits += c;
    const auto first = digits.find_first_not_of('0');
    // Text that is all zeros, such as "0.0", counts as one digit.
    if (first == std::string::npos) return 1;
    // Leading and trailing zeros are not significant: "1000000000000000.0" gives 1 and "0.000123"
    // gives 3.
    return digits.find_last_not_of('0') - first + 1;
}

// Raw bit patterns cover every exponent but land almost always in the scientific layout; the
// other half of the draws are spread over the magnitudes around the plain layouts.
template <typename Real, typename Bits, typename Engine>
Real draw(Engine& random, int draw_number) {
    // Even draws reinterpret random bits as the float, which can also yield NaN or infinity;
    // callers skip those.
    if (draw_number % 2 == 0) return std::bit_cast<Real>(static_cast<Bits>(random()));
    std::uniform_real_distribution<Real> exponent(-9, 19);
    std::uniform_real_distribution<Real> sign(-1, 1);
    // Odd draws give ±10^x with x uniform in [-9, 19), around the points where the layout
    // switches.
    return std::copysign(std::pow(Real(10), exponent(random)), sign(random));
}

TEST(JsonNumber, RandomDoublesReadBackExactly) {
    std::mt19937_64 random(20240611);
    int checked = 0;
    while (checked < 4000) {
        const auto value = draw<double, std::uint64_t>(random, checked);
        // Non-finite draws are skipped without counting, so exactly 4000 finite values are
        // checked.
        if (!std::isfinite(value)) continue;
        ++checked;
        const std::string text = format_real(value);
        ASSERT_TRUE(has_number_layout(text)) << text;
        // 17 significant digits always suffice to identify a double.
        ASSERT_LE(significant_digits(text), 17u) << text;
        const double back = std::strtod(text.c_str(), nullptr);
        // Bits are compared rather than values, so -0.0 read back as 0.0 would fail.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    }
}

TEST(JsonNumber, RandomFloatsReadBackExactlyAtTheirOwnWidth) {
    std::mt19937 random(20240611);
    int checked = 0;
    while (checked < 4000) {
        const auto value = draw<float, std::uint32_t>(random, checked);
        if (!std::isfinite(value)) continue;
        ++checked;
        // value is a float here, so this call formats it at 32-bit width.
        const std::string text = format_real(value);
        ASSERT_TRUE(has_number_layout(text)) << text;
        const float back = std::strtof(text.c_str(), nullptr);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value)) << text;
        // Nine significant digits always suffice at 32-bit width; more means 64-bit digits.
        ASSERT_LE(significant_digits(text), 9u) << text;
    }
}

}  // namespace
}  // namespace sorvane::util
