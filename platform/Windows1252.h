#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The 8-bit code of the serial line: Windows-1252, the code page of the board's classic host
// on a German system. Every byte is one character; the five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) are the control characters of the same number, as
// Windows has them, so every byte comes back unchanged when encoded again.
QString DecodeWindows1252(QByteArrayView bytes);
// A character the code page has no byte for becomes "?".
QByteArray EncodeWindows1252(QStringView text);
