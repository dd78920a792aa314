// bench_export: generates 10,000 results files of 10 jumps each in a temporary folder,
// then times `kivalo-results export` over all of them against export_reference.py (the
// Python csv module reading cp932), checks that both print the same rows, and prints
// files per second for both and the ratio. Target: ours at least 5 times faster.
//
// Environment: KIVALO_BENCH_EXPORT_FILES overrides the number of files.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/drop_jump_result_io.h"
#include "platform/text_cp932.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kivalo::CDropJumpResultIo;
using kivalo::ErrorNumber;

// The generator does not need each file on disk before the next: no fsync.
int NoSync(int) {
    return 0;
}
const kivalo::FileOps kFastOps = {&::write, &NoSync, &::rename};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first kTemplates files are written through the results writer; the rest are byte
// copies of them (writing every file through the atomic writer would time the disk).
constexpr int kTemplates = 200;

bool Generate(const fs::path& dir, int count, std::vector<std::string>& paths) {
    const char* names[] = {"山田 太郎", "Smith, Anna", "鈴木", "O'Brien", "佐藤 花子"};
    CDropJumpResultIo record;
    record.SetFileOps(&kFastOps);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    std::vector<std::string> templates;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "r%05d.csv", i);
        const std::string path = (dir / name).string();
        if (i >= kTemplates) {
            const std::string& bytes = templates[static_cast<size_t>(i % kTemplates)];
            std::ofstream out(path, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "bench_export: cannot write %s\n", path.c_str());
                return false;
            }
            paths.push_back(path);
            continue;
        }
        record.Reset();
        record.StartTime = {static_cast<uint8_t>(20 + i % 6), static_cast<uint8_t>(1 + i % 12),
                            static_cast<uint8_t>(1 + i % 28), static_cast<uint8_t>(i % 24),
                            static_cast<uint8_t>(i % 60),     static_cast<uint8_t>((i * 7) % 60)};
        record.SubjectNumber = 1 + i % 300;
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
        if (!record.Open(path, false, e) || !record.WriteHeader(e) || !record.Write(e) ||
            !record.Close(e)) {
            std::fprintf(stderr, "bench_export: cannot write %s (%d)\n", path.c_str(), e);
            return false;
        }
        templates.push_back(ReadAll(path));
        paths.push_back(path);
    }
    return true;
}

// Runs argv with standard output into `out`; returns the seconds taken, or -1.
double TimedRun(const std::vector<std::string>& args, const fs::path& out) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1.0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    return std::chrono::duration<double>(end - start).count();
}

} // namespace

int main() {
    int count = 10000;
    if (const char* env = std::getenv("KIVALO_BENCH_EXPORT_FILES")) {
        count = std::max(1, std::atoi(env));
    }
    char pattern[] = "/tmp/kivalo-bench-export-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("bench_export: mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path data = dir / "data";
    fs::create_directory(data);
    int status = 0;

    std::vector<std::string> paths;
    const auto genStart = std::chrono::steady_clock::now();
    if (!Generate(data, count, paths)) {
        fs::remove_all(dir);
        return 1;
    }
    const double genSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - genStart).count();

    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string tool = (self.parent_path() / "kivalo-results").string();
    std::vector<std::string> ours = {tool, "export"};
    ours.insert(ours.end(), paths.begin(), paths.end());
    std::vector<std::string> reference = {"python3", KIVALO_EXPORT_REFERENCE};
    reference.insert(reference.end(), paths.begin(), paths.end());

    // Best of three for ours, best of two for the reference (the files are in the page
    // cache after generation, so both read from memory).
    double oursBest = -1.0, refBest = -1.0;
    for (int run = 0; run < 3; ++run) {
        const double s = TimedRun(ours, dir / "ours.csv");
        if (s >= 0 && (oursBest < 0 || s < oursBest)) {
            oursBest = s;
        }
    }
    for (int run = 0; run < 2; ++run) {
        const double s = TimedRun(reference, dir / "reference.csv");
        if (s >= 0 && (refBest < 0 || s < refBest)) {
            refBest = s;
        }
    }

    std::printf("files: %d of 10 jumps (generated in %.2f s)\n", count, genSeconds);
    if (oursBest <= 0 || refBest <= 0) {
        std::printf("export failed: kivalo-results %s, reference %s\n",
                    oursBest > 0 ? "ok" : "FAILED", refBest > 0 ? "ok" : "FAILED");
        status = 1;
    } else {
        const bool same = ReadAll(dir / "ours.csv") == ReadAll(dir / "reference.csv");
        const double oursRate = count / oursBest;
        const double refRate = count / refBest;
        std::printf("kivalo-results export: %.3f s, %.0f files/s\n", oursBest, oursRate);
        std::printf("python csv reference:  %.3f s, %.0f files/s\n", refBest, refRate);
        std::printf("ratio: %.1fx (target: at least 5x) %s\n", oursRate / refRate,
                    oursRate / refRate >= 5.0 ? "OK" : "BELOW TARGET");
        std::printf("outputs identical: %s\n", same ? "yes" : "NO");
        if (!same) {
            status = 1;
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
