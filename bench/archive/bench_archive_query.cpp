// bench_archive_query: an archive of 100,000 sets of 10 jumps (1,000 athletes, 100 sets
// each, five box heights) on SQLite and on a throw-away PostgreSQL server (started as the
// archive tests start it); then the history and the drop-height profile of one athlete,
// 50 times each for athletes picked at random, printing the median and the 90th percentile.
// Target: median under 20 ms on both backends.
//
// Environment: KIVALO_BENCH_ARCHIVE_SETS overrides the number of sets;
// KIVALO_BENCH_ARCHIVE_BACKENDS=sqlite or postgresql runs only that backend.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "pg_server.h"

namespace {

using namespace kivalo;

constexpr int kAthletes = 1000;

bool Fill(Archive& archive, int count) {
    uint32_t seed = 99;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    std::vector<ArchiveSet> batch;
    std::vector<RecordOutcome> outcomes;
    for (int i = 0; i < count; ++i) {
        ArchiveSet set;
        set.ContentHash = Sha256Hex("bench-set-" + std::to_string(i));
        char start[32];
        std::snprintf(start, sizeof start, "20%02d-%02d-%02d %02d:%02d:00",
                      20 + (i / kAthletes) % 6, 1 + i % 12, 1 + i % 28, i % 24, i % 60);
        set.StartTime = start;
        set.SubjectNumber = 1 + i % kAthletes;
        set.SubjectName = "athlete " + std::to_string(set.SubjectNumber);
        set.SubjectNameCp932 = set.SubjectName;
        set.SubjectWeightKg = 60.0f;
        set.TrialNumber = 1;
        set.BoxHeightCm = 20 + 10 * ((i / kAthletes) % 5);
        set.Station = "bench";
        set.SourcePath = "/bench/" + std::to_string(i) + ".csv";
        set.RecordedAt = "2026-01-01 00:00:00";
        uint32_t t = next(100000000);
        for (int j = 1; j <= 10; ++j) {
            ArchiveJump jump;
            jump.Number = j;
            const uint32_t contact = 150000 + next(150000);
            const uint32_t flight = 350000 + next(250000);
            jump.Times = {t, t + contact, t + contact + flight};
            jump.Metrics = ComputeJumpMetrics(jump.Times, set.SubjectWeightKg);
            set.Jumps.push_back(jump);
            t += 6000000;
        }
        batch.push_back(std::move(set));
        if (batch.size() == 1000 || i + 1 == count) {
            ArchiveError error;
            if (!archive.RecordBatch(batch, outcomes, error)) {
                std::fprintf(stderr, "bench_archive_query: %s\n", error.Message.c_str());
                return false;
            }
            batch.clear();
        }
    }
    return true;
}

struct Figures {
    double Median = 0;
    double P90 = 0;
};

template <typename F> Figures Time(F query) {
    std::vector<double> ms;
    uint32_t seed = 7;
    for (int i = 0; i < 50; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int32_t subject = 1 + static_cast<int32_t>((seed >> 8) % kAthletes);
        const auto start = std::chrono::steady_clock::now();
        if (!query(subject)) {
            return {-1, -1};
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

bool Run(const char* name, const std::string& connection, int count) {
    ArchiveError error;
    auto archive = Archive::Open(connection, error);
    if (!archive) {
        std::fprintf(stderr, "bench_archive_query: %s\n", error.Message.c_str());
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!Fill(*archive, count)) {
        return false;
    }
    const double fill =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%s: %d sets recorded in %.1f s (%.0f sets/s)\n", name, count, fill, count / fill);
    std::vector<HistoryRow> rows;
    DropHeightProfile profile;
    Figures history = Time([&](int32_t s) { return archive->History(s, {}, 3, rows, error); });
    Figures prof = Time([&](int32_t s) { return archive->Profile(s, {}, profile, error); });
    if (history.Median < 0 || prof.Median < 0) {
        std::fprintf(stderr, "bench_archive_query: %s\n", error.Message.c_str());
        return false;
    }
    std::printf("%s: history of one athlete (%zu sets): median %.2f ms, p90 %.2f ms\n", name,
                rows.size(), history.Median, history.P90);
    std::printf("%s: profile of one athlete (%zu heights): median %.2f ms, p90 %.2f ms "
                "(target: median under 20 ms)\n",
                name, profile.Rows.size(), prof.Median, prof.P90);
    return true;
}

} // namespace

int main() {
    int count = 100000;
    if (const char* env = std::getenv("KIVALO_BENCH_ARCHIVE_SETS")) {
        count = std::max(kAthletes, std::atoi(env));
    }
    char pattern[] = "/tmp/kivalo-bench-query-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("bench_archive_query: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const char* only = std::getenv("KIVALO_BENCH_ARCHIVE_BACKENDS");
    const std::string backends = only != nullptr ? only : "both";
    bool ok = backends == "postgresql" || Run("SQLite", (dir / "archive.sqlite3").string(), count);
    kivalo::test::TestPostgresServer server;
    std::string why;
    std::string uri = backends == "sqlite" ? std::string() : server.CreateDatabase(why);
    if (backends == "sqlite") {
    } else if (uri.empty()) {
        std::fprintf(stderr, "bench_archive_query: no PostgreSQL server: %s\n", why.c_str());
        ok = false;
    } else {
        ok = Run("PostgreSQL", uri, count) && ok;
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
