#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// A second, deliberately different reading of a 32-bit integer text (leading blanks, one sign,
// decimal digits or "$"/"x"/"X"/"0x"/"0X" with hex digits, nothing after them): it collects
// the digits first and judges the range by their count, so it shares no arithmetic with the
// reader under test.
inline std::optional<std::int32_t> ReferenceStrToInt32(const QString& text) {
    std::u16string s(reinterpret_cast<const char16_t*>(text.utf16()),
                     static_cast<size_t>(text.size()));
    size_t i = s.find_first_not_of(u" \t");
    if (i == std::u16string::npos)
        return std::nullopt;
    bool negative = false;
    if (s[i] == u'+' || s[i] == u'-') {
        negative = s[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (s.compare(i, 1, u"$") == 0 || s.compare(i, 1, u"x") == 0 || s.compare(i, 1, u"X") == 0) {
        hex = true;
        i += 1;
    } else if (s.compare(i, 2, u"0x") == 0 || s.compare(i, 2, u"0X") == 0) {
        hex = true;
        i += 2;
    }
    std::u16string digits = i < s.size() ? s.substr(i) : std::u16string();
    if (digits.empty())
        return std::nullopt;
    const std::u16string allowed = hex ? u"0123456789abcdefABCDEF" : u"0123456789";
    if (digits.find_first_not_of(allowed) != std::u16string::npos)
        return std::nullopt;

    const size_t firstSignificant = digits.find_first_not_of(u'0');
    digits = firstSignificant == std::u16string::npos ? u"0" : digits.substr(firstSignificant);
    if (digits.size() > (hex ? 8u : 10u))
        return std::nullopt;
    std::string narrow(digits.begin(), digits.end());
    const std::uint64_t magnitude = std::stoull(narrow, nullptr, hex ? 16 : 10);

    if (hex) {
        const auto pattern = static_cast<std::uint32_t>(magnitude);
        return static_cast<std::int32_t>(negative ? ~pattern + 1u : pattern);
    }
    const std::int64_t signedValue =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(signedValue);
}
