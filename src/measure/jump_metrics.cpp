#include "measure/jump_metrics.h"

#include <cmath>

namespace kivalo {

double JumpMetrics::operator[](int index) const {
    switch (index) {
    case kContactTime:
        return ContactTime;
    case kFlightTime:
        return FlightTime;
    case kContactFlightRatio:
        return ContactFlightRatio;
    case kJumpHeight:
        return JumpHeight;
    case kDjIndex:
        return DjIndex;
    default:
        return Power;
    }
}

std::array<double, kMetricCount> JumpMetrics::ToArray() const {
    return {ContactTime, FlightTime, ContactFlightRatio, JumpHeight, DjIndex, Power};
}

JumpMetrics ComputeJumpMetrics(const JumpTimes& times, float weightKg) {
    JumpMetrics m;
    const uint32_t contactUs = times.TakeOff - times.Landing; // modulo 2^32
    const uint32_t flightUs = times.ReLanding - times.TakeOff;
    m.ContactTime = static_cast<double>(contactUs) / kMicrosecondsPerSecond;
    m.FlightTime = static_cast<double>(flightUs) / kMicrosecondsPerSecond;
    m.ContactFlightRatio = m.ContactTime / m.FlightTime;
    m.JumpHeight = m.FlightTime * kHeightFactor * m.FlightTime;
    m.DjIndex = m.JumpHeight / m.ContactTime;
    m.Power = m.DjIndex * static_cast<double>(weightKg) * kGravity;
    return m;
}

std::array<double, kStatFieldCount> MetricStats::ToArray() const {
    return {Mean, StandardDeviation, Maximum, MaximumPosition, Minimum, MinimumPosition};
}

MetricStats MetricStats::FromArray(const double* v) {
    return MetricStats{v[0], v[1], v[2], v[3], v[4], v[5]};
}

bool GetJumpTimes(std::span<const uint32_t> captureTimes, size_t number, JumpTimes& times) {
    if (number == 0 || number > CompleteJumpCount(captureTimes)) {
        return false;
    }
    const size_t base = 3 * number - 3;
    times.Landing = captureTimes[base];
    times.TakeOff = captureTimes[base + 1];
    times.ReLanding = captureTimes[base + 2];
    return true;
}

bool CalcStatistics(std::span<const uint32_t> captureTimes, float weightKg, uint32_t count,
                    double* contactTime, double* flightTime, double* ratio, double* jumpHeight,
                    double* djIndex, double* power, ErrorNumber& error) {
    double* const out[kMetricCount] = {contactTime, flightTime, ratio, jumpHeight, djIndex, power};
    const size_t n = CompleteJumpCount(captureTimes);

    if (n == 0) {
        for (double* array : out) {
            for (uint32_t k = 0; k < count; ++k) {
                array[k] = 0.0;
            }
        }
        return true;
    }

    // First pass: sums, maxima and minima. Jump 1 seeds the extremes and is visited again;
    // ">=" and "<=" move a position to the later of equal values.
    JumpTimes times;
    if (!GetJumpTimes(captureTimes, 1, times)) {
        error = err::kResCalcFailed;
        return false;
    }
    const JumpMetrics first = ComputeJumpMetrics(times, weightKg);
    double sum[kMetricCount] = {};
    double maximum[kMetricCount];
    double minimum[kMetricCount];
    size_t maxPos[kMetricCount];
    size_t minPos[kMetricCount];
    for (int v = 0; v < kMetricCount; ++v) {
        maximum[v] = minimum[v] = first[v];
        maxPos[v] = minPos[v] = 1;
    }
    for (size_t i = 1; i <= n; ++i) {
        if (!GetJumpTimes(captureTimes, i, times)) {
            error = err::kResCalcFailed;
            return false;
        }
        const JumpMetrics m = ComputeJumpMetrics(times, weightKg);
        for (int v = 0; v < kMetricCount; ++v) {
            const double x = m[v];
            sum[v] += x;
            if (x >= maximum[v]) {
                maximum[v] = x;
                maxPos[v] = i;
            }
            if (x <= minimum[v]) {
                minimum[v] = x;
                minPos[v] = i;
            }
        }
    }
    const double jumps = static_cast<double>(n);
    double mean[kMetricCount];
    for (int v = 0; v < kMetricCount; ++v) {
        mean[v] = sum[v] / jumps;
    }

    // Second pass: population standard deviation.
    double squares[kMetricCount] = {};
    for (size_t i = 1; i <= n; ++i) {
        if (!GetJumpTimes(captureTimes, i, times)) {
            error = err::kResCalcFailed;
            return false;
        }
        const JumpMetrics m = ComputeJumpMetrics(times, weightKg);
        for (int v = 0; v < kMetricCount; ++v) {
            const double d = m[v] - mean[v];
            squares[v] += d * d;
        }
    }

    for (int v = 0; v < kMetricCount; ++v) {
        double* s = out[v];
        s[0] = mean[v];
        s[1] = std::sqrt(squares[v] / jumps);
        s[2] = maximum[v];
        s[3] = static_cast<double>(maxPos[v]);
        s[4] = minimum[v];
        s[5] = static_cast<double>(minPos[v]);
    }
    return true;
}

bool CalcStatistics(std::span<const uint32_t> captureTimes, float weightKg,
                    std::array<MetricStats, kMetricCount>& stats, ErrorNumber& error) {
    double values[kMetricCount][kStatFieldCount];
    if (!CalcStatistics(captureTimes, weightKg, kStatFieldCount, values[0], values[1], values[2],
                        values[3], values[4], values[5], error)) {
        return false;
    }
    for (int v = 0; v < kMetricCount; ++v) {
        stats[static_cast<size_t>(v)] = MetricStats::FromArray(values[v]);
    }
    return true;
}

} // namespace kivalo
