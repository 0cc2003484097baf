// The channel list's reader on any bytes: it refuses or accepts the whole list, an accepted
// list holds only what the unit can store, and what is written from it reads back the same.

#include "FuzzCheck.h"

#include "tuning/MemoryCsv.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const MemoryCsvResult read = ReadMemoryCsv(bytes);
    FUZZ_CHECK(read.Accepted() == read.errors.isEmpty());
    // A bounded answer, however many faults the list has.
    FUZZ_CHECK(read.errors.size() <= 21);
    if (!read.Accepted()) {
        FUZZ_CHECK(read.entries.empty());
        return 0;
    }
    FUZZ_CHECK(!read.entries.empty() && read.entries.size() <= 10);
    int previous = 0;
    for (const MemoryEntry& entry : read.entries) {
        FUZZ_CHECK(entry.channel > previous && entry.channel <= 10);
        previous = entry.channel;
        FUZZ_CHECK(entry.hz >= 144000000 && entry.hz <= 146000000);
        FUZZ_CHECK(RasterItemOfHz(entry.hz) >= 0);
        const qint64 step = entry.rasterItem == 1 ? 20000 : 12500;
        FUZZ_CHECK((entry.hz - 144000000) % step == 0);
    }
    const MemoryCsvResult again = ReadMemoryCsv(WriteMemoryCsv(read.entries));
    FUZZ_CHECK(again.Accepted() && again.entries.size() == read.entries.size());
    for (std::size_t i = 0; i < read.entries.size(); ++i) {
        FUZZ_CHECK(again.entries[i].channel == read.entries[i].channel);
        FUZZ_CHECK(again.entries[i].hz == read.entries[i].hz);
        FUZZ_CHECK(again.entries[i].skip == read.entries[i].skip);
    }
    return 0;
}
