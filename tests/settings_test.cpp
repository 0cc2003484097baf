/*
 * Exercises the settings dialog, the two files behind it and its list and spin controls, mostly
 * through real clicks and key presses. A typical test prepares mPort and the files in a temporary
 * folder, lets runDialog open the dialog and hand it to a callback, and afterwards compares mPort
 * and the exact bytes on disk. mPort and the settings file outlive a single dialog, so tests that
 * open several reset whatever the previous one stored. The port lister, device folder, box
 * recorder, application style and default locale are set for the whole process and must be put
 * back before the next test.
 */
#include "platform/TComPort.h"
#include "settings/TEinstDlg.h"
#include "widgets/ComComboBox.h"
#include "widgets/MessageBox.h"
#include "widgets/SpinEdit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>

namespace {

// Bytes as std::string, which a failing expectation prints as text.
std::string readBytes(const QString& path) {
    QFile file(path);
    // A file that can't be opened reads like an empty one, so comparing the result with expected
    // text also catches a file that was never written.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Replaces the whole file. The assertions return only from this helper: a failed write marks the
// test as failed, but the caller carries on with whatever is on disk.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Finds a control at any depth by its object name. A missing name is recorded as a failure and
// still returned as null, so a caller that uses the result at once crashes after the message; only
// the layout test checks for null and goes on.
template <typename Widget> Widget* child(QWidget& parent, const char* name) {
    auto* widget = parent.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// The text field inside a spin edit, where the user types.
QLineEdit* editOf(SpinEdit* spin) {
    return spin->findChild<QLineEdit*>();
}

// The named control that has the focus (a spin edit's inner field counts as the spin edit).
QString focusedName() {
    QWidget* widget = QApplication::focusWidget();
    // The inner line edit is what really receives the focus, so one step up to the parent gives
    // the name that the tab order is written in.
    if (widget && qobject_cast<SpinEdit*>(widget->parentWidget()))
        widget = widget->parentWidget();
    return widget ? widget->objectName() : QString();
}

// What StoreSettings writes for a port named COM1 at 9600 baud into a file that did not exist. The
// order of the keys counts, because the tests compare whole files.
const std::string kFreshPortFile = "[ComPort]\nPort=COM1\nBaudRate=9600\nStopBits=1\nDataBits=8\n"
                                   "Parity=None\nFlowControl=None\n";

// Gives each test its own folder, port and list of serial ports, and replaces the process-wide
// hooks for the test's duration. The port list and the box texts live in members, so a test can
// change or inspect them while the dialog is open.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lister reads mPorts at the time of the call, so a test that assigns mPorts later
        // affects the next list that is filled.
        ComComboBox::SetPortLister([this] { return mPorts; });
        // The machine's own adapters stay out of the lists.
        ComComboBox::SetDeviceFolder(path(QStringLiteral("no-devices")));
        // Error texts collect in mBoxes for the test to compare; a box of any other kind fails the
        // test.
        SetBoxRecorder([this](BoxKind kind, const QString& text) {
            EXPECT_EQ(kind, BoxKind::Error);
            mBoxes.append(text);
        });
    }
    void TearDown() override {
        // The lister and the recorder hold a pointer to this fixture. Left installed, they would
        // reach into a destroyed object as soon as a later test filled a list or reported an
        // error.
        ComComboBox::SetPortLister({});
        ComComboBox::SetDeviceFolder({});
        SetBoxRecorder({});
    }

    QString path(const QString& name) const { return mDir.filePath(name); }
    QString setupFile() const { return path(QStringLiteral("setvelmo.cfg")); }

    // Runs the dialog through ClassExecute; act gets it once its modal loop runs and is
    // expected to close it. A dialog left open fails the test instead of hanging it.
    void runDialog(const std::function<void(QDialog&)>& act, const QString& file = {}) {
        bool reached = false;
        // ClassExecute blocks until the dialog is closed, so the callback is queued beforehand: a
        // zero timer fires only once an event loop runs, which here is the dialog's own.
        QTimer::singleShot(0, qApp, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            reached = true;
            act(*dialog);
        });
        QTimer rescue;
        rescue.setSingleShot(true);
        // Hides the dialog instead of closing it, because closing goes through the saving step and
        // can be refused, as with an unwritable file. The timer is a local object, so it stops as
        // soon as runDialog returns.
        QObject::connect(&rescue, &QTimer::timeout, qApp, [] {
            if (QWidget* open = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "the dialog was left open";
                open->hide();
            }
        });
        rescue.start(10000);
        // An empty file name stands for the usual setvelmo.cfg in the test's folder.
        TEinstDlg::ClassExecute(nullptr, &mPort, file.isEmpty() ? setupFile() : file);
        // Without this check a dialog that never appeared would skip every expectation in the
        // callback, and the test would pass.
        EXPECT_TRUE(reached) << "the dialog did not open";
    }

