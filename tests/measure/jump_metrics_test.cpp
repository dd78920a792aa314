/*
 * Tests for ComputeJumpMetrics, which turns three microsecond timestamps into six jump values, and
 * for CalcStatistics over a flat timestamp sequence. The sequence holds three values per jump;
 * leftover values form an incomplete jump and are ignored. Expected values follow from contact =
 * t2 − t1 and flight = t3 − t2, in seconds. Height is 9.81 × flight² / 8, the DJ index is height
 * divided by contact, and power is the DJ index × weight × 9.81. Timestamps are unsigned 32-bit
 * values, so differences across the 2³² wrap still give the right intervals.
 */
#include "measure/jump_metrics.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kivalo {
namespace {

constexpr double kTol = 1e-9;

// The tolerance is relative for values above 1 and absolute below, so large power values such as
// 902.2 are compared to about 9e-7.
void ExpectMetrics(const JumpMetrics& m, const std::array<double, 6>& expected) {
    const auto got = m.ToArray();
    for (size_t v = 0; v < 6; ++v) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(got[v], expected[v], kTol * std::max(1.0, std::fabs(expected[v])));
    }
}

struct MetricsCase {
    const char* name;
    JumpTimes times;
    float weight;
    std::array<double, 6> expected; // contact, flight, ratio, height, DJ index, power
};

