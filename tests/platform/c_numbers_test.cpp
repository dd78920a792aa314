/*
 * Pins down the number conversions that ignore the process locale. CAtoi, CAtoll and CAtof take
 * the longest leading number, StreamToU32, StreamToI32 and StreamToFloat clamp out-of-range text,
 * and FormatFixed and FormatGeneral give printf-style %.*f and %g-style text. A randomized run
 * compares CAtof's fast path with strtod_l bit for bit. A last test switches the process to a
 * German locale to show that none of these functions picks up a decimal comma.
 */
#include "platform/c_numbers.h"
#include "support/german_locale.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace kivalo {
namespace {

TEST(CNumbers, AtoiTakesTheLeadingNumber) {
    struct Case {
        std::string text;
        int value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"  \t\n42", 42},
        {"-5", -5},
        {"+7", 7},
        {"- 5", 0},
        {"05", 5},
        {"2,", 2},
        {"3.9", 3},
        {"0x10", 0},
        {"1 2", 1},
        {"\x81\x40"
         "5",
         0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
        {std::string("4\0"
                     "5",
                     3),
         4},
    };
    // Out-of-range values clamp to INT_MAX or INT_MIN, non-ASCII bytes give 0, and parsing stops
    // at an embedded zero byte, so the three-byte text 4, zero, 5 gives 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CAtoi(c.text), c.value);
    }
    // CAtoll clamps the same way at the 64-bit limits.
    EXPECT_EQ(CAtoll("9223372036854775807"), LLONG_MAX);
    EXPECT_EQ(CAtoll("99999999999999999999"), LLONG_MAX);
    EXPECT_EQ(CAtoll("-9223372036854775808"), LLONG_MIN);
}

TEST(CNumbers, AtofTakesTheLeadingNumber) {
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"", 0.0},        {"abc", 0.0},      {"0.225", 0.225}, {" -1.5e3x", -1500.0},
        {"1.001", 1.001}, {"1,5", 1.0},      {".5", 0.5},      {"5.", 5.0},
        {"1e", 1.0},      {"60.000,", 60.0}, {"0x10", 16.0},
    };
    // Unlike CAtoi, CAtof reads 0x10 as hex 16; a comma ends the number, and a bare e with no
    // exponent digits is ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CAtof(c.text), c.value);
    }
    // Overflow gives HUGE_VAL and the text nan gives a NaN.
    EXPECT_EQ(CAtof("1e999"), HUGE_VAL);
    EXPECT_TRUE(std::isnan(CAtof("nan")));
    // The capture-time truncation the results reader relies on.
    EXPECT_EQ(static_cast<long long>(CAtof("1.001") * 1000000.0), 1000999);
}

// Plain decimals take a quicker path than strtod; it must give strtod's value bit for bit,
// including the hard cases of rounding (long digit strings, halfway values, -0).
TEST(CNumbers, AtofPlainDecimalsAsStrtod) {
    // The fixed texts include a lone point, which holds no digits, and must still match strtod's
    // result.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "-0.0",
                                      "0.1",
                                      "9007199254740993",
                                      "9007199254740993.0000000001",
                                      "2.2250738585072011",
                                      "0.30000000000000004",
                                      "123456789012345678901234567890.5",
                                      "1.7976931348623157",
                                      "4.9406564584124654",
                                      "."};
    // A fixed seed makes the 20000 generated texts the same on every run, so any failure repeats.
    uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(seed >> 33);
    };
    for (int i = 0; i < 20000; ++i) {
        // One text in four gets a minus sign; 1 to 12 digits come before the point and 0 to 19
        // after it.
        std::string text = next() % 4 == 0 ? "-" : "";
        const uint32_t before = 1 + next() % 12;
        const uint32_t after = next() % 20;
        for (uint32_t d = 0; d < before; ++d) {
            text += static_cast<char>('0' + next() % 10);
        }
        // With no fractional digits the point is still added on half the draws, which covers texts
        // such as 5.
        if (after > 0 || next() % 2 == 0) {
            text += '.';
        }
        for (uint32_t d = 0; d < after; ++d) {
            text += static_cast<char>('0' + next() % 10);
        }
        texts.push_back(text);
    }
    // strtod_l with a C locale object gives the reference value whatever the process locale is.
    const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    ASSERT_NE(cLocale, static_cast<locale_t>(0));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const double want = strtod_l(text.c_str(), nullptr, cLocale);
        const double got = CAtof(text);
        // memcmp compares bit patterns, so -0.0 against 0.0 counts as a difference, which
        // EXPECT_EQ on doubles would miss.
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << got << " != " << want;
    }
    freelocale(cLocale);
}

