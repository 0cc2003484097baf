/*
 * Converts between QString and Windows-1252 through one table for 0x80 to 0x9F, indexed when
 * decoding and searched when encoding. Other bytes equal their character numbers.
 */
#include "platform/Windows1252.h"

#include <array>

namespace {

// The characters of the bytes 0x80 to 0x9F; every other byte is the character of its number.
constexpr std::array<char16_t, 32> kHighControls = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

constexpr char kNoByte = '?';

char encode(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    // The euro sign is entry 0 and gives 0x80. U+0085 is in no entry and ends as "?".
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == c)
            return static_cast<char>(0x80 + i);
    }
    return kNoByte;
}

} // namespace

QString DecodeWindows1252(QByteArrayView bytes) {
    // Exactly one character per byte, so the loop fills all of the uninitialised text.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        // char may be signed; without the cast 0x80 could be negative and miss the table range.
        const auto b = static_cast<unsigned char>(byte);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b));
    }
    return text;
}

QByteArray EncodeWindows1252(QStringView text) {
    QByteArray bytes;
    // Enough for any text, as no code unit gives more than one byte.
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A character beyond the 16-bit range is one character, though two code units.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes.append(kNoByte);
            ++i;
            continue;
        }
        bytes.append(encode(c.unicode()));
    }
    return bytes;
}
