#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace web {

// Follows the frames a page sends, to refuse one that is not masked: a client must mask every
// frame, which keeps a page's bytes from being taken for something else by a proxy between.
// Qt's WebSocket accepts unmasked frames, and does not say how a frame came; so this reads
// the bytes waiting on the line just before Qt does, taking in the same pieces as Qt's reader
// (a header, an extended length, a mask key, a whole payload), so that where it stops is
// where Qt stops.
class ClientFrames {
public:
    // Looks at what waits on the line, from where the last look stopped. Returns the number of
    // bytes Qt's reader will take of it, or -1 when a frame is not masked.
    qsizetype Look(QByteArrayView waiting);

private:
    enum class Part { Header, Length16, Length64, Mask, Payload };
    Part mPart = Part::Header;
    quint64 mLength = 0;
};

} // namespace web
