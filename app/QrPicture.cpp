/*
 * Paints a code's dark modules as black squares on a white image, shifted by the quiet zone.
 */
#include "app/QrPicture.h"

#include "app/QrCode.h"

#include <QPainter>

QImage QrPicture(const QrCode& code, int moduleSize) {
    if (code.IsEmpty() || moduleSize < 1)
        return QImage();
    // The quiet zone counts on both sides: 21 modules become 29, which at 4 pixels each gives a
    // picture 116 pixels wide.
    const int modules = code.Size() + 2 * QrCode::kQuietZone;
    QImage picture(modules * moduleSize, modules * moduleSize, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < code.Size(); ++y)
        for (int x = 0; x < code.Size(); ++x)
            if (code.Dark(x, y))
                painter.fillRect((x + QrCode::kQuietZone) * moduleSize,
                                 (y + QrCode::kQuietZone) * moduleSize, moduleSize, moduleSize,
                                 Qt::black);
    return picture;
}
