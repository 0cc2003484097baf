// Start-up time to the first painted window, peak memory and CPU used while idle, for the
// program's window and for a bare Qt window of the same size, both on the offscreen platform.
// The start-up runs take turns, so that the window and the bare window meet the same machine;
// the window is measured as it starts every day, its display face already written into the
// working folder by an earlier start, and at its very first start, which writes the face.
//
//   build/bin/velmo-startup-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kIdleSeconds = 2.0;
constexpr int kStartsPerKind = 40;

struct Run {
    double startupMs = 0;
    double idleCpuMs = 0;
    long maxRssKb = 0;
};

std::string ProbePath() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "velmo-startup-probe";
}

// Runs the probe of the given kind in the given folder (a fresh one when empty), staying idle
// for idleSeconds after its first paint.
bool RunProbe(const char* kind, const std::string& folder, double idleSeconds, Run& run) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    const std::string probe = ProbePath();
    const std::string idle = std::to_string(idleSeconds);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], 3);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (folder.empty())
            execl(probe.c_str(), probe.c_str(), kind, idle.c_str(), static_cast<char*>(nullptr));
        else
            execl(probe.c_str(), probe.c_str(), kind, idle.c_str(), folder.c_str(),
                  static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    char byte = 0;
    const bool painted = read(pipeFds[0], &byte, 1) == 1;
    run.startupMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char text[32] = {};
    std::size_t got = 0;
    for (ssize_t n;
         got < sizeof text - 1 && (n = read(pipeFds[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    run.idleCpuMs = atoll(text) / 1000.0;
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.maxRssKb = usage.ru_maxrss;
    return painted && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder kept for the benchmark's runs, as an installed program's working folder is kept.
class KeptFolder {
public:
    KeptFolder() {
        char pattern[] = "/tmp/velmo-startup-XXXXXX";
        if (mkdtemp(pattern))
            mPath = pattern;
    }
    ~KeptFolder() {
        if (!mPath.empty())
            std::filesystem::remove_all(mPath);
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The window's start to its first paint, beside the bare window's, starts taking turns; the
// iteration time is the window's usual start.
void BM_StartupBesideBareWindow(benchmark::State& state) {
    KeptFolder kept;
    Run run;
    if (kept.Path().empty() || !RunProbe("velmo", kept.Path(), 0, run)) {
        state.SkipWithError("the probe did not paint its window");
        return;
    }
    std::vector<double> bare, usual, first;
    for (auto _ : state) {
        for (int i = 0; i < kStartsPerKind; ++i) {
            if (!RunProbe("baseline", std::string(), 0, run))
                break;
            bare.push_back(run.startupMs);
            if (!RunProbe("velmo", kept.Path(), 0, run))
                break;
            usual.push_back(run.startupMs);
            if (!RunProbe("velmo", std::string(), 0, run))
                break;
            first.push_back(run.startupMs);
        }
        if (first.size() != static_cast<std::size_t>(kStartsPerKind)) {
            state.SkipWithError("the probe did not paint its window");
            return;
        }
        state.SetIterationTime(Median(usual) / 1000.0);
    }
    state.counters["bare_ms"] = Median(bare);
    state.counters["velmo_ms"] = Median(usual);
    state.counters["first_start_ms"] = Median(first);
    state.counters["ratio"] = Median(usual) / Median(bare);
    state.counters["first_start_ratio"] = Median(first) / Median(bare);
}
BENCHMARK(BM_StartupBesideBareWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Peak memory and the CPU used in the 2 s after the first paint, with nobody touching it.
void BM_IdleAfterStart(benchmark::State& state, const char* kind) {
    KeptFolder kept;
    Run run;
    for (auto _ : state) {
        if (!RunProbe(kind, kept.Path(), kIdleSeconds, run)) {
            state.SkipWithError("the probe did not paint its window");
            return;
        }
        state.SetIterationTime(run.startupMs / 1000.0);
    }
    state.counters["peak_rss_MiB"] = run.maxRssKb / 1024.0;
    state.counters["idle_cpu_ms_per_2s"] = run.idleCpuMs;
}
BENCHMARK_CAPTURE(BM_IdleAfterStart, velmo, "velmo")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleAfterStart, bare_qt_window, "baseline")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
