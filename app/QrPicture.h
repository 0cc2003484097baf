#pragma once

#include <QImage>

class QrCode;

// A QR code as a picture for a box: black modules on white, each `moduleSize` pixels square,
// with the quiet zone. A null image for an empty code.
QImage QrPicture(const QrCode& code, int moduleSize = 4);
