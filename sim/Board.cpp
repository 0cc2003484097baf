/*
 * Answers the control board's text commands from memory, without any serial line. Handle picks the
 * command by its first letter and works on one current frequency and ten memory texts. Frequencies
 * are checked and turned into whole units of 100 Hz on the way in and formatted on the way out.
 * Nothing here locks, so callers on several threads must take turns.
 */
#include "sim/Board.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

const std::string kOk = "OK\r\n";
const std::string kError = "ERROR\r\n";

// Ten distinct channels of the band: some lie only on the 12.5 kHz raster, some only on the
// 20 kHz one, and the last is the band's upper edge.
constexpr std::array<const char*, Board::kMemoryCount> kFactoryMemories = {
    "144.0125", "144.0200", "144.5000", "144.8000", "145.0000",
    "145.2125", "145.3500", "145.6600", "145.7875", "146.0000"};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "1" to "10", written without a leading zero.
std::optional<int> ParseMemoryNumber(std::string_view text) {
    // The length limit also keeps the sum below 100. "1" and "10" pass; "01", "11" and "+1" do
    // not.
    if (text.empty() || text.size() > 2 || text[0] == '0')
        return std::nullopt;
    int number = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > Board::kMemoryCount)
        return std::nullopt;
    return number;
}

std::string Line(std::string_view text) {
    return std::string(text) + "\r\n";
}

} // namespace

Board::Board(std::string id, const std::string& frequency) : mId(std::move(id)) {
    // The start frequency goes through the same check as one sent with "F".
    if (!SetFrequency(frequency))
        throw std::invalid_argument("not a frequency of the band in the form 145.5000: " +
                                    frequency);
    for (int i = 0; i < kMemoryCount; ++i)
        mMemories[static_cast<std::size_t>(i)] = kFactoryMemories[static_cast<std::size_t>(i)];
}

std::string Board::Handle(const std::string& commandLine) {
    // "I" and "L" must be the whole line: "I5" falls through to the switch and gets ERROR.
    if (commandLine == "I") {
        // Replies are built by appending: g++ 12 at -O3 warns falsely on `"V:" + text`.
        std::string reply = "V:";
        reply.append(mId).append("\r\nF:").append(Frequency()).append("\r\n");
        return reply + Line("B:144.0000-146.0000") + kOk;
    }
    if (commandLine == "L") {
        std::string reply;
        for (int n = 1; n <= kMemoryCount; ++n)
            reply.append("M")
                .append(std::to_string(n))
                .append(":")
                .append(Memory(n))
                .append("\r\n");
        return reply + kOk;
    }
    // The code below takes the first character off, which an empty line does not have.
    if (commandLine.empty())
        return kError;
    const std::string_view argument = std::string_view(commandLine).substr(1);
    switch (commandLine[0]) {
    case 'F':
        return SetFrequency(argument) ? kOk : kError;
    case 'R':
        if (auto number = ParseMemoryNumber(argument))
            return SetFrequency(Memory(*number)) ? kOk : kError;
        return kError;
    case 'W':
        if (auto number = ParseMemoryNumber(argument)) {
            SetMemory(*number, Frequency());
            return kOk;
        }
        return kError;
    default:
        return kError;
    }
}

std::string Board::Frequency() const {
    return FormatFrequency(mFrequency);
}

bool Board::SetFrequency(std::string_view megahertz) {
    const auto units = ParseFrequency(megahertz);
    if (!units)
        return false;
    mFrequency = *units;
    return true;
}

const std::string& Board::Memory(int number) const {
    // Number 0 wraps round to a huge index, which at() rejects like any other beyond the last.
    return mMemories.at(static_cast<std::size_t>(number - 1));
}

void Board::SetMemory(int number, std::string content) {
    mMemories.at(static_cast<std::size_t>(number - 1)) = std::move(content);
}

std::optional<int> Board::ParseFrequency(std::string_view megahertz) {
    if (megahertz.size() != 8 || megahertz[3] != '.')
        return std::nullopt;
    // Skipping the point reads "145.5000" as 1455000. Seven digits stay below ten million, so an
    // int cannot overflow.
    int units = 0;
    for (std::size_t i = 0; i < megahertz.size(); ++i) {
        if (i == 3)
            continue;
        if (!IsDigit(megahertz[i]))
            return std::nullopt;
        units = units * 10 + (megahertz[i] - '0');
    }
    // Both band edges are valid.
    if (units < kBandStart || units > kBandEnd)
        return std::nullopt;
    return units;
}

std::string Board::FormatFrequency(int units) {
    char text[16];
    // The zero padding keeps the decimals in place: 1440125 gives 144 and 125, written "144.0125".
    std::snprintf(text, sizeof text, "%03d.%04d", units / 10000, units % 10000);
    return text;
}

} // namespace sim
