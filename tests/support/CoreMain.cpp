#include <QCoreApplication>

#include <gtest/gtest.h>

// The unit, the protocol and the station need no more than Qt Core's application object:
// this program is linked without Qt Gui, so none of them can lean on a widget.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
