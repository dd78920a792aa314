// Starts KivaloVk again and again (offscreen, with a fresh configuration folder and so no
// settings file) until its main window has been painted for the first time, and reports the
// median time from launch to that first paint and the peak resident size of the process.
//
//   bench_app_startup [runs]      (default 15; KivaloVk is taken from this program's folder)
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string OwnFolder() {
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string s(path, static_cast<size_t>(n));
    return s.substr(0, s.rfind('/'));
}

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
    return ::remove(path);
}

struct Run {
    bool ok = false;
    double firstPaintMs = 0; // launch to first paint, seen by the program
    double wallMs = 0;       // launch to the end of the process
    long peakRssKb = 0;
    double cpuMs = 0; // user + system time of the process (independent of the load)
};

// One start with a fresh configuration folder (so without a settings file).
Run StartOnce(const std::string& program, int index, const std::string& configDir) {
    Run run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const long long launch = NowNs();
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
            entry.rfind("KIVALO_LAUNCH_NS=", 0) == 0)
            continue;
        envText.push_back(entry);
    }
    envText.push_back("XDG_CONFIG_HOME=" + configDir);
    envText.push_back("QT_QPA_PLATFORM=offscreen");
    envText.push_back("KIVALO_LAUNCH_NS=" + std::to_string(launch));
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string instance =
        "KivaloVkBench-" + std::to_string(getpid()) + "-" + std::to_string(index);
    std::vector<std::string> argText = {program, "--quit-after-first-paint", "--auto-answer",
                                        "--instance-name", instance};
    std::vector<char*> argv;
    for (std::string& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return run;
    }
    std::string output;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallMs = static_cast<double>(NowNs() - launch) / 1e6;
    run.peakRssKb = usage.ru_maxrss;
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    const size_t at = output.find("first-paint-ms ");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos) {
        run.firstPaintMs = std::strtod(output.c_str() + at + 15, nullptr);
        run.ok = run.firstPaintMs > 0;
    }
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string program = OwnFolder() + "/KivaloVk";
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "KivaloVk not found next to this program (%s)\n", program.c_str());
        return 1;
    }
    std::vector<double> paint;
    std::vector<double> wall;
    std::vector<double> rss;
    std::vector<double> cpu;
    int failures = 0;
    for (int i = -1; i < runs; ++i) { // run -1 warms the caches and is not counted
        char dir[] = "/tmp/kivalo-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return 1;
        const Run run = StartOnce(program, i + 1, dir);
        nftw(dir, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        if (i < 0)
            continue;
        if (!run.ok) {
            ++failures;
            continue;
        }
        paint.push_back(run.firstPaintMs);
        wall.push_back(run.wallMs);
        rss.push_back(static_cast<double>(run.peakRssKb));
        cpu.push_back(run.cpuMs);
    }
    if (paint.empty()) {
        std::fprintf(stderr, "no run reached its first paint\n");
        return 1;
    }
    const double median = Median(paint);
    std::printf("KivaloVk start-up, offscreen, no settings file: %zu runs (%d failed)\n",
                paint.size(), failures);
    std::printf(
        "  launch to first paint: median %.1f ms, min %.1f ms, max %.1f ms (target < 150 ms: %s)\n",
        median, *std::min_element(paint.begin(), paint.end()),
        *std::max_element(paint.begin(), paint.end()), median < 150.0 ? "met" : "MISSED");
    std::printf("  launch to process end: median %.1f ms\n", Median(wall));
    std::printf("  processor time of the start (user + system): median %.1f ms\n", Median(cpu));
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        std::printf("  machine load average during the runs: %.2f (on %ld processors)\n", load[0],
                    sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  peak resident size: median %.1f MiB, max %.1f MiB\n", Median(rss) / 1024.0,
                *std::max_element(rss.begin(), rss.end()) / 1024.0);
    return failures == 0 ? 0 : 1;
}
