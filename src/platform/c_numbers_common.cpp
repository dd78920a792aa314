// Locale-independent number conversion: own scanners for the integers, strtod_l with
// the "C" locale object for floating point (std::from_chars for plain decimals),
// std::to_chars for formatting.
#include "platform/c_numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace kivalo {
namespace {

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

struct ScannedInteger {
    bool negative = false;
    bool overflow = false; // the magnitude did not fit in 64 bits
    unsigned long long magnitude = 0;
};

ScannedInteger ScanInteger(std::string_view text) {
    ScannedInteger r;
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        r.negative = text[i] == '-';
        ++i;
    }
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (r.overflow)
            continue;
        if (r.magnitude > (ULLONG_MAX - digit) / 10) {
            r.overflow = true;
            continue;
        }
        r.magnitude = r.magnitude * 10 + digit;
    }
    return r;
}

long long SaturatedSigned(const ScannedInteger& s, long long min, long long max) {
    const unsigned long long limit = s.negative ? static_cast<unsigned long long>(-(min + 1)) + 1u
                                                : static_cast<unsigned long long>(max);
    if (s.overflow || s.magnitude > limit)
        return s.negative ? min : max;
    if (s.negative)
        return s.magnitude == limit ? min : -static_cast<long long>(s.magnitude);
    return static_cast<long long>(s.magnitude);
}

locale_t CLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Longest prefix of the form [blanks][sign]digits[.digits][(e|E)[sign]digits] with at
// least one digit in the mantissa; empty when there is none.
std::string DecimalPrefix(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return {};
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            i = j;
        }
    }
    return std::string(text.substr(start, i - start));
}

} // namespace

int CAtoi(std::string_view text) {
    return static_cast<int>(SaturatedSigned(ScanInteger(text), INT_MIN, INT_MAX));
}

long long CAtoll(std::string_view text) {
    return SaturatedSigned(ScanInteger(text), LLONG_MIN, LLONG_MAX);
}

namespace {

// A plain decimal number and nothing else: an optional '-', digits with at most one point
// and at least one digit, no exponent. The results files hold their numbers so.
bool IsPlainDecimal(std::string_view text) {
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    bool digit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

} // namespace

double CAtof(std::string_view text) {
    // Plain decimals, the numbers of every results file, are read by std::from_chars: the
    // same correctly rounded value as strtod, without the copy and the locale.
    constexpr size_t kPlainMax = 64;
    if (text.size() <= kPlainMax && IsPlainDecimal(text)) {
        double value = 0.0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size()) {
            return value;
        }
    }
    // strtod stops at the terminating NUL, which can never continue a number, so an
    // embedded NUL ends the number just as any other byte would.
    const std::string copy(text);
    const locale_t loc = CLocale();
    if (loc == static_cast<locale_t>(0))
        return 0.0;
    return strtod_l(copy.c_str(), nullptr, loc);
}

uint32_t StreamToU32(std::string_view text) {
    const ScannedInteger s = ScanInteger(text);
    if (s.overflow || s.magnitude > UINT32_MAX)
        return UINT32_MAX;
    const auto value = static_cast<uint32_t>(s.magnitude);
    return s.negative ? static_cast<uint32_t>(0u - value) : value;
}

int32_t StreamToI32(std::string_view text) {
    return static_cast<int32_t>(SaturatedSigned(ScanInteger(text), INT32_MIN, INT32_MAX));
}

float StreamToFloat(std::string_view text) {
    const std::string prefix = DecimalPrefix(text);
    if (prefix.empty())
        return 0.0f;
    const locale_t loc = CLocale();
    if (loc == static_cast<locale_t>(0))
        return 0.0f;
    const double value = strtod_l(prefix.c_str(), nullptr, loc);
    if (value > FLT_MAX)
        return FLT_MAX;
    if (value < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(value);
}

std::string FormatFixed(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 100);
    std::string out(64, '\0');
    while (true) {
        const auto r = std::to_chars(out.data(), out.data() + out.size(), value,
                                     std::chars_format::fixed, decimals);
        if (r.ec == std::errc()) {
            out.resize(static_cast<size_t>(r.ptr - out.data()));
            return out;
        }
        out.resize(out.size() * 2);
    }
}

std::string FormatGeneral(double value, int precision) {
    precision = std::clamp(precision, 1, 100);
    std::string out(64, '\0');
    while (true) {
        const auto r = std::to_chars(out.data(), out.data() + out.size(), value,
                                     std::chars_format::general, precision);
        if (r.ec == std::errc()) {
            out.resize(static_cast<size_t>(r.ptr - out.data()));
            return out;
        }
        out.resize(out.size() * 2);
    }
}

} // namespace kivalo
