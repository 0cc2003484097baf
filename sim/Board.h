#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The control board without its line: identification, current frequency and ten memories,
// and the answer to one command line at a time. Frequencies are whole multiples of 100 Hz,
// the board's fourth MHz decimal, so every frequency text it accepts comes back unchanged.
class Board {
public:
    static constexpr int kMemoryCount = 10;
    // 144.0000 and 146.0000 MHz in units of 100 Hz.
    static constexpr int kBandStart = 1440000;
    static constexpr int kBandEnd = 1460000;
    static constexpr const char* kDefaultId = "Velmo-Sim 1.0";
    static constexpr const char* kDefaultFrequency = "145.5000";

    // Throws std::invalid_argument when the frequency is not one ParseFrequency accepts.
    explicit Board(std::string id = kDefaultId, const std::string& frequency = kDefaultFrequency);

    // The complete reply to one command line (given without its CR): lines ended by CR LF,
    // the last one "OK" or "ERROR".
    std::string Handle(const std::string& commandLine);

    const std::string& Id() const { return mId; }
    void SetId(std::string id) { mId = std::move(id); }

    // The current frequency in MHz with four decimals, "145.5000".
    std::string Frequency() const;
    // False, and the frequency unchanged, unless the text is ddd.dddd within the band.
    bool SetFrequency(std::string_view megahertz);

    // Memory 1 to 10 as the board reports it after "Mn:" (std::out_of_range otherwise). The
    // content is the board's own: tests may store any text, "R" only recalls a frequency.
    const std::string& Memory(int number) const;
    void SetMemory(int number, std::string content);

    // "ddd.dddd" within 144.0000..146.0000 as units of 100 Hz; nothing for any other text.
    static std::optional<int> ParseFrequency(std::string_view megahertz);
    static std::string FormatFrequency(int units);

private:
    std::string mId;
    int mFrequency = kBandStart;
    std::array<std::string, kMemoryCount> mMemories;
};

} // namespace sim