class JumpMetricsTest : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(JumpMetricsTest, SixValuesFromThreeTimes) {
    // For "worked": contact 0.2 s, flight 0.5 s, ratio 0.4, height 9.81 × 0.25 / 8 = 0.3065625, DJ
    // index 0.3065625 / 0.2 = 1.5328125, power 1.5328125 × 60 × 9.81 = 902.2134375.
    const MetricsCase& c = GetParam();
    ExpectMetrics(ComputeJumpMetrics(c.times, c.weight), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JumpMetricsTest,
    ::testing::Values(MetricsCase{"worked",
                                  {1000000, 1200000, 1700000},
                                  60.0f,
                                  {0.2, 0.5, 0.4, 0.3065625, 1.5328125, 902.2134375}},
                      MetricsCase{"second",
                                  {2000000, 2250000, 2750000},
                                  60.0f,
                                  {0.25, 0.5, 0.5, 0.3065625, 1.22625, 721.770750}},
                      // The clock wrapped between landing and take-off: 10 us of contact.
                      MetricsCase{
                          "wrap_contact",
                          {4294967291u, 5, 500005},
                          60.0f,
                          {0.00001, 0.5, 0.00002, 0.3065625, 30656.25, 30656.25 * 60 * 9.81}},
                      // The clock wrapped during the flight.
                      MetricsCase{"wrap_flight",
                                  {4294567296u, 4294767296u, 300000},
                                  60.0f,
                                  {0.2, 0.5, 0.4, 0.3065625, 1.5328125, 902.2134375}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JumpMetricsTest, WeightIsTheFloatWidenedToDouble) {
    const JumpMetrics m = ComputeJumpMetrics({1000000, 1200000, 1700000}, 62.3f);
    const double floatWeight = static_cast<double>(62.3f);
    // 62.3 has no exact float, so the widened value differs from the double literal 62.3 and the
    // two power results differ.
    EXPECT_EQ(floatWeight, 62.29999923706055);
    EXPECT_EQ(m.Power, m.DjIndex * floatWeight * 9.81);
    EXPECT_NE(m.Power, m.DjIndex * 62.3 * 9.81);
}

TEST(JumpMetricsTest, ZeroIntervalsFollowIeeeRules) {
    // Zero flight gives ratio 0.2 / 0 = +inf and height 0 without any exception. Zero contact
    // makes the DJ index and power infinite.
    const JumpMetrics noFlight = ComputeJumpMetrics({100, 300, 300}, 60.0f);
    EXPECT_TRUE(std::isinf(noFlight.ContactFlightRatio));
    EXPECT_EQ(noFlight.JumpHeight, 0.0);
    const JumpMetrics noContact = ComputeJumpMetrics({100, 100, 500100}, 60.0f);
    EXPECT_TRUE(std::isinf(noContact.DjIndex));
    EXPECT_TRUE(std::isinf(noContact.Power));
}

TEST(JumpTimesTest, AccessByJumpNumber) {
    const std::vector<uint32_t> seq = {1, 2, 3, 4, 5, 6, 7};
    JumpTimes t{9, 9, 9};
    // Jump numbers start at 1, so 0 is refused. Jump n uses values 3n−3 to 3n−1; jump 3 would need
    // index 8 of a 7-value sequence.
    EXPECT_FALSE(GetJumpTimes(seq, 0, t));
    EXPECT_FALSE(GetJumpTimes(seq, 3, t)); // the seventh value is a partial jump
    // A refused call leaves the output untouched.
    EXPECT_EQ(t, (JumpTimes{9, 9, 9}));
    ASSERT_TRUE(GetJumpTimes(seq, 2, t));
    EXPECT_EQ(t, (JumpTimes{4, 5, 6}));
    EXPECT_EQ(CompleteJumpCount(seq), 2u);
}

// Runs CalcStatistics into eight-double arrays filled with a sentinel.
struct StatsRun {
    bool ok = false;
    // Starts at 12345 so a test can see that a successful call never writes the error.
    ErrorNumber error = 12345;
    double a[6][8];
    MetricStats Stats(int v) const { return MetricStats::FromArray(a[v]); }
};

StatsRun RunStats(const std::vector<uint32_t>& seq, float weight, uint32_t count) {
    StatsRun r;
    for (auto& row : r.a) {
        for (double& d : row) {
            // -777 marks doubles that CalcStatistics did not write.
            d = -777.0;
        }
    }
    r.ok =
        CalcStatistics(seq, weight, count, r.a[0], r.a[1], r.a[2], r.a[3], r.a[4], r.a[5], r.error);
    return r;
}

TEST(CalcStatisticsTest, NoCompleteJumpWritesCountZeros) {
    for (const std::vector<uint32_t>& seq :
         {std::vector<uint32_t>{}, std::vector<uint32_t>{5}, std::vector<uint32_t>{5, 6}}) {
        for (uint32_t count : {6u, 8u}) {
            SCOPED_TRACE(testing::Message() << seq.size() << " values, count " << count);
            const StatsRun r = RunStats(seq, 60.0f, count);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.error, 12345); // untouched on success
            for (const auto& row : r.a) {
                for (uint32_t k = 0; k < 8; ++k) {
                    // With no complete jump only the first `count` doubles of each row are set to
                    // 0, whether count is 6 or 8.
                    EXPECT_EQ(row[k], k < count ? 0.0 : -777.0);
                }
            }
        }
    }
}

TEST(CalcStatisticsTest, OneJumpGivesItsValuesZeroDeviationPositionOne) {
    const StatsRun r = RunStats({1000000, 1200000, 1700000}, 60.0f, 8);
    ASSERT_TRUE(r.ok);
    const auto values = ComputeJumpMetrics({1000000, 1200000, 1700000}, 60.0f).ToArray();
    for (int v = 0; v < 6; ++v) {
        SCOPED_TRACE(v);
        const MetricStats s = r.Stats(v);
        // One jump gives each value as mean, maximum and minimum with deviation 0, and both
        // positions are jump 1.
        EXPECT_EQ(s.Mean, values[v]);
        EXPECT_EQ(s.StandardDeviation, 0.0);
        EXPECT_EQ(s.Maximum, values[v]);
        EXPECT_EQ(s.MaximumPosition, 1.0);
        EXPECT_EQ(s.Minimum, values[v]);
        EXPECT_EQ(s.MinimumPosition, 1.0);
        EXPECT_EQ(r.a[v][6], -777.0); // only six doubles are written
        EXPECT_EQ(r.a[v][7], -777.0);
    }
}

TEST(CalcStatisticsTest, TwoJumpsWorkedExample) {
    // A seventh value is a partial jump and is ignored.
    const StatsRun r = RunStats({0, 200000, 700000, 2000000, 2250000, 2750000, 99}, 60.0f, 6);
    ASSERT_TRUE(r.ok);
    const MetricStats contact = r.Stats(kContactTime);
    EXPECT_NEAR(contact.Mean, 0.225, kTol);
    // The deviation divides by the number of jumps. Contacts 0.2 and 0.25 differ from the 0.225
    // mean by 0.025 each, giving 0.025, where dividing by n − 1 would give 0.0354.
    EXPECT_NEAR(contact.StandardDeviation, 0.025, kTol); // population, not 0.0354
    EXPECT_EQ(contact.MaximumPosition, 2.0);
    EXPECT_EQ(contact.MinimumPosition, 1.0);

    // Equal flight times: both positions move to the later jump.
    const MetricStats flight = r.Stats(kFlightTime);
    EXPECT_EQ(flight.Mean, 0.5);
    EXPECT_EQ(flight.StandardDeviation, 0.0);
    EXPECT_EQ(flight.MaximumPosition, 2.0);
    EXPECT_EQ(flight.MinimumPosition, 2.0);
    EXPECT_EQ(r.Stats(kJumpHeight).MaximumPosition, 2.0);
    EXPECT_EQ(r.Stats(kJumpHeight).MinimumPosition, 2.0);

    const MetricStats dj = r.Stats(kDjIndex);
    EXPECT_NEAR(dj.Maximum, 1.5328125, kTol);
    EXPECT_EQ(dj.MaximumPosition, 1.0);
    EXPECT_NEAR(dj.Minimum, 1.22625, kTol);
    EXPECT_EQ(dj.MinimumPosition, 2.0);

    // The mean of 902.2134375 and 721.77075 from the two jumps.
    EXPECT_NEAR(r.Stats(kPower).Mean, 811.99209375, 1e-9);
    EXPECT_NEAR(r.Stats(kContactFlightRatio).Mean, 0.45, kTol);
}

TEST(CalcStatisticsTest, PositionsAndPopulationDeviationOverSeveralJumps) {
    // Contact times 0.3, 0.1, 0.3, 0.2, 0.1 s; flight 0.5 s each.
    std::vector<uint32_t> seq;
    // Starting 967296 microseconds before 2³² and stepping 3 s per jump, the first jump already
    // crosses the wrap, and so does t + contactUs.
    uint32_t t = 4294000000u; // runs across the clock wrap
    for (uint32_t contactUs : {300000u, 100000u, 300000u, 200000u, 100000u}) {
        seq.insert(seq.end(), {t, t + contactUs, t + contactUs + 500000u});
        t += 3000000u;
    }
    std::array<MetricStats, 6> stats;
    ErrorNumber error = 0;
    ASSERT_TRUE(CalcStatistics(seq, 70.0f, stats, error));
    const MetricStats& c = stats[kContactTime];
    EXPECT_NEAR(c.Mean, 0.2, kTol);
    // Deviations from the 0.2 mean are 0.1, −0.1, 0.1, 0, −0.1; squared they sum to 0.04, divided
    // by 5 jumps.
    EXPECT_NEAR(c.StandardDeviation, std::sqrt(0.04 / 5), kTol);
    EXPECT_NEAR(c.Maximum, 0.3, kTol);
    EXPECT_EQ(c.MaximumPosition, 3.0); // later of jumps 1 and 3
    EXPECT_NEAR(c.Minimum, 0.1, kTol);
    EXPECT_EQ(c.MinimumPosition, 5.0); // later of jumps 2 and 5
    // DJ index is largest where contact is shortest.
    EXPECT_EQ(stats[kDjIndex].MaximumPosition, 5.0);
    EXPECT_EQ(stats[kDjIndex].MinimumPosition, 3.0);
}

} // namespace
} // namespace kivalo
