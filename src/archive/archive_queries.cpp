// The arithmetic of the queries, the same whatever backend the sets came from: a set's
// history line from its capture times (through the program's own statistics) and an
// athlete's drop-height profile.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "archive/archive.h"

namespace kivalo {

HistoryRow ComputeHistoryRow(const ArchiveSet& set, int bestOf) {
    HistoryRow row;
    row.SetId = set.Id;
    row.StartTime = set.StartTime;
    row.Date = set.Date();
    row.TrialNumber = set.TrialNumber;
    row.BoxHeightCm = set.BoxHeightCm;
    row.JumpCount = static_cast<int32_t>(set.Jumps.size());
    if (set.Jumps.empty()) {
        return row;
    }
    std::vector<uint32_t> times;
    times.reserve(set.Jumps.size() * 3);
    for (const ArchiveJump& jump : set.Jumps) {
        times.insert(times.end(), {jump.Times.Landing, jump.Times.TakeOff, jump.Times.ReLanding});
    }
    std::array<MetricStats, kMetricCount> stats{};
    ErrorNumber error = 0;
    if (!CalcStatistics(times, set.SubjectWeightKg, stats, error)) {
        return row;
    }
    const MetricStats& dj = stats[kDjIndex];
    row.BestDjIndex = dj.Maximum;
    row.BestDjJump = static_cast<int32_t>(dj.MaximumPosition);
    row.MeanDjIndex = dj.Mean;
    row.DjIndexCv = dj.Mean != 0.0 ? dj.StandardDeviation / dj.Mean : 0.0;
    row.BestJumpHeight = stats[kJumpHeight].Maximum;
    row.MeanContactTime = stats[kContactTime].Mean;

    std::vector<double> indexes;
    indexes.reserve(set.Jumps.size());
    for (size_t i = 1; i <= set.Jumps.size(); ++i) {
        JumpTimes t;
        GetJumpTimes(times, i, t);
        indexes.push_back(ComputeJumpMetrics(t, set.SubjectWeightKg).DjIndex);
    }
    std::sort(indexes.begin(), indexes.end(), std::greater<>());
    size_t n = std::min(indexes.size(), static_cast<size_t>(std::max(bestOf, 1)));
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        sum += indexes[i];
    }
    row.BestNMeanDjIndex = sum / static_cast<double>(n);
    return row;
}

namespace {

using ProfilePoints = std::vector<std::pair<double, double>>;

// One row per box height (best and mean DJ index, jump count) with the height of the best
// jump, and the points (height, DJ index) of every jump with a finite DJ index.
DropHeightProfile ProfileRows(const std::vector<ArchiveSet>& sets, ProfilePoints& points) {
    struct Accumulator {
        double Best = -INFINITY;
        double Sum = 0.0;
        int64_t Count = 0;
    };
    std::map<int32_t, Accumulator> byHeight;
    for (const ArchiveSet& set : sets) {
        for (const ArchiveJump& jump : set.Jumps) {
            double dj = jump.Metrics.DjIndex;
            Accumulator& a = byHeight[set.BoxHeightCm];
            a.Best = std::max(a.Best, dj);
            a.Sum += dj;
            ++a.Count;
            if (std::isfinite(dj)) {
                points.emplace_back(static_cast<double>(set.BoxHeightCm), dj);
            }
        }
    }
    DropHeightProfile profile;
    double bestOfAll = -INFINITY;
    for (const auto& [height, a] : byHeight) {
        ProfileRow row;
        row.BoxHeightCm = height;
        row.BestDjIndex = a.Best;
        row.MeanDjIndex = a.Sum / static_cast<double>(a.Count);
        row.JumpCount = a.Count;
        profile.Rows.push_back(row);
        if (!profile.OptimalBoxHeightCm || a.Best > bestOfAll) {
            bestOfAll = a.Best;
            profile.OptimalBoxHeightCm = height;
        }
    }
    return profile;
}

// Solves the normal equations of y = a u^2 + b u + c with u = x - mean over the points
// (Gauss-Jordan with partial pivoting); false when the system is singular.
bool SolveCentredQuadratic(const ProfilePoints& points, long double mean, long double& a,
                           long double& b, long double& c) {
    long double s[5] = {};
    long double t[3] = {};
    for (const auto& [x, y] : points) {
        long double u = x - mean;
        long double power = 1.0L;
        for (int k = 0; k < 5; ++k) {
            s[k] += power;
            if (k < 3) {
                t[k] += power * y;
            }
            power *= u;
        }
    }
    // | s4 s3 s2 | |a|   |t2|
    // | s3 s2 s1 | |b| = |t1|
    // | s2 s1 s0 | |c|   |t0|
    long double m[3][4] = {
        {s[4], s[3], s[2], t[2]}, {s[3], s[2], s[1], t[1]}, {s[2], s[1], s[0], t[0]}};
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r) {
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) {
                pivot = r;
            }
        }
        if (m[pivot][col] == 0.0L) {
            return false;
        }
        std::swap(m[col], m[pivot]);
        for (int r = 0; r < 3; ++r) {
            if (r != col) {
                long double f = m[r][col] / m[col][col];
                for (int k = col; k < 4; ++k) {
                    m[r][k] -= f * m[col][k];
                }
            }
        }
    }
    a = m[0][3] / m[0][0];
    b = m[1][3] / m[1][1];
    c = m[2][3] / m[2][2];
    return true;
}

// Least squares parabola over the points, on heights centred at their mean for a
// well-conditioned system; nothing with fewer than three distinct heights or a singular
// system. The vertex is given when the parabola opens downwards and its top lies within
// the heights jumped.
std::optional<ProfileParabola> FitProfileParabola(const ProfilePoints& points) {
    std::map<double, int> distinct;
    for (const auto& p : points) {
        distinct[p.first]++;
    }
    if (distinct.size() < 3) {
        return std::nullopt;
    }
    long double mean = 0.0L;
    for (const auto& p : points) {
        mean += p.first;
    }
    mean /= static_cast<long double>(points.size());
    long double a = 0.0L, b = 0.0L, c = 0.0L;
    if (!SolveCentredQuadratic(points, mean, a, b, c)) {
        return std::nullopt;
    }
    // Back from u = x - mean to x.
    ProfileParabola parabola;
    parabola.A = static_cast<double>(a);
    parabola.B = static_cast<double>(b - 2.0L * a * mean);
    parabola.C = static_cast<double>(a * mean * mean - b * mean + c);
    if (a < 0.0L) {
        long double vertexU = -b / (2.0L * a);
        long double vertexX = vertexU + mean;
        double lowest = distinct.begin()->first;
        double highest = distinct.rbegin()->first;
        if (vertexX >= lowest && vertexX <= highest) {
            parabola.VertexHeightCm = static_cast<double>(vertexX);
            parabola.VertexDjIndex = static_cast<double>(c - b * b / (4.0L * a));
        }
    }
    return parabola;
}

} // namespace

DropHeightProfile ComputeProfile(const std::vector<ArchiveSet>& sets) {
    ProfilePoints points;
    DropHeightProfile profile = ProfileRows(sets, points);
    if (std::optional<ProfileParabola> parabola = FitProfileParabola(points)) {
        profile.Parabola = *parabola;
    }
    return profile;
}

} // namespace kivalo
