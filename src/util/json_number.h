// Real numbers as text: the shortest decimal that reads back to the same value at the
// value's own width, so a 32-bit float stays short (0.99, not 0.9900000095367432).
#pragma once

#include <string>

namespace sorvane::util {

// Layout: integral values below 1e16 keep ".0" ("1.0", "100.0") so that they still read as
// reals; small magnitudes stay plain ("0.00001"); everything else is scientific without '+'
// or exponent padding ("1e16", "1.5e-7"). 32-bit floats switch to scientific at 1e13 and
// below 1e-6 rather than at 1e16 and below 1e-5, as the established JSON writers do for that
// width. Non-finite values are written "NaN", "inf", "-inf": right for logs, not JSON, so
// JsonWriter writes null for them and never reaches these words.
void append_real(std::string& out, double value);
void append_real(std::string& out, float value);

std::string format_real(double value);
std::string format_real(float value);

}  // namespace sorvane::util
