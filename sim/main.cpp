// velmo-sim: the control-board simulator as a program, for people without a radio at hand
// and for tools that need a peer. Prints the device path, then serves until SIGINT/SIGTERM.
#include "sim/Simulator.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pthread.h>
#include <signal.h>

namespace {

using namespace std::chrono_literals;

// The text repeats facts that the code holds elsewhere, such as the fault names, the default baud
// behaviour and the one-second pause of kHangUpPause, so a change there has to be made here by
// hand as well.
constexpr const char* kUsage = R"(Aufruf: velmo-sim [OPTION]...
Spielt die Steuerplatine des Velmogeräts auf einem Pseudo-Terminal nach. Gibt den Pfad des
Geräts als erste Zeile auf der Standardausgabe aus und bedient es, bis es unterbrochen wird
(SIGINT oder SIGTERM).

  --link PFAD        hält, solange es läuft, einen symbolischen Link PFAD auf das Gerät
                     (ersetzt einen symbolischen Link, nie eine andere Datei)
  --frequency MHZ    Frequenz zu Beginn, 144.0000 bis 146.0000 (sonst 145.5000)
  --id TEXT          Kennung in der Zeile "V:" (sonst "Velmo-Sim 1.0")
  --baud N           betreibt die Leitung mit N Baud, 10 Bit je Zeichen, in beide
                     Richtungen (sonst antwortet es sofort)
  --fault ART        verhält sich bei jedem Befehl falsch: silent, error, overlong,
                     split-cr, after-ok, garbage, hangup (nach dem Auflegen folgt eine
                     Sekunde später ein neues Gerät, dessen Pfad als weitere Zeile
                     ausgegeben wird), babble (endlose kurze Zeilen auf jeden Befehl),
                     listflood (endlose Speicherzeilen auf "L"), unsolicited (Zeilen,
                     nach denen niemand gefragt hat, ständig zwischen den Antworten)
  --log              schreibt jede empfangene Befehlszeile auf die Standardfehlerausgabe
  --help             zeigt diesen Text
)";

// How long the line stays down after a hang-up before a fresh device appears.
constexpr auto kHangUpPause = 1s;

// Sets mistakes on the command line apart from failures of the simulator: main turns this type
// into exit status 2 and a hint at --help, other exceptions into status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Walks argv once from left to right; when an option is repeated, the last one wins. --help only
// sets the flag and parsing goes on, so "--help --nonsense" still ends in a UsageError.
sim::Options ParseArguments(int argc, char** argv, bool& help) {
    sim::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::optional<std::string> value;
        // Splits "--baud=9600" into option and value at the first '='; later ones stay in the
        // value, so "--link=/tmp/a=b" gives the path "/tmp/a=b".
        if (const auto equals = option.find('=');
            option.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.erase(equals);
        }
        // Prefers the value after '=', even an empty one; otherwise it takes the next argument,
        // whatever it looks like, and moves i past it. Call it at most once per option, or a
        // second argument is swallowed.
        const auto takeValue = [&]() -> std::string {
            if (value)
                return *value;
            if (i + 1 >= argc)
                throw UsageError(option + " braucht einen Wert");
            return argv[++i];
        };
        // A flag given a value, as in "--help=x", matches neither flag branch and ends up as an
        // unknown argument.
        if (option == "--help" && !value) {
            help = true;
        } else if (option == "--log" && !value) {
            options.log = true;
        } else if (option == "--link") {
            options.linkPath = takeValue();
            if (options.linkPath.empty())
                throw UsageError("--link braucht einen Pfad");
        } else if (option == "--frequency") {
            options.frequency = takeValue();
            // Checked here so that a bad frequency is reported as a usage error, before the
            // Simulator constructor would throw std::invalid_argument for it.
            if (!sim::Board::ParseFrequency(options.frequency))
                throw UsageError(
                    "--frequency will 144.0000 bis 146.0000 in der Form 145.5000, nicht '" +
                    options.frequency + "'");
        } else if (option == "--id") {
            options.id = takeValue();
        } else if (option == "--baud") {
            const std::string text = takeValue();
            std::size_t end = 0;
            long baud = 0;
            try {
                baud = std::stol(text, &end);
            } catch (const std::exception&) {
                // std::stol throws on text without a number and on overflow; an end of 0 then
                // fails the length check below.
                end = 0;
            }
            // std::stol skips leading blanks, accepts a sign and stops at the first non-digit. The
            // digit test therefore rejects " 9600" and "+9600", the length test "9600x" (end is 4,
            // size 5). The upper bound also keeps the cast to int lossless.
            if (end != text.size() || text.empty() ||
                !std::isdigit(static_cast<unsigned char>(text[0])) || baud < 1 || baud > 10'000'000)
                throw UsageError("--baud will eine ganze Zahl von 1 bis 10000000, nicht '" + text +
                                 "'");
            options.baud = static_cast<int>(baud);
        } else if (option == "--fault") {
            const std::string text = takeValue();
            const auto fault = sim::FaultFromName(text);
            if (!fault)
                throw UsageError("unbekannte Fehlerart '" + text + "'");
            options.fault = *fault;
        } else {
            // Quotes argv[i] because option may already have been cut at its '='.
            throw UsageError("unbekanntes Argument '" + std::string(argv[i]) + "'");
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    bool help = false;
    sim::Options options;
    try {
        options = ParseArguments(argc, argv, help);
    } catch (const UsageError& error) {
        std::cerr << "velmo-sim: " << error.what() << "\nMehr mit 'velmo-sim --help'.\n";
        return 2;
    }
    if (help) {
        std::cout << kUsage;
        return 0;
    }

    // Blocked before the simulator's thread starts, so only sigtimedwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A reader that went away must not kill us when a new path is printed.
    std::signal(SIGPIPE, SIG_IGN);

    // An optional lets construction happen inside the try block while the object outlives it.
    std::optional<sim::Simulator> simulator;
    try {
        simulator.emplace(options);
    } catch (const std::exception& error) {
        std::cerr << "velmo-sim: " << error.what() << "\n";
        return 1;
    }
    // std::endl flushes, so a program reading the path through a pipe gets it at once.
    std::cout << simulator->DevicePath() << std::endl;

    // When the other side hung up; none while it has not (time_point{} is no time seen here).
    // A plain value: g++ 12 for 32-bit ARM warns of std::optional's here without cause.
    std::chrono::steady_clock::time_point hungUpAt{};
    const timespec tick{0, 50'000'000};
    for (;;) {
        // Returns early on a stop signal and with -1 after 50 ms, which makes the loop poll for a
        // hang-up.
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM)
            break;
        if (!simulator->IsHungUp())
            continue;
        const auto now = std::chrono::steady_clock::now();
        // The pause counts from the tick that notices the hang-up, so the new device comes
        // slightly more than a second after the hang-up itself.
        if (hungUpAt == std::chrono::steady_clock::time_point{}) {
            hungUpAt = now;
        } else if (now - hungUpAt >= kHangUpPause) {
            try {
                simulator->Restart();
            } catch (const std::exception& error) {
                std::cerr << "velmo-sim: " << error.what() << "\n";
                return 1;
            }
            // Cleared so that the next hang-up gets a full pause of its own.
            hungUpAt = {};
            std::cout << simulator->DevicePath() << std::endl;
        }
    }
    // Runs the destructor while the stop signals are still blocked, so a second Ctrl-C does not
    // cut the shutdown short.
    simulator.reset();
    return 0;
}
