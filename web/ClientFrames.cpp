/*
 * A state machine that steps over WebSocket frames piece by piece and keeps its place between
 * calls: mPart names the piece due next, mLength the payload size. An incomplete piece is not
 * counted, so the next look must begin with those same bytes.
 */
#include "web/ClientFrames.h"

namespace web {

qsizetype ClientFrames::Look(QByteArrayView waiting) {
    qsizetype at = 0;
    const auto left = [&] { return static_cast<quint64>(waiting.size() - at); };
    for (;;) {
        switch (mPart) {
        case Part::Header: {
            if (left() < 2)
                return at;
            const auto second = static_cast<quint8>(waiting[at + 1]);
            if ((second & 0x80) == 0)
                return -1;
            // Up to 125 this is the payload length itself; 126 and 127 announce a 16-bit or 64-bit
            // length behind it.
            mLength = second & 0x7F;
            at += 2;
            mPart = mLength == 126 ? Part::Length16 : mLength == 127 ? Part::Length64 : Part::Mask;
            break;
        }
        case Part::Length16:
        case Part::Length64: {
            const qsizetype size = mPart == Part::Length16 ? 2 : 8;
            if (left() < static_cast<quint64>(size))
                return at;
            mLength = 0;
            // Highest byte first: 0x01 0x2C gives 300.
            for (qsizetype i = 0; i < size; ++i)
                mLength = (mLength << 8) | static_cast<quint8>(waiting[at + i]);
            at += size;
            mPart = Part::Mask;
            break;
        }
        case Part::Mask:
            if (left() < 4)
                return at;
            at += 4;
            mPart = Part::Payload;
            break;
        // Compared unsigned, so a huge 64-bit length just waits, and the cast below sees only
        // lengths that fit the buffer.
        case Part::Payload:
            // Qt takes a payload only once it is there whole.
            if (left() < mLength)
                return at;
            at += static_cast<qsizetype>(mLength);
            mPart = Part::Header;
            break;
        }
    }
}

} // namespace web
