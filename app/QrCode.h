#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// A QR code, made by libqrencode: a square of modules, each dark or light, without the quiet
// zone around it. Medium error correction, so a code on a smudged screen still reads.
class QrCode {
public:
    // The quiet zone a reader needs around the code, in modules.
    static constexpr int kQuietZone = 4;

    // Empty when the text does not fit into a code.
    static QrCode Encode(const QByteArray& text);

    bool IsEmpty() const { return mSize == 0; }
    int Size() const { return mSize; }
    bool Dark(int x, int y) const;

    // The code for a terminal: half blocks, two rows of modules a line, with the quiet zone,
    // dark modules in black on white whatever the terminal's colours; lines end in LF.
    QString TerminalText() const;

private:
    int mSize = 0;
    std::vector<bool> mDark;
};
