// bench_show: `kivalo-results show` on one results file with many jumps. Writes sets of
// 25,000 and 150,000 jumps through the results writer, times `show` and `export` on each
// and prints rows per second, the time per row, and how the time grows with the rows
// (about 6 for 6 times the rows when it is linear in the jump count; a cost per row that
// grows with the set shows 36). Target: `show` of 150,000 rows in the same order of time
// as `export` (at most 3 times), and a growth of at most 12.
//
// Environment: KIVALO_BENCH_SHOW_ROWS overrides the larger row count (the smaller one is
// a sixth of it).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/drop_jump_result_io.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kivalo::CDropJumpResultIo;
using kivalo::ErrorNumber;

bool WriteSet(const std::string& path, uint32_t jumps) {
    CDropJumpResultIo record;
    record.StartTime = {24, 5, 6, 7, 8, 9};
    record.SubjectNumber = 12;
    record.SetSubjectName("Sample");
    record.SubjectWeightKg = 60.0f;
    record.TrialNumber = 3;
    record.BoxHeightCm = 40;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    record.CaptureTimes.reserve(3ull * jumps);
    uint32_t t = 0;
    for (uint32_t j = 0; j < jumps; ++j) {
        const uint32_t contact = 150000 + next(150000);
        const uint32_t flight = 350000 + next(250000);
        record.CaptureTimes.insert(record.CaptureTimes.end(),
                                   {t, t + contact, t + contact + flight});
        t += contact + flight + 4000000 + next(2000000); // wraps, as the device clock does
    }
    ErrorNumber e = 0;
    if (!record.Open(path, false, e) || !record.WriteHeader(e) || !record.Write(e) ||
        !record.Close(e)) {
        std::fprintf(stderr, "bench_show: cannot write %s (%d)\n", path.c_str(), e);
        return false;
    }
    return true;
}

// Best of `runs` wall-clock seconds of argv with standard output to /dev/null; -1 on a
// failure.
double BestRun(const std::vector<std::string>& args, int runs) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    double best = -1.0;
    for (int run = 0; run < runs; ++run) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            return -1.0;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return -1.0;
        }
        if (best < 0 || s < best) {
            best = s;
        }
    }
    return best;
}

} // namespace

int main() {
    uint32_t large = 150000;
    if (const char* env = std::getenv("KIVALO_BENCH_SHOW_ROWS")) {
        large = static_cast<uint32_t>(std::max(6, std::atoi(env)));
    }
    const uint32_t small = large / 6;
    char pattern[] = "/tmp/kivalo-bench-show-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("bench_show: mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const std::string tool =
        (fs::read_symlink("/proc/self/exe").parent_path() / "kivalo-results").string();
    int status = 0;
    double show[2] = {-1, -1}, exported[2] = {-1, -1};
    const uint32_t rows[2] = {small, large};
    for (int i = 0; i < 2 && status == 0; ++i) {
        const std::string file = (dir / ("set" + std::to_string(rows[i]) + ".csv")).string();
        if (!WriteSet(file, rows[i])) {
            status = 1;
            break;
        }
        show[i] = BestRun({tool, "show", file}, 3);
        exported[i] = BestRun({tool, "export", file}, 3);
        if (show[i] <= 0 || exported[i] <= 0) {
            std::printf("kivalo-results %s failed on %u rows\n", show[i] <= 0 ? "show" : "export",
                        rows[i]);
            status = 1;
            break;
        }
        std::printf("%7u rows: show %.3f s (%.0f rows/s, %.2f us/row), export %.3f s\n", rows[i],
                    show[i], rows[i] / show[i], 1e6 * show[i] / rows[i], exported[i]);
    }
    if (status == 0) {
        const double growth = show[1] / show[0];
        const double ratio = show[1] / exported[1];
        std::printf("show time for 6x the rows: %.1fx (linear: about 6; quadratic: 36) %s\n",
                    growth, growth <= 12.0 ? "OK" : "NOT LINEAR");
        std::printf("show / export at %u rows: %.1fx (target: at most 3x) %s\n", large, ratio,
                    ratio <= 3.0 ? "OK" : "BELOW TARGET");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
