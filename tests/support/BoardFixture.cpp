#include "support/BoardFixture.h"

void BoardFixture::WritePortSettings(const QString& extraLines) {
    WriteFile(QStringLiteral("comsetup.ini"),
              QStringLiteral("[ComPort]\nPort=%1\n%2")
                  .arg(QString::fromStdString(sim.DevicePath()), extraLines)
                  .toUtf8());
}
