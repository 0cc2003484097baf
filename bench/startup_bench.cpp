// Start-up time to the first painted window, peak memory and CPU used while idle, for the
// program's window and for a bare Qt window of the same size, both on the offscreen platform.
//
//   build/bin/velmo-startup-bench --benchmark_repetitions=10
//   --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

constexpr double kIdleSeconds = 2.0;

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

bool RunProbe(const char* kind, Run& run) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    const std::string probe = ProbePath();
    const std::string idle = std::to_string(kIdleSeconds);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], 3);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(probe.c_str(), probe.c_str(), kind, idle.c_str(), static_cast<char*>(nullptr));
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

void StartupToFirstPaint(benchmark::State& state, const char* kind) {
    Run run;
    double idleCpu = 0;
    long rss = 0;
    for (auto _ : state) {
        if (!RunProbe(kind, run)) {
            state.SkipWithError("the probe did not paint its window");
            return;
        }
        state.SetIterationTime(run.startupMs / 1000.0);
        idleCpu = run.idleCpuMs;
        rss = run.maxRssKb;
    }
    state.counters["peak_rss_MiB"] = rss / 1024.0;
    // CPU the process used in the 2 s after its first paint, with nobody touching it.
    state.counters["idle_cpu_ms_per_2s"] = idleCpu;
}

BENCHMARK_CAPTURE(StartupToFirstPaint, velmo, "velmo")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(StartupToFirstPaint, bare_qt_window, "baseline")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