    static void clickOk(QDialog& dialog) {
        QTest::mouseClick(child<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    }

    QStringList mPorts{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")};
    QStringList mBoxes;
    QTemporaryDir mDir;
    TComPort mPort;
};

// Runs the dialog in an empty folder and then stores the port, once with the baud list untouched
// and once with "Custom" chosen. The second case adds the CustomBaudRate line right after
// BaudRate, with the port's 9600 as its value.
TEST_F(SettingsTest, AFreshFolderGetsBothFilesInTheirExactLayout) {
    struct Case {
        const char* baudChoice; // nullptr: leave the list as it opens
        std::string portFile;
    };
    const Case cases[] = {
        {nullptr, kFreshPortFile},
        {"Custom", "[ComPort]\nPort=COM1\nBaudRate=Custom\nCustomBaudRate=9600\nStopBits=1\n"
                   "DataBits=8\nParity=None\nFlowControl=None\n"},
    };
    for (const Case& c : cases) {
        // A folder of its own for each case, as fresh as a new installation's.
        const QString folder = path(QString::fromLatin1(c.baudChoice ? c.baudChoice : "Standard"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // The same mPort serves both cases, so each one sets the starting rate itself instead of
        // relying on what the previous dialog left.
        mPort.SetBaudRate(TBaudRate::br9600);
        runDialog(
            [&](QDialog& dialog) {
                EXPECT_EQ(child<SpinEdit>(dialog, "Scanpause")->AsInteger(), 30);
                EXPECT_FALSE(child<QCheckBox>(dialog, "cbAutoConnect")->isChecked());
                if (c.baudChoice) {
                    auto* baud = child<ComComboBox>(dialog, "ComComboBox2");
                    baud->setCurrentIndex(baud->findText(QLatin1String(c.baudChoice)));
                }
                clickOk(dialog);
            },
            folder + QStringLiteral("/setvelmo.cfg"));
        // The dialog only hands its choices to mPort; the port file comes from this call. Its
        // content therefore also shows that the baud choice reached the port.
        mPort.StoreSettings(TStoreType::stIniFile, folder + QStringLiteral("/comsetup.ini"));
        EXPECT_EQ(readBytes(folder + QStringLiteral("/setvelmo.cfg")),
                  "[Allgemein]\nScanPause=30\nAutoConnect=0\n");
        EXPECT_EQ(readBytes(folder + QStringLiteral("/comsetup.ini")), c.portFile);
        // Exactly the two settings files are listed, with no other file beside them.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    }
}

// Opens the dialog on differently written files and reads the two controls. A value that isn't a
// whole number gives the default, 30 or unchecked, while a valid one is taken as it is, even when
// negative.
TEST_F(SettingsTest, TheDialogShowsTheGeneralSettingsAsTheFileReads) {
    struct Case {
        QByteArray file; // empty: no file
        int scanPause;
        bool autoConnect;
    };
    // The text has to be a number from end to end: "45s" gives 30, not 45, although the blank in "
    // 45" does no harm. For AutoConnect any number but zero counts as on, so 2 and -1 check the
    // box, while "yes" and "true" are no numbers and leave it unchecked. Section and key names
    // match in any case.
    const Case cases[] = {
        {"", 30, false},
        {"[Allgemein]\nScanPause= 45\nAutoConnect=2\n", 45, true},
        {"[Allgemein]\nScanPause=0x1E\nAutoConnect=-1\n", 30, true},
        {"[allgemein]\nscanpause=$1E\nautoconnect=1\n", 30, true},
        {"[Allgemein]\nScanPause=abc\nAutoConnect=yes\n", 30, false},
        {"[Allgemein]\nScanPause=45s\nAutoConnect=true\n", 30, false},
        {"[Allgemein]\nScanPause=\nAutoConnect=\n", 30, false},
        {"[Allgemein]\nScanPause=-7\nAutoConnect=0\n", -7, false},
    };
    for (const Case& c : cases) {
        // The OK click at the end of each round stores a file, which would otherwise still be
        // there for the case that expects none.
        QFile::remove(setupFile());
        if (!c.file.isEmpty())
            writeBytes(setupFile(), c.file);
        runDialog([&](QDialog& dialog) {
            EXPECT_EQ(child<SpinEdit>(dialog, "Scanpause")->AsInteger(), c.scanPause)
                << c.file.constData();
            EXPECT_EQ(child<QCheckBox>(dialog, "cbAutoConnect")->isChecked(), c.autoConnect)
                << c.file.constData();
            clickOk(dialog);
        });
    }
}

// Separates two rules of LoadSettings. A key whose value is unknown sets the default, whereas a
// missing key leaves the port as it was; an unknown flow control is the exception and changes
// nothing either.
TEST_F(SettingsTest, LoadSettingsReadsThePortFileByItsRules) {
    struct Case {
        const char* name;
        QByteArray lines; // below [ComPort]
        // Moves the port away from the expected result before loading. With parity set to odd
        // beforehand, for instance, finding none afterwards proves that the load reset it.
        std::function<void(TComPort&)> before;
        std::function<void(const TComPort&)> check;
    };
    const auto nothing = [](TComPort&) {};
    const Case cases[] = {
        {"unknown baud rate", "BaudRate=19200x\n",
         [](TComPort& p) { p.SetBaudRate(TBaudRate::br19200); },
         [](const TComPort& p) { EXPECT_EQ(p.BaudRate(), TBaudRate::br9600); }},
        {"custom without its rate", "BaudRate=custom\n",
         [](TComPort& p) { p.SetCustomBaudRate(4800); },
         [](const TComPort& p) {
             EXPECT_EQ(p.BaudRate(), TBaudRate::brCustom);
             // The 4800 set before loading does not survive: choosing the custom rate without a
             // CustomBaudRate line resets it to 9600.
             EXPECT_EQ(p.CustomBaudRate(), 9600);
         }},
        {"custom with its rate", "BaudRate=Custom\nCustomBaudRate=31250\n", nothing,
         [](const TComPort& p) { EXPECT_EQ(p.CustomBaudRate(), 31250); }},
        {"custom rate ignored for a fixed rate", "BaudRate=38400\nCustomBaudRate=31250\n", nothing,
         [](const TComPort& p) {
             // CustomBaudRate counts only together with BaudRate=Custom. Here 38400 is chosen, so
             // the 31250 in the file is skipped and the custom rate stays at 9600.
             EXPECT_EQ(p.BaudRate(), TBaudRate::br38400);
             EXPECT_EQ(p.CustomBaudRate(), 9600);
         }},
        {"decimal comma in stop bits", "StopBits=1,5\n",
         [](TComPort& p) { p.SetStopBits(TStopBits::sbTwoStopBits); },
         [](const TComPort& p) { EXPECT_EQ(p.StopBits(), TStopBits::sbOneStopBit); }},
        {"stop bits 1.5", "StopBits=1.5\n", nothing,
         [](const TComPort& p) { EXPECT_EQ(p.StopBits(), TStopBits::sbOne5StopBits); }},
        {"unknown data bits", "DataBits=9\n",
         [](TComPort& p) { p.SetDataBits(TDataBits::dbSeven); },
         [](const TComPort& p) { EXPECT_EQ(p.DataBits(), TDataBits::dbEight); }},
        {"parity in lower case", "Parity=even\n", nothing,
         [](const TComPort& p) { EXPECT_EQ(p.Parity(), TParity::prEven); }},
        {"unknown parity", "Parity=gerade\n", [](TComPort& p) { p.SetParity(TParity::prOdd); },
         [](const TComPort& p) { EXPECT_EQ(p.Parity(), TParity::prNone); }},
        {"a port the system lacks", "Port=COM7\n", nothing,
         [](const TComPort& p) { EXPECT_EQ(p.Port().toStdString(), "COM7"); }},
        {"an empty port", "Port=\n", nothing,
         [](const TComPort& p) { EXPECT_EQ(p.Port().toStdString(), ""); }},
        {"hardware flow control", "FlowControl=hardware\n", nothing,
         [](const TComPort& p) {
             EXPECT_EQ(p.FlowControlSummary(), TFlowControl::fcHardware);
             EXPECT_TRUE(p.FlowControl().OutCTSFlow);
         }},
        {"no flow control", "FlowControl=None\n",
         [](TComPort& p) { p.SetFlowControlSummary(TFlowControl::fcSoftware); },
         [](const TComPort& p) { EXPECT_EQ(p.FlowControlSummary(), TFlowControl::fcNone); }},
        {"unknown flow control leaves the switches", "FlowControl=garbage\n",
         [](TComPort& p) { p.FlowControl().XonXoffIn = true; },
         [](const TComPort& p) {
             // Only one of the two software switches was turned on, a combination that none of the
             // named flow controls sets up here. Finding it unchanged shows that the unknown word
             // did not touch the individual switches.
             EXPECT_TRUE(p.FlowControl().XonXoffIn);
             EXPECT_FALSE(p.FlowControl().XonXoffOut);
             EXPECT_EQ(p.FlowControl().ControlRTS, TRTSFlowControl::rtsDisable);
         }},
        {"missing keys leave every setting", "",
         [](TComPort& p) {
             // Every setting is moved off its default, so a load that wrongly filled in defaults
             // for missing keys would show in at least one check.
             p.SetPort(QStringLiteral("/dev/ttyUSB3"));
             p.SetBaudRate(TBaudRate::br115200);
             p.SetStopBits(TStopBits::sbTwoStopBits);
             p.SetDataBits(TDataBits::dbSeven);
             p.SetParity(TParity::prMark);
             p.SetFlowControlSummary(TFlowControl::fcSoftware);
         },
         [](const TComPort& p) {
             EXPECT_EQ(p.Port().toStdString(), "/dev/ttyUSB3");
             EXPECT_EQ(p.BaudRate(), TBaudRate::br115200);
             EXPECT_EQ(p.StopBits(), TStopBits::sbTwoStopBits);
             EXPECT_EQ(p.DataBits(), TDataBits::dbSeven);
             EXPECT_EQ(p.Parity(), TParity::prMark);
             EXPECT_EQ(p.FlowControlSummary(), TFlowControl::fcSoftware);
         }},
    };
    const QString file = path(QStringLiteral("comsetup.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new port for each case keeps one case's settings out of the next; the file needs no
        // removal because writeBytes replaces it whole.
        TComPort port;
        c.before(port);
        writeBytes(file, "[ComPort]\n" + c.lines);
        port.LoadSettings(TStoreType::stIniFile, file);
        c.check(port);
    }

    // A missing file changes nothing either.
    TComPort port;
    port.SetPort(QStringLiteral("COM4"));
    port.LoadSettings(TStoreType::stIniFile, path(QStringLiteral("fehlt.ini")));
    EXPECT_EQ(port.Port().toStdString(), "COM4");
    EXPECT_EQ(port.BaudRate(), TBaudRate::br9600);
}

// Loads a file edited by hand, changes the parity and stores it again. Keys already present keep
// their places, and the four missing ones, StopBits to FlowControl, are added at the end of
// [ComPort], before [Andere]. The unknown key Extra, the comments and the other section's
// Port=COM9 stay untouched.
TEST_F(SettingsTest, StoringKeepsCommentsAndOtherSectionsOfThePortFile) {
    const QString file = path(QStringLiteral("comsetup.ini"));
    writeBytes(file, "; Velmo\n[Fenster]\nLinks=10\n\n[ComPort]\n; von Hand\nPort=COM3\n"
                     "BaudRate=19200\nExtra=1\n[Andere]\nPort=COM9\n");
    mPort.LoadSettings(TStoreType::stIniFile, file);
    EXPECT_EQ(mPort.Port().toStdString(), "COM3");
    mPort.SetParity(TParity::prEven);
    mPort.StoreSettings(TStoreType::stIniFile, file);
    EXPECT_EQ(readBytes(file), "; Velmo\n[Fenster]\nLinks=10\n\n[ComPort]\n; von Hand\nPort=COM3\n"
                               "BaudRate=19200\nExtra=1\nStopBits=1\nDataBits=8\nParity=Even\n"
                               "FlowControl=None\n[Andere]\nPort=COM9\n");
}

TEST_F(SettingsTest, TheLayoutMatchesTheDesign) {
    runDialog([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Einstellungen"));
        EXPECT_EQ(dialog.size(), QSize(327, 300));
        // Equal minimum and maximum sizes mean that the user can't resize the dialog.
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);

        // One control as it should appear. An empty parent stands for the dialog itself, positions
        // are relative to the parent, and a null text means that the text is not checked.
        struct Spot {
            const char* name;
            const char* parent;
            QRect geometry;
            const char* text;
        };
        const Spot spots[] = {
            {"OKBtn", "", QRect(244, 8, 75, 25), "OK"},
            {"CancelBtn", "", QRect(244, 38, 75, 25), "Abbrechen"},
            {"gbComPort", "", QRect(16, 16, 209, 89), "COM Port"},
            {"lbBaudrate", "gbComPort", QRect(16, 52, 48, 13), "Baudrate:"},
            {"ComComboBox1", "gbComPort", QRect(64, 16, 105, 21), nullptr},
            {"ComComboBox2", "gbComPort", QRect(64, 48, 105, 21), nullptr},
            {"gbAllgEinstellungen", "", QRect(8, 128, 209, 161), "Allgemeine Einstellungen"},
            {"lbScanPause", "gbAllgEinstellungen", QRect(16, 28, 71, 13), "Scan Pause (s)"},
            {"Scanpause", "gbAllgEinstellungen", QRect(120, 25, 49, 21), nullptr},
            {"cbAutoConnect", "gbAllgEinstellungen", QRect(16, 63, 153, 26),
             "Bei Programmstart automatisch connecten"},
        };
        for (const Spot& s : spots) {
            QWidget* widget = child<QWidget>(dialog, s.name);
            // child has already recorded the failure; moving on lets the remaining controls still
            // be checked.
            if (!widget)
                continue;
            // Labels may grow to their text.
            EXPECT_EQ(widget->pos(), s.geometry.topLeft()) << s.name;
            if (!qobject_cast<QLabel*>(widget)) {
                EXPECT_EQ(widget->size(), s.geometry.size()) << s.name;
            }
            EXPECT_EQ(widget->parentWidget()->objectName(),
                      *s.parent ? QLatin1String(s.parent) : dialog.objectName())
                << s.name;
            if (s.text) {
                // Group boxes carry their caption in "title" and have no "text" property. Asking
                // for a property that doesn't exist gives an empty string, which is what switches
                // to the title.
                EXPECT_EQ(widget->property("text").toString().isEmpty()
                              ? widget->property("title").toString()
                              : widget->property("text").toString(),
                          QString::fromUtf8(s.text))
                    << s.name;
            }
        }
        // isHidden tells whether the button itself was hidden, regardless of its parents. It still
        // keeps its place and text in the table above.
        EXPECT_TRUE(child<QPushButton>(dialog, "CancelBtn")->isHidden());
        EXPECT_TRUE(child<QPushButton>(dialog, "OKBtn")->isDefault());

        auto* baud = child<ComComboBox>(dialog, "ComComboBox2");
        QStringList rates;
        for (int i = 0; i < baud->count(); ++i)
            rates.append(baud->itemText(i));
        // The list opens with "Custom", followed by the fixed rates in rising order.
        EXPECT_EQ(rates.join(u' ').toStdString(), "Custom 110 300 600 1200 2400 4800 9600 14400 "
                                                  "19200 38400 56000 57600 115200 128000 256000");
        EXPECT_FALSE(baud->isEditable());
        EXPECT_EQ(baud->currentText().toStdString(), "9600");

        // The tab order, starting on OK and skipping the hidden button.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QStringList order{focusedName()};
        // Five tabs pass four other controls and come back to OK, so OKBtn stands at both ends of
        // the expected order. The loop stops early if nothing has the focus, because keyClick
        // needs a widget to send to.
        for (int i = 0; i < 5 && QApplication::focusWidget(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(focusedName());
        }
        EXPECT_EQ(order.join(u' ').toStdString(), "OKBtn ComComboBox2 ComComboBox1 Scanpause "
                                                  "cbAutoConnect OKBtn");
        clickOk(dialog);
    });
}

// Makes the same four changes each time and closes the dialog by a different way. All of them must
// write the same file and set the same port values; the close box saves too and does not discard.
TEST_F(SettingsTest, EveryWayOfClosingStoresTheSame) {
    struct Way {
        const char* name;
        std::function<void(QDialog&)> close;
    };
    const Way ways[] = {
        {"OK button", clickOk},
        {"Enter in the spin edit",
         [](QDialog& dialog) {
             // The key goes to the inner field, where the user's cursor would be, so the spin edit
             // must not keep Return to itself.
             QTest::keyClick(editOf(child<SpinEdit>(dialog, "Scanpause")), Qt::Key_Return);
         }},
        {"close box", [](QDialog& dialog) { dialog.close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The file and the port go back to their starting state; otherwise a way that stored
        // nothing would pass on the results of the one before it.
        QFile::remove(setupFile());
        mPort.SetPort(QStringLiteral("COM1"));
        mPort.SetBaudRate(TBaudRate::br9600);
        runDialog([&](QDialog& dialog) {
            auto* port = child<ComComboBox>(dialog, "ComComboBox1");
            port->setCurrentIndex(port->findText(QStringLiteral("/dev/ttyUSB0")));
            auto* baud = child<ComComboBox>(dialog, "ComComboBox2");
            baud->setCurrentIndex(baud->findText(QStringLiteral("19200")));
            QLineEdit* edit = editOf(child<SpinEdit>(dialog, "Scanpause"));
            edit->clear();
            // The number is typed and not set through SetAsInteger, so each way of closing has to
            // pick up text that the user has only just entered.
            QTest::keyClicks(edit, QStringLiteral("-5"));
            child<QCheckBox>(dialog, "cbAutoConnect")->setChecked(true);
            way.close(dialog);
            // The dialog has to be gone as soon as the closing action returns, without waiting for
            // further events.
            EXPECT_FALSE(dialog.isVisible());
        });
        EXPECT_EQ(readBytes(setupFile()), "[Allgemein]\nScanPause=-5\nAutoConnect=1\n");
        EXPECT_EQ(mPort.Port().toStdString(), "/dev/ttyUSB0");
        EXPECT_EQ(mPort.BaudRate(), TBaudRate::br19200);
    }
    EXPECT_TRUE(mBoxes.isEmpty());
}

// Sends Escape both to the dialog and to the spin edit's inner field, since either could react to
// it. The dialog must stay open with nothing saved and the 12 still in place, which the later OK
// click then stores.
TEST_F(SettingsTest, EscapeDoesNothing) {
    runDialog([this](QDialog& dialog) {
        child<SpinEdit>(dialog, "Scanpause")->SetAsInteger(12);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::keyClick(editOf(child<SpinEdit>(dialog, "Scanpause")), Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(QFile::exists(setupFile()));
        clickOk(dialog);
    });
    EXPECT_EQ(readBytes(setupFile()), "[Allgemein]\nScanPause=12\nAutoConnect=0\n");
}

// Text that is no number stores 0, not the default of 30 that an unreadable value in the file
// gives. "1-2" is neither calculated nor cut down to 1.
TEST_F(SettingsTest, ASpinEditWithoutANumberStoresZero) {
    for (const char* typed : {"", "-", "+", "1-2"}) {
        runDialog([&](QDialog& dialog) {
            QLineEdit* edit = editOf(child<SpinEdit>(dialog, "Scanpause"));
            // From the second round on, the dialog opens with the 0 stored by the round before, so
            // the field is emptied before typing.
            edit->clear();
            QTest::keyClicks(edit, QString::fromLatin1(typed));
            // The field must accept these characters as typed; otherwise the 0 in the file could
            // come from different text.
            EXPECT_EQ(edit->text().toStdString(), typed);
            clickOk(dialog);
        });
        EXPECT_EQ(readBytes(setupFile()), "[Allgemein]\nScanPause=0\nAutoConnect=0\n") << typed;
    }
}

TEST_F(SettingsTest, AnUnwritableSettingsFileKeepsTheDialogOpenOnce) {
    // A plain file stands where the path needs a folder, so nothing can be created below it,
    // whatever rights the user running the test has.
    writeBytes(path(QStringLiteral("datei")), "kein Ordner");
    const QString unwritable = path(QStringLiteral("datei/setvelmo.cfg"));
    const QString firstBox =
        QStringLiteral("In %1 kann nicht geschrieben werden.\n\nScheitert das Speichern beim "
                       "nächsten Schließen wieder, wird der Dialog ohne Speichern der "
                       "allgemeinen Einstellungen geschlossen.")
            .arg(unwritable);

    // Failing twice: the second attempt leaves without the general settings and no more boxes.
    runDialog(
        [&](QDialog& dialog) {
            auto* baud = child<ComComboBox>(dialog, "ComComboBox2");
            baud->setCurrentIndex(baud->findText(QStringLiteral("19200")));
            // The first attempt fails and reports it, and the dialog stays open so that the user
            // can fix the cause or try again.
            dialog.close();
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(mBoxes.join(u'|').toStdString(), firstBox.toStdString());
            // The port has its selections already.
            EXPECT_EQ(mPort.BaudRate(), TBaudRate::br19200);
            clickOk(dialog);
            EXPECT_FALSE(dialog.isVisible());
        },
        unwritable);
    // Two failed attempts, one box: the second one closes the dialog silently, as the first box
    // announced.
    EXPECT_EQ(mBoxes.size(), 1);

    // Curing the cause between the attempts saves the settings on the second.
    mBoxes.clear();
    // A new dialog starts without memory of the earlier failure, so the same box appears again at
    // its first failed attempt.
    runDialog(
        [&](QDialog& dialog) {
            clickOk(dialog);
            EXPECT_TRUE(dialog.isVisible());
            // The blocking file makes way for a real folder of the same name, which makes the path
            // writable. If either step fails, the assertion leaves only the callback, and the
            // rescue timer in runDialog ends the open dialog.
            ASSERT_TRUE(QFile::remove(path(QStringLiteral("datei"))));
            ASSERT_TRUE(QDir(mDir.path()).mkdir(QStringLiteral("datei")));
            clickOk(dialog);
            EXPECT_FALSE(dialog.isVisible());
        },
        unwritable);
    EXPECT_EQ(mBoxes.join(u'|').toStdString(), firstBox.toStdString());
    EXPECT_EQ(readBytes(unwritable), "[Allgemein]\nScanPause=30\nAutoConnect=0\n");
}

// Opens the list for ports that were found, that differ only in case and that are absent, then
// presses OK without choosing. An absent name is kept, while "/DEV/TTYS0" selects the existing
// entry and the port takes over its spelling, "/dev/ttyS0".
TEST_F(SettingsTest, ThePortListShowsThePortsCurrentName) {
    struct Case {
        QString current;
        QStringList entries;
        QString after; // the port's name once the dialog is closed without a choice
    };
    const QStringList found{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")};
    const Case cases[] = {
        {QStringLiteral("/dev/ttyUSB0"), found, QStringLiteral("/dev/ttyUSB0")},
        {QStringLiteral("/DEV/TTYS0"), found, QStringLiteral("/dev/ttyS0")},
        // Not found on the system (a simulator's link, an adapter unplugged): offered after
        // the ports found, selected, and kept.
        {QStringLiteral("COM7"), found + QStringList{QStringLiteral("COM7")},
         QStringLiteral("COM7")},
        {QStringLiteral("/tmp/velmo-board"),
         found + QStringList{QStringLiteral("/tmp/velmo-board")},
         QStringLiteral("/tmp/velmo-board")},
    };
    const auto entries = [](const ComComboBox& list) {
        QStringList shown;
        for (int i = 0; i < list.count(); ++i)
            shown.append(list.itemText(i));
        return shown;
    };
    for (const Case& c : cases) {
        mPort.SetPort(c.current);
        runDialog([&](QDialog& dialog) {
            auto* list = child<ComComboBox>(dialog, "ComComboBox1");
            EXPECT_EQ(entries(*list), c.entries) << c.current.toStdString();
            EXPECT_EQ(list->currentText(), c.after) << c.current.toStdString();
            // The field, which can be typed into, shows it.
            ASSERT_NE(list->lineEdit(), nullptr);
            // The list's text and the field's own text are compared separately, and the field must
            // be visible and more than 60 of the 105 pixels wide, so that the name can actually be
            // read.
            EXPECT_EQ(list->lineEdit()->text(), c.after);
            EXPECT_TRUE(list->lineEdit()->isVisible());
            EXPECT_GT(list->lineEdit()->width(), 60);
            clickOk(dialog);
        });
        EXPECT_EQ(mPort.Port().toStdString(), c.after.toStdString());
    }

    // No ports found at all: the set one is still shown.
    mPorts.clear();
    // mPort still holds "/tmp/velmo-board" from the last case above, which makes it the only entry
    // and the selected one.
    runDialog([&](QDialog& dialog) {
        auto* list = child<ComComboBox>(dialog, "ComComboBox1");
        EXPECT_EQ(entries(*list), QStringList{QStringLiteral("/tmp/velmo-board")});
        EXPECT_EQ(list->currentIndex(), 0);
        clickOk(dialog);
    });
    EXPECT_EQ(mPort.Port().toStdString(), "/tmp/velmo-board");

    // Nor is an empty name an entry.
    mPort.SetPort(QString());
    runDialog([&](QDialog& dialog) {
        // With no ports found and no name set, the list is really empty and holds no blank line to
        // choose.
        EXPECT_EQ(child<ComComboBox>(dialog, "ComComboBox1")->count(), 0);
        clickOk(dialog);
    });
    EXPECT_EQ(mPort.Port().toStdString(), "");
}

// A stable name is far longer than the 105 pixels of the field: the opened list is as wide
// as its longest entry, and the field's tooltip shows the chosen one whole.
TEST_F(SettingsTest, LongPortNamesShowWhole) {
    const QString longName =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    mPorts = {QStringLiteral("/dev/ttyS0"), longName};
    mPort.SetPort(longName);
    // The program's classic style, whose popup would otherwise keep the field's width.
    const QString style = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    runDialog([&](QDialog& dialog) {
        auto* list = child<ComComboBox>(dialog, "ComComboBox1");
        EXPECT_EQ(list->width(), 105);
        EXPECT_EQ(list->toolTip().toStdString(), longName.toStdString());
        list->showPopup();
        QWidget* popup = list->view()->window();
        // Measures the name in the list's own font against the area the entries are drawn in,
        // which leaves out frames and scroll bars. The popup has to outgrow the field, whose width
        // stays at 105.
        EXPECT_GE(list->view()->viewport()->width(),
                  list->view()->fontMetrics().horizontalAdvance(longName));
        EXPECT_GT(popup->width(), 105);
        list->hidePopup();
        // The tooltip must follow the selection and not stay on the name the dialog opened with.
        list->setCurrentIndex(list->findText(QStringLiteral("/dev/ttyS0")));
        EXPECT_EQ(list->toolTip().toStdString(), "/dev/ttyS0");
        clickOk(dialog);
    });
    QApplication::setStyle(QStyleFactory::create(style));
}

// Lets the port lister throw while the dialog is being set up. The exception must reach the caller
// of ClassExecute with no dialog shown, none left behind and no file written.
TEST_F(SettingsTest, AnUnreadablePortListKeepsTheDialogClosed) {
    ComComboBox::SetPortLister([]() -> QStringList {
        throw EComPort(QStringLiteral("the list of serial ports cannot be read"));
    });
    bool opened = false;
    // Runs only if some event loop gets going. Should a dialog open after all, it is noted and
    // hidden, so that the test fails instead of waiting for ever.
    QTimer::singleShot(0, qApp, [&] {
        if (QWidget* open = QApplication::activeModalWidget()) {
            opened = true;
            open->hide();
        }
    });
    EXPECT_THROW(TEinstDlg::ClassExecute(nullptr, &mPort, setupFile()), EComPort);
    // Gives the queued check its turn while the variable it refers to still exists. Left in the
    // queue, it would run during a later test and write to a variable that is gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(QFile::exists(setupFile()));
    // Hidden windows are in this list too, so a half-built dialog that was never shown or deleted
    // would be found.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TEinstDlg*>(window), nullptr);
}

// Digits compare one by one and not as numbers: com10 comes before COM2 because 1 is less than 2,
// and ttyS10 before ttyS2 likewise. Upper and lower case make no difference, and the order is the
// same in each locale tried.
TEST_F(SettingsTest, PortNamesSortWithoutCaseAndDigitByDigit) {
    mPorts = {QStringLiteral("COM2"),   QStringLiteral("ttyS2"), QStringLiteral("com10"),
              QStringLiteral("ttyS10"), QStringLiteral("COM1"),  QStringLiteral("Com3")};
    // The C locale compares plainly; the others go through the collation tables.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        // The default locale has to change before the list is created, because the list is filled
        // and sorted during construction.
        QLocale::setDefault(locale);
        ComComboBox list(ComComboBox::cpPort);
        QStringList shown;
        for (int i = 0; i < list.count(); ++i)
            shown.append(list.itemText(i));
        EXPECT_EQ(shown.join(u' ').toStdString(), "COM1 com10 COM2 Com3 ttyS10 ttyS2")
            << locale.name().toStdString();
    }
    QLocale::setDefault(QLocale::system());
}

// Stable names, links such as udev keeps in /dev/serial/by-id and Raspberry Pi OS in
// /dev/serial0 and /dev/serial1, stand right after the port they lead to; they are chosen and
// kept like any other entry.
TEST_F(SettingsTest, StableNamesFollowThePortsTheyLeadTo) {
    const QString dev = path(QStringLiteral("dev")) + QLatin1Char('/');
    const QString byId = dev + QStringLiteral("serial/by-id/");
    ASSERT_TRUE(QDir().mkpath(byId));
    // Empty ordinary files take the place of the devices; the links only need something at their
    // far end.
    for (const char* device : {"ttyACM0", "ttyAMA0", "ttyS0", "ttyUSB0", "ttyUSB1"})
        writeBytes(dev + QLatin1String(device), QByteArray());
    const QString ftdi = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const QString ch340 = QStringLiteral("usb-1a86_USB2.0-Ser_-if00-port0");
    const QString prolific = QStringLiteral("usb-Prolific_Technology_Inc._USB-Serial-if00-port0");
    const QString arduino = QStringLiteral("usb-Arduino_Uno_75230313733351F0A1B1-if00");
    // Pairs of link and target. Relative targets count from the link's own folder, so
    // "../../ttyUSB1" in serial/by-id leads to ttyUSB1 in the device folder. The unplugged adapter
    // points to ttyUSB7, which does not exist, and must not appear in the list.
    const std::pair<QString, QString> links[] = {
        {byId + ftdi, QStringLiteral("../../ttyUSB1")},
        {byId + ch340, QStringLiteral("../../ttyUSB1")}, // two names for one port
        {byId + prolific, QStringLiteral("../../ttyUSB0")},
        {byId + arduino, dev + QStringLiteral("ttyACM0")}, // an absolute link
        {byId + QStringLiteral("usb-Unplugged-if00-port0"), QStringLiteral("../../ttyUSB7")},
        // A Pi with its Bluetooth on the PL011 UART: the GPIO pins get the mini UART.
        {dev + QStringLiteral("serial0"), QStringLiteral("ttyS0")},
        {dev + QStringLiteral("serial1"), QStringLiteral("ttyAMA0")},
        // No other name in the folder is one of them.
        {dev + QStringLiteral("serial2"), QStringLiteral("ttyS0")},
    };
    for (const auto& [name, target] : links)
        ASSERT_TRUE(QFile::link(target, name)) << name.toStdString();
    ComComboBox::SetDeviceFolder(dev);
    // The ports come unsorted and without any of the links, so both the order and the added names
    // in the result are the list's own work.
    mPorts = {dev + QStringLiteral("ttyUSB1"), dev + QStringLiteral("ttyS0"),
              dev + QStringLiteral("ttyAMA0"), dev + QStringLiteral("ttyUSB0"),
              dev + QStringLiteral("ttyACM0")};
    mPort.SetPort(byId + ftdi);

    runDialog([&](QDialog& dialog) {
        auto* list = child<ComComboBox>(dialog, "ComComboBox1");
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown.append(list->itemText(i));
        // Ports are sorted, each followed by the links that lead to it. ttyUSB1 has two,
        // themselves in order: "usb-1a86" before "usb-FTDI". serial2 is absent although its target
        // ttyS0 is there.
        EXPECT_EQ(shown,
                  (QStringList{dev + QStringLiteral("ttyACM0"), byId + arduino,
                               dev + QStringLiteral("ttyAMA0"), dev + QStringLiteral("serial1"),
                               dev + QStringLiteral("ttyS0"), dev + QStringLiteral("serial0"),
                               dev + QStringLiteral("ttyUSB0"), byId + prolific,
                               dev + QStringLiteral("ttyUSB1"), byId + ch340, byId + ftdi}))
            << shown.join(u' ').toStdString();
        EXPECT_EQ(list->currentText(), byId + ftdi);
        list->setCurrentIndex(list->findText(dev + QStringLiteral("serial0")));
        clickOk(dialog);
    });
    // The port keeps the link's name and not the ttyS0 behind it, so the choice still holds when
    // the link later leads to another device.
    EXPECT_EQ(mPort.Port(), dev + QStringLiteral("serial0"));
}

// Uses two lists without a dialog to follow a value from the port into the list and back.
// SetComPort and UpdateSettings take it from the port, a choice alters only the pending value, and
// ApplySettings alone writes it to the port.
TEST_F(SettingsTest, AListGivesThePortOnlyItsPendingValue) {
    ComComboBox ports(ComComboBox::cpPort);
    ComComboBox rates(ComComboBox::cpBaudRate);
    // Before a port is attached nothing is selected, yet the rate list already has "Custom"
    // pending, its first entry.
    EXPECT_EQ(ports.PendingValue().toStdString(), "");
    EXPECT_EQ(rates.PendingValue().toStdString(), "Custom");
    EXPECT_EQ(ports.currentIndex(), -1);
    EXPECT_EQ(rates.currentIndex(), -1);

    mPort.SetPort(QStringLiteral("/dev/ttyS0"));
    ports.SetComPort(&mPort);
    rates.SetComPort(&mPort);
    EXPECT_EQ(ports.PendingValue().toStdString(), "/dev/ttyS0");
    EXPECT_EQ(rates.PendingValue().toStdString(), "9600");

    // Choosing changes only the pending value.
    ports.setCurrentIndex(1);
    rates.setCurrentIndex(rates.findText(QStringLiteral("57600")));
    EXPECT_EQ(mPort.Port().toStdString(), "/dev/ttyS0");
    EXPECT_EQ(mPort.BaudRate(), TBaudRate::br9600);

    // A name the list lacks clears the selection but keeps the pending value.
    mPort.SetPort(QStringLiteral("COM9"));
    // The list does not take over COM9, so the earlier choice /dev/ttyUSB0 is still pending and
    // ApplySettings puts it back over COM9. In the dialog such a name is offered as an entry of
    // its own.
    ports.UpdateSettings();
    EXPECT_EQ(ports.currentIndex(), -1);
    ports.ApplySettings();
    rates.ApplySettings();
    EXPECT_EQ(mPort.Port().toStdString(), "/dev/ttyUSB0");
    EXPECT_EQ(mPort.BaudRate(), TBaudRate::br57600);
}

TEST(SpinEdit, ReadsTheTextAsAWholeNumber) {
    SpinEdit spin;
    QLineEdit* edit = editOf(&spin);
    EXPECT_EQ(edit->text().toStdString(), "0");
    // Taken from the current locale, because the sign between thousands differs: with a comma the
    // last case below reads "1,000" and must give 1000.
    const QString group = QLocale().groupSeparator();
    // The two ends of the int range are read exactly. One past the upper end, 2147483648, gives 0
    // like any text that is no number; it is neither held at the limit nor wrapped round to a
    // negative value.
    const std::pair<QString, int> cases[] = {
        {QString(), 0},
        {QStringLiteral("-"), 0},
        {QStringLiteral("+7"), 7},
        {QStringLiteral("-5"), -5},
        {QStringLiteral("007"), 7},
        {QStringLiteral("--1"), 0},
        {QStringLiteral("1-2"), 0},
        {QStringLiteral("2147483647"), INT_MAX},
        {QStringLiteral("-2147483648"), INT_MIN},
        {QStringLiteral("2147483648"), 0},
        {QStringLiteral("99999999999999999999"), 0},
        {QStringLiteral("1") + group + QStringLiteral("000"), 1000},
    };
    for (const auto& [text, value] : cases) {
        edit->setText(text);
        EXPECT_EQ(spin.AsInteger(), value) << text.toStdString();
    }
}

TEST(SpinEdit, TypingAndSteppingFollowTheNumber) {
    SpinEdit spin;
    QLineEdit* edit = editOf(&spin);
    edit->clear();
    // Only digits and signs get through: the letters, the point and the blank are dropped, which
    // leaves "-12+". Signs are taken at any position, so the field can hold text that is no
    // number.
    QTest::keyClicks(edit, QStringLiteral("-a1.2 b+"));
    EXPECT_EQ(edit->text().toStdString(), "-12+");

    spin.SetAsInteger(5);
    // The arrow keys are sent to the spin edit itself: 5 goes up to 6, then down twice to 4.
    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(spin.AsInteger(), 6);
    QTest::keyClick(&spin, Qt::Key_Down);
    QTest::keyClick(&spin, Qt::Key_Down);
    EXPECT_EQ(edit->text().toStdString(), "4");

    // Stepping from no number starts at 0; there is no bound but the integer range.
    edit->setText(QStringLiteral("-"));
    // A lone "-" counts as 0, so one step down gives -1.
    spin.stepBy(-1);
    EXPECT_EQ(edit->text().toStdString(), "-1");
    spin.SetAsInteger(-1000000);
    spin.stepBy(-1);
    EXPECT_EQ(spin.AsInteger(), -1000001);
    spin.SetAsInteger(INT_MAX);
    // At the top of the range a further step has no effect; adding 1 here would overflow an int.
    spin.stepBy(1);
    EXPECT_EQ(spin.AsInteger(), INT_MAX);
}

} // namespace
