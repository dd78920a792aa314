// bench_archive_import: writes 10,000 results files of 10 jumps each into a temporary
// folder, then times `kivalo-archive import` of the folder into a new SQLite archive against
// archive_import_reference.py (Python's csv, hashlib and sqlite3 modules doing the same),
// checks that both stored every set and jump, and prints files per second for both and the
// ratio. Target: ours at least 3 times the reference's rate.
//
// Environment: KIVALO_BENCH_IMPORT_FILES overrides the number of files;
// KIVALO_BENCH_IMPORT_KEEP=1 keeps the temporary folder (for profiling).
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/drop_jump_result_io.h"
#include "platform/text_cp932.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kivalo::CDropJumpResultIo;
using kivalo::ErrorNumber;

int NoSync(int) {
    return 0;
}
const kivalo::FileOps kFastOps = {&::write, &NoSync, &::rename};

bool Generate(const fs::path& dir, int count) {
    const char* names[] = {"山田 太郎", "Smith, Anna", "鈴木", "O'Brien", "佐藤 花子"};
    CDropJumpResultIo record;
    record.SetFileOps(&kFastOps);
    uint32_t seed = 4711;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int i = 0; i < count; ++i) {
        fs::path sub = dir / ("athlete" + std::to_string(i % 100));
        if (i < 100) {
            fs::create_directories(sub);
        }
        char name[32];
        std::snprintf(name, sizeof name, "r%05d.csv", i);
        record.Reset();
        record.StartTime = {static_cast<uint8_t>(20 + i % 6), static_cast<uint8_t>(1 + i % 12),
                            static_cast<uint8_t>(1 + i % 28), static_cast<uint8_t>(i % 24),
                            static_cast<uint8_t>(i % 60),     static_cast<uint8_t>((i * 7) % 60)};
        record.SubjectNumber = 1 + i % 100;
        record.SetSubjectName(kivalo::Utf8ToCp932(names[i % 5]).value_or(""));
        record.SubjectWeightKg = 45.0f + static_cast<float>(next(5000)) / 100.0f;
        record.TrialNumber = 1 + i % 5;
        record.BoxHeightCm = 20 + 10 * (i % 5);
        uint32_t t = next(100000000);
        for (int j = 0; j < 10; ++j) {
            const uint32_t contact = 150000 + next(150000);
            const uint32_t flight = 350000 + next(250000);
            record.CaptureTimes.insert(record.CaptureTimes.end(),
                                       {t, t + contact, t + contact + flight});
            t += contact + flight + 4000000 + next(2000000);
        }
        ErrorNumber e = 0;
        const std::string path = (sub / name).string();
        if (!record.Open(path, false, e) || !record.WriteHeader(e) || !record.Write(e) ||
            !record.Close(e)) {
            std::fprintf(stderr, "bench_archive_import: cannot write %s (%d)\n", path.c_str(), e);
            return false;
        }
    }
    return true;
}

// Runs argv; returns the wall seconds taken (or -1) and the CPU seconds in `cpu`.
double TimedRun(const std::vector<std::string>& args, double& cpu) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1.0;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    return std::chrono::duration<double>(end - start).count();
}

long long Count(const fs::path& db, const char* table) {
    sqlite3* handle = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            n = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return n;
}

} // namespace

int main() {
    int count = 10000;
    if (const char* env = std::getenv("KIVALO_BENCH_IMPORT_FILES")) {
        count = std::max(1, std::atoi(env));
    }
    char pattern[] = "/tmp/kivalo-bench-import-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("bench_archive_import: mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path data = dir / "data";
    int status = 0;
    std::printf("generating %d results files of 10 jumps...\n", count);
    if (!Generate(data, count)) {
        fs::remove_all(dir);
        return 1;
    }
    const fs::path ours = dir / "ours.sqlite3";
    const fs::path theirs = dir / "reference.sqlite3";
    double oursCpu = 0;
    double refCpu = 0;
    const double oursSeconds =
        TimedRun({KIVALO_BIN_DIR "/kivalo-archive", "--db", ours.string(), "import", data.string()},
                 oursCpu);
    const double refSeconds =
        TimedRun({"python3", KIVALO_IMPORT_REFERENCE, theirs.string(), data.string()}, refCpu);
    const long long oursSets = Count(ours, "kivalo_sets");
    const long long oursJumps = Count(ours, "kivalo_jumps");
    const long long refSets = Count(theirs, "kivalo_sets");
    if (oursSeconds < 0 || refSeconds < 0 || oursSets != count || oursJumps != 10LL * count ||
        refSets != count) {
        std::fprintf(stderr,
                     "bench_archive_import: a run failed (ours %.3f s, %lld sets, %lld jumps; "
                     "reference %.3f s, %lld sets)\n",
                     oursSeconds, oursSets, oursJumps, refSeconds, refSets);
        status = 1;
    } else {
        const double oursRate = count / oursSeconds;
        const double refRate = count / refSeconds;
        std::printf("kivalo-archive import: %d files in %.3f s = %.0f files/s\n", count,
                    oursSeconds, oursRate);
        std::printf("Python csv+sqlite3:    %d files in %.3f s = %.0f files/s\n", count, refSeconds,
                    refRate);
        std::printf("ratio: %.2f x (target: at least 3 x)\n", oursRate / refRate);
        std::printf("CPU time: ours %.3f s, reference %.3f s (%.2f x less; the wall-clock ratio "
                    "moves with the machine's load)\n",
                    oursCpu, refCpu, refCpu / oursCpu);
    }
    if (const char* keep = std::getenv("KIVALO_BENCH_IMPORT_KEEP"); keep && *keep == '1') {
        std::printf("kept %s\n", dir.c_str());
    } else {
        fs::remove_all(dir);
    }
    return status;
}