TEST(CNumbers, StreamConversions) {
    struct UCase {
        const char* text;
        uint32_t value;
    } ucases[] = {
        {"12abc", 12},
        {"abc", 0},
        {"258", 258},
        {"-1", 4294967295u},
        {" 9600", 9600},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"99999999999999999999999", 4294967295u},
    };
    // Negative text wraps the way stream extraction into an unsigned type does (-1 gives
    // 4294967295), while too large a value clamps to the maximum.
    for (const UCase& c : ucases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StreamToU32(c.text), c.value);
    }
    // A cast to 8 bits keeps the low byte: 258 gives 2 and 4294967295 gives 255.
    EXPECT_EQ(static_cast<uint8_t>(StreamToU32("258")), 2);
    EXPECT_EQ(static_cast<uint8_t>(StreamToU32("-1")), 255);
    EXPECT_EQ(StreamToI32("-3"), -3);
    EXPECT_EQ(StreamToI32("3000000000"), INT32_MAX);
    EXPECT_EQ(StreamToFloat("62.5"), 62.5f);
    EXPECT_EQ(StreamToFloat("-10"), -10.0f);
    EXPECT_EQ(StreamToFloat("1.23457e+06"), 1234570.0f);
    // The text inf yields 0, while finite values beyond float's range clamp to plus or minus
    // FLT_MAX.
    EXPECT_EQ(StreamToFloat("inf"), 0.0f);
    EXPECT_EQ(StreamToFloat("1e99"), FLT_MAX);
    EXPECT_EQ(StreamToFloat("-1e99"), -FLT_MAX);
    EXPECT_EQ(StreamToFloat("2e"), 2.0f);
}

TEST(CNumbers, FormatLikeCPrintf) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.225, 3, "0.225"},
        {60.0, 3, "60.000"},
        {811.99209375, 3, "811.992"},
        {0.0005, 3, "0.001"},
        {2.5, 0, "2"},
        {-0.0, 3, "-0.000"},
        {1e20, 1, "100000000000000000000.0"},
        {HUGE_VAL, 3, "inf"},
        {-HUGE_VAL, 3, "-inf"},
    };
    // Each case is also checked against snprintf with the same format, so the written expectation
    // and the C library must agree.
    for (const Case& c : cases) {
        char expected[512];
        std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
        EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text);
        EXPECT_EQ(FormatFixed(c.value, c.decimals), expected);
    }
    // DBL_MAX has 309 digits before the point; the point and three decimals bring the text to 313
    // characters.
    EXPECT_EQ(FormatFixed(DBL_MAX, 3).size(), 309u + 4u);
    EXPECT_EQ(FormatGeneral(50.0), "50");
    EXPECT_EQ(FormatGeneral(-10.0), "-10");
    EXPECT_EQ(FormatGeneral(62.5), "62.5");
    EXPECT_EQ(FormatGeneral(1234567.0), "1.23457e+06");
    EXPECT_EQ(FormatGeneral(0.0001), "0.0001");
    EXPECT_EQ(FormatGeneral(0.00001), "1e-05");
    // 62.3f widened to double is not exactly 62.3, but six significant digits round it back to
    // 62.3.
    EXPECT_EQ(FormatGeneral(static_cast<double>(62.3f)), "62.3");
}

// Switches the process to a German locale (decimal comma) for the test; generates one
// in a private folder when the system has none installed.
using test::GermanLocale;

TEST(CNumbers, IgnoresAGermanProcessLocale) {
    GermanLocale german;
    // If the switch did not take effect, the checks below would prove nothing, so the test is
    // skipped.
    if (!GermanLocale::Active())
        GTEST_SKIP() << "no German locale could be set up";
    EXPECT_EQ(FormatFixed(0.225, 3), "0.225");
    EXPECT_EQ(FormatGeneral(62.5), "62.5");
    EXPECT_EQ(CAtof("0.225"), 0.225);
    // The comma stops the parse, so the result is 0 rather than 0.225.
    EXPECT_EQ(CAtof("0,225"), 0.0);
    EXPECT_EQ(StreamToFloat("62.5"), 62.5f);
}

} // namespace
} // namespace kivalo
