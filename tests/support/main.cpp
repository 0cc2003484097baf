#include <QApplication>

#include <gtest/gtest.h>

// One application object for the whole run: widget tests need it, and the serial port and
// the font registration want one too. CTest sets the offscreen platform.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
