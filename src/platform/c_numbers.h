// Numbers in files and dialogs, read and written by the C rules whatever the process
// locale says (a German locale must not turn 0.225 into 0,225).
//
// Reading follows the C leading-number conversion: leading blanks (space, \t, \n, \v,
// \f, \r) are skipped, an optional sign is taken, then the longest prefix that forms a
// number; the first byte that cannot continue it ends it; a text without a number gives
// 0. Out-of-range values saturate instead of being undefined.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivalo {

// C atoi: a decimal integer; values beyond the int range saturate to INT_MIN / INT_MAX.
int CAtoi(std::string_view text);
// C atoll: as CAtoi for long long.
long long CAtoll(std::string_view text);
// C atof: a floating-point number (decimal, hexadecimal, "inf", "nan" as strtod takes
// them); an overflow gives +/-HUGE_VAL, an underflow 0 or a subnormal.
double CAtof(std::string_view text);

// Standard stream extraction (operator>> in decimal, classic locale):
// unsigned: a negative number wraps modulo 2^32 ("-1" gives 4294967295); a magnitude
// beyond 32 bits gives 4294967295.
uint32_t StreamToU32(std::string_view text);
// signed: beyond the range gives INT32_MIN / INT32_MAX.
int32_t StreamToI32(std::string_view text);
// float: decimal digits, point and exponent only (no "inf", "nan" or hexadecimal);
// beyond the float range gives +/-FLT_MAX.
float StreamToFloat(std::string_view text);

// printf("%.Nf") in the C locale: fixed-point, exactly `decimals` digits after the
// point (0 means no point), correctly rounded; "inf", "-inf", "nan" as printf writes
// them. decimals is limited to 0..100.
std::string FormatFixed(double value, int decimals);
// printf("%.Ng") in the C locale, which is also the default stream form of a double
// (precision 6): 50 -> "50", 62.5 -> "62.5", 1234567 -> "1.23457e+06".
std::string FormatGeneral(double value, int precision = 6);

} // namespace kivalo
