#pragma once

#include <QString>

#include <array>
#include <optional>

inline constexpr int kMemoryChannels = 10;

// Index i holds the caption the unit's list gives channel i + 1; empty when the list does
// not name that channel, whose caption then stays as it is.
using MemoryCaptions = std::array<std::optional<QString>, kMemoryChannels>;

// The channel 1 to 10 that a piece of the memory list names by its first ":" field, exactly
// "M1" to "M10"; 0 for any other piece.
int MemoryChannelOf(const QString& piece);

// Reads the capture of the "L" command: every blank-free word of the answer is a piece, and
// each piece that names a channel becomes that channel's caption, the last one winning.
MemoryCaptions ParseMemoryList(const QString& capture);
