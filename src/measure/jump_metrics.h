#pragma once

// The arithmetic of the drop-jump test: one jump's six values from its three capture
// times, and the statistics of each value over a set of jumps.
//
// Capture times are unsigned 32-bit microseconds of the timing device's own clock; every
// difference is taken modulo 2^32 before it becomes a double, so a clock that wrapped
// between two captures still gives the true interval. Values are held in base units
// (seconds, metres, the ratio as a plain fraction, watts); percent and centimetres exist
// only at output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "errors/error_number.h"

namespace kivalo {

// 9.81 / 8: height = g * t^2 / 8 with g = 9.81 m/s^2.
inline constexpr double kHeightFactor = 1.22625;
inline constexpr double kGravity = 9.81;
inline constexpr double kMicrosecondsPerSecond = 1000000.0;

// One jump's three capture times, in capture order.
struct JumpTimes {
    uint32_t Landing = 0;   // contact begins
    uint32_t TakeOff = 0;   // contact ends, flight begins
    uint32_t ReLanding = 0; // flight ends

    bool operator==(const JumpTimes&) const = default;
};

// Number of values in JumpMetrics and MetricStats.
inline constexpr int kMetricCount = 6;
inline constexpr int kStatFieldCount = 6;

// Index of each value, in the order of the statistics records, the results-file columns
// and the statistics table.
enum MetricIndex : int {
    kContactTime = 0,
    kFlightTime = 1,
    kContactFlightRatio = 2,
    kJumpHeight = 3,
    kDjIndex = 4,
    kPower = 5,
};

// One jump's six values, base units.
struct JumpMetrics {
    double ContactTime = 0.0;        // s
    double FlightTime = 0.0;         // s
    double ContactFlightRatio = 0.0; // plain fraction (0.4, not 40)
    double JumpHeight = 0.0;         // m
    double DjIndex = 0.0;            // m/s
    double Power = 0.0;              // W

    // The value at `index` (MetricIndex order).
    double operator[](int index) const;
    std::array<double, kMetricCount> ToArray() const;
};

// contact = (take-off - landing) mod 2^32 / 1e6; flight = (re-landing - take-off) mod 2^32
// / 1e6; ratio = contact / flight; height = flight * 1.22625 * flight; DJ index = height /
// contact; power = DJ index * weight * 9.81 with the float weight widened to double.
// No division is guarded: IEEE rules give infinities or NaN without an error.
JumpMetrics ComputeJumpMetrics(const JumpTimes& times, float weightKg);

// Statistics of one value over the set. Stored as six doubles in this order; the positions
// are 1-based jump numbers held in doubles.
struct MetricStats {
    double Mean = 0.0;
    double StandardDeviation = 0.0; // population (divided by N)
    double Maximum = 0.0;
    double MaximumPosition = 0.0;
    double Minimum = 0.0;
    double MinimumPosition = 0.0;

    std::array<double, kStatFieldCount> ToArray() const;
    static MetricStats FromArray(const double* values); // reads six doubles
    bool operator==(const MetricStats&) const = default;
};

// Number of complete jumps in a flat capture-time sequence (length / 3, rounded down).
inline size_t CompleteJumpCount(std::span<const uint32_t> captureTimes) {
    return captureTimes.size() / 3;
}

// The three times of jump `number` (1-based). False, `times` untouched, for 0 or a number
// above the number of complete jumps.
bool GetJumpTimes(std::span<const uint32_t> captureTimes, size_t number, JumpTimes& times);

// Statistics of the set: six caller-owned arrays of doubles, one MetricStats each, in
// MetricIndex order. With no complete jump the first `count` doubles of each array are set
// to 0.0 and nothing else is written; otherwise the first six doubles of each array are
// mean, standard deviation, maximum, maximum position, minimum, minimum position. Among
// equal maxima (or minima) the later jump's number is reported.
// Returns false with err::kResCalcFailed (-2109) in `error` when a jump cannot be read
// (cannot happen with a consistent sequence); `error` is written only on failure.
bool CalcStatistics(std::span<const uint32_t> captureTimes, float weightKg, uint32_t count,
                    double* contactTime, double* flightTime, double* ratio, double* jumpHeight,
                    double* djIndex, double* power, ErrorNumber& error);

// The same into six MetricStats (count 6).
bool CalcStatistics(std::span<const uint32_t> captureTimes, float weightKg,
                    std::array<MetricStats, kMetricCount>& stats, ErrorNumber& error);

} // namespace kivalo
