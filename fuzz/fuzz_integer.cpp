// TryStrToInt32 against a reference reader. The first byte chooses how the rest becomes text:
// one character per byte, or UTF-16 so that digits and blanks of other scripts come along.

#include "FuzzCheck.h"
#include "IntegerReference.h"

#include "platform/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    QString text;
    if (data[0] & 1) {
        const size_t units = (size - 1) / 2;
        text.resize(static_cast<qsizetype>(units));
        for (size_t i = 0; i < units; ++i)
            text[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(
                data[1 + 2 * i] | (static_cast<unsigned>(data[2 + 2 * i]) << 8)));
    } else {
        text = Latin1Text(data + 1, size - 1);
    }

    constexpr int kUntouched = 0x5EED;
    int value = kUntouched;
    const bool ok = TryStrToInt32(text, value);
    const std::optional<std::int32_t> expected = ReferenceStrToInt32(text);
    FUZZ_CHECK(ok == expected.has_value());
    if (!ok) {
        FUZZ_CHECK(value == kUntouched);
        return 0;
    }
    FUZZ_CHECK(value == *expected);

    // What the settings writer makes of the value reads back as the same value.
    int again = 0;
    FUZZ_CHECK(TryStrToInt32(QString::number(value), again) && again == value);
    return 0;
}
