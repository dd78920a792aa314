/*
 * Turns a flat sequence of capture times, three per jump, into per-jump metrics and per-metric
 * statistics. GetJumpTimes picks one jump's triple and ComputeJumpMetrics derives its six values.
 * CalcStatistics makes two passes over every complete jump: FirstPass for sums and extremes, then
 * SecondPass for squared deviations from the means that follow. The pointer overload does the
 * work; the MetricStats overload fills a local table through it and converts each row.
 */
#include "measure/jump_metrics.h"

#include <cmath>

namespace kivalo {

// Any index outside 0..4, including negatives and 6 or more, returns Power.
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
    // Unsigned subtraction wraps, so Landing 4294967196 and TakeOff 100 give a contact of 200 us.
    const uint32_t contactUs = times.TakeOff - times.Landing; // modulo 2^32
    const uint32_t flightUs = times.ReLanding - times.TakeOff;
    m.ContactTime = static_cast<double>(contactUs) / kMicrosecondsPerSecond;
    m.FlightTime = static_cast<double>(flightUs) / kMicrosecondsPerSecond;
    // With Landing 1000000, TakeOff 1250000, ReLanding 1750000 and 70 kg: contact 0.25 s, flight
    // 0.5 s, ratio 0.5, height 0.3065625 m, DJ index 1.22625 m/s and power 842.065875 W.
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
    // Jump k occupies indices 3k-3 to 3k-1, so jump 2 reads 3, 4 and 5. With 7 times only 2 jumps
    // are complete and number 3 is refused, which keeps every index read in range.
    const size_t base = 3 * number - 3;
    times.Landing = captureTimes[base];
    times.TakeOff = captureTimes[base + 1];
    times.ReLanding = captureTimes[base + 2];
    return true;
}

namespace {

// The first pass over a set: per metric the sum, the maximum and the minimum with the jump
// each occurred on.
struct SumsAndExtremes {
    double Sum[kMetricCount] = {};
    // The extremes and positions start uninitialised; FirstPass seeds them from jump 1 before any
    // comparison.
    double Maximum[kMetricCount];
    double Minimum[kMetricCount];
    size_t MaxPos[kMetricCount];
    size_t MinPos[kMetricCount];
};

// Jump 1 seeds the extremes and is visited again; ">=" and "<=" move a position to the
// later of equal values. False when a jump's times cannot be taken.
bool FirstPass(std::span<const uint32_t> captureTimes, float weightKg, size_t n,
               SumsAndExtremes& p) {
    JumpTimes times;
    if (!GetJumpTimes(captureTimes, 1, times)) {
        return false;
    }
    // Seeding adds nothing to Sum, so the loop sums jump 1 only once; its second visit can only
    // move a position from 1 to 1.
    const JumpMetrics first = ComputeJumpMetrics(times, weightKg);
    for (int v = 0; v < kMetricCount; ++v) {
        p.Maximum[v] = p.Minimum[v] = first[v];
        p.MaxPos[v] = p.MinPos[v] = 1;
    }
    for (size_t i = 1; i <= n; ++i) {
        if (!GetJumpTimes(captureTimes, i, times)) {
            return false;
        }
        const JumpMetrics m = ComputeJumpMetrics(times, weightKg);
        for (int v = 0; v < kMetricCount; ++v) {
            const double x = m[v];
            p.Sum[v] += x;
            // For values 3, 5, 5 the maximum is 5 at position 3.
            if (x >= p.Maximum[v]) {
                p.Maximum[v] = x;
                p.MaxPos[v] = i;
            }
            if (x <= p.Minimum[v]) {
                p.Minimum[v] = x;
                p.MinPos[v] = i;
            }
        }
    }
    return true;
}

// The second pass: per metric the sum of the squared deviations from the mean.
bool SecondPass(std::span<const uint32_t> captureTimes, float weightKg, size_t n,
                const double (&mean)[kMetricCount], double (&squares)[kMetricCount]) {
    JumpTimes times;
    for (size_t i = 1; i <= n; ++i) {
        if (!GetJumpTimes(captureTimes, i, times)) {
            return false;
        }
        const JumpMetrics m = ComputeJumpMetrics(times, weightKg);
        for (int v = 0; v < kMetricCount; ++v) {
            const double d = m[v] - mean[v];
            squares[v] += d * d;
        }
    }
    return true;
}

} // namespace

bool CalcStatistics(std::span<const uint32_t> captureTimes, float weightKg, uint32_t count,
                    double* contactTime, double* flightTime, double* ratio, double* jumpHeight,
                    double* djIndex, double* power, ErrorNumber& error) {
    // The pointers are in MetricIndex order, so out[v] receives metric v.
    double* const out[kMetricCount] = {contactTime, flightTime, ratio, jumpHeight, djIndex, power};
    const size_t n = CompleteJumpCount(captureTimes);

    // Times past the last full triple are ignored: 7 times give n = 2. count is used only here;
    // otherwise six doubles go to each array whatever count is, so each array must hold at least
    // six.
    if (n == 0) {
        for (double* array : out) {
            for (uint32_t k = 0; k < count; ++k) {
                array[k] = 0.0;
            }
        }
        return true;
    }

    SumsAndExtremes p;
    if (!FirstPass(captureTimes, weightKg, n, p)) {
        error = err::kResCalcFailed;
        return false;
    }
    const double jumps = static_cast<double>(n);
    double mean[kMetricCount];
    for (int v = 0; v < kMetricCount; ++v) {
        mean[v] = p.Sum[v] / jumps;
    }
    // Population standard deviation.
    double squares[kMetricCount] = {};
    if (!SecondPass(captureTimes, weightKg, n, mean, squares)) {
        error = err::kResCalcFailed;
        return false;
    }

    for (int v = 0; v < kMetricCount; ++v) {
        double* s = out[v];
        s[0] = mean[v];
        // Contact times 0.2 and 0.3 give mean 0.25 and squares 0.005, so the deviation is
        // sqrt(0.005 / 2) = 0.05.
        s[1] = std::sqrt(squares[v] / jumps);
        s[2] = p.Maximum[v];
        s[3] = static_cast<double>(p.MaxPos[v]);
        s[4] = p.Minimum[v];
        s[5] = static_cast<double>(p.MinPos[v]);
    }
    return true;
}

bool CalcStatistics(std::span<const uint32_t> captureTimes, float weightKg,
                    std::array<MetricStats, kMetricCount>& stats, ErrorNumber& error) {
    double values[kMetricCount][kStatFieldCount];
    // count is kStatFieldCount, so an empty set zeroes all six fields of every row; each row
    // values[v] then becomes one MetricStats.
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
