// Time of command exchanges against the board simulator, each beside the wire time of the
// same bytes at 9600 baud, and the host's CPU use while it waits on a silent board.
//
//   build/bin/velmo-bench --benchmark_repetitions=15 --benchmark_report_aggregates_only=true

#include "bench/QuietView.h"
#include "device/SendeBefehl.h"
#include "device/TransactionView.h"
#include "platform/TComPort.h"
#include "sim/Simulator.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>

namespace {

constexpr double kBitsPerCharacter = 10.0;
constexpr int kBaud = 9600;

struct Exchange {
    const char* command;
    const char* selector;
};

// The bytes both ways of one exchange: the command with its CR and the board's whole reply.
std::size_t ExchangeBytes(sim::Simulator& sim, const Exchange& e) {
    const std::string command = e.command;
    return command.size() + 1 +
           sim.WithBoard([&](sim::Board& board) { return board.Handle(command).size(); });
}

double WireSeconds(std::size_t bytes) {
    return bytes * kBitsPerCharacter / kBaud;
}

void RunExchanges(benchmark::State& state, int baud, const std::vector<Exchange>& exchanges) {
    sim::Options options;
    options.baud = baud;
    sim::Simulator sim(options);
    TComPort port;
    port.SetPort(QString::fromStdString(sim.DevicePath()));
    port.Open();
    QuietView view;
    std::size_t bytes = 0;
    for (const Exchange& e : exchanges)
        bytes += ExchangeBytes(sim, e);
    QString capture;
    // The first exchange on a fresh line carries start-up costs of its own.
    SendeBefehl(port, view, QStringLiteral("I"), QString(), capture);
    for (auto _ : state) {
        for (const Exchange& e : exchanges) {
            if (!SendeBefehl(port, view, QLatin1String(e.command), QLatin1String(e.selector),
                             capture))
                state.SkipWithError("the board did not answer OK");
        }
    }
    state.counters["wire_ms"] = WireSeconds(bytes) * 1000.0;
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Against a board that answers at once, the whole time is the host's own overhead.
void BM_InfoExchangeInstantBoard(benchmark::State& state) {
    RunExchanges(state, 0, {{"I", "ALLES"}});
}
BENCHMARK(BM_InfoExchangeInstantBoard)->Unit(benchmark::kMillisecond)->UseRealTime();

// Connecting: identify, read the frequency, read the memory list, at 9600 baud.
void BM_ConnectSequencePacedBoard(benchmark::State& state) {
    RunExchanges(state, kBaud, {{"I", "V"}, {"I", "F"}, {"L", ""}});
}
BENCHMARK(BM_ConnectSequencePacedBoard)->Unit(benchmark::kMillisecond)->UseRealTime();

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The share of one core the process uses while a command waits for a board that never
// answers (1000 pauses of 1 ms here; the program allows 6000).
void BM_WaitOnSilentBoard(benchmark::State& state) {
    sim::Options options;
    options.fault = sim::Fault::Silent;
    sim::Simulator sim(options);
    TComPort port;
    port.SetPort(QString::fromStdString(sim.DevicePath()));
    port.Open();
    QuietView view;
    QString capture;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        SendeBefehl(port, view, QStringLiteral("I"), QStringLiteral("V"), capture, 1000);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += ProcessCpuSeconds() - cpuBefore;
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
}
BENCHMARK(BM_WaitOnSilentBoard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
