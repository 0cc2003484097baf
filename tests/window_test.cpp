/*
 * Checks the main window through its widgets, its message texts and the commands a simulated board
 * receives. The usual path is to write settings files, create the window, connect, operate
 * controls and then compare display, colour, slider and sent commands. Settings are read while the
 * window is created, so the files have to exist before CreateWindow. Board replies are queued
 * before the click that uses them up, in the order of the commands that click sends. Version text,
 * radio group, status panel and lamp are tested without a window.
 */
#include "platform/Folders.h"
#include "support/WindowFixture.h"
#include "ui/TAboutBox.h"
#include "ui/THauptForm.h"
#include "widgets/ComLed.h"
#include "widgets/QtTranslation.h"
#include "widgets/RadioGroup.h"
#include "widgets/StatusBar.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Without a port setting: Windows starts on COM1; elsewhere on a port that exists, and the
// tests' device folder has none.
#ifdef Q_OS_WIN
constexpr const char* kNoPortText = "COM1:9600,8,None,1";
#else
constexpr const char* kNoPortText = ":9600,8,None,1";
#endif

// Colours of the frequency display: blue when the board has confirmed the shown frequency, red
// when it has not or when the two differ.
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// The accessors look the widgets up by object name on each call and keep no pointers, so they stay
// usable when a test destroys the window and creates another.
class MainWindow : public WindowFixture {
protected:
    QLabel* Display() const { return Find<QLabel>("lbFrequenz"); }
    QScrollBar* Slider() const { return Find<QScrollBar>("freqScrollBar"); }
    RadioGroup* Raster() const { return Find<RadioGroup>("rgRaster"); }
    RadioGroup* Memories() const { return Find<RadioGroup>("rgSpeicher"); }
    StatusBar* Bar() const { return Find<StatusBar>("StatusBar1"); }
    QColor DisplayColour() const { return Display()->palette().color(QPalette::WindowText); }
    ComLed* Lamp(const char* name) const { return Find<ComLed>(name); }
};

// Qt's own texts speak German like the rest: the slider's context menu, as the user meets it.
TEST_F(MainWindow, QtsOwnTextsAreGerman) {
    // The destructor takes the translator out again even when an ASSERT leaves the test early;
    // otherwise later tests would run with German Qt texts.
    struct Installed {
        QTranslator* translator = InstallQtTranslation(*qApp);
        ~Installed() {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    } german;
    ASSERT_NE(german.translator, nullptr) << "qtbase_de.qm is missing (qt6-translations-l10n)";
    CreateWindow();
    QStringList shown;
    // Queued before the event is sent, because the slider's context menu runs its own event loop
    // inside sendEvent. The timer fires in that loop, collects the texts and closes the menu,
    // which lets sendEvent return.
    QTimer::singleShot(0, qApp, [&shown] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Without an open menu the list stays empty and the comparison below fails.
        if (!menu)
            return;
        for (const QAction* action : menu->actions()) {
            if (!action->isSeparator())
                shown << action->text();
        }
        menu->close();
    });
    QScrollBar* slider = Slider();
    const QPoint at = slider->rect().center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, slider->mapToGlobal(at));
    QApplication::sendEvent(slider, &rightClick);
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("Hierher scrollen"), QStringLiteral("Linker Rand"),
                           QStringLiteral("Rechter Rand"), QStringLiteral("Eine Seite nach links"),
                           QStringLiteral("Eine Seite nach rechts"),
                           QStringLiteral("Nach links scrollen"),
                           QStringLiteral("Nach rechts scrollen")}))
        << shown.join(QLatin1Char('|')).toStdString();
}

TEST_F(MainWindow, ControlsStandWhereTheLayoutPutsThem) {
    CreateWindow();
    struct Row {
        const char* name;
        QRect geometry;
    };
    // Positions are relative to the parent widget, so both panels can hold children near 0. The
    // heights add up: pAnzeige ends at 113, where pSteuerung starts; 113 + 144 = 257 is the top of
    // StatusBar1, and 257 + 21 = 278 is the height of the central widget.
    const Row rows[] = {
        {"pAnzeige", {0, 0, 445, 113}},       {"lbFrequenz", {8, 8, 281, 73}},
        {"freqScrollBar", {8, 88, 281, 17}},  {"pStatus", {312, 0, 89, 25}},
        {"ComLedOnOff", {8, 0, 25, 25}},      {"ComLedTx", {32, 0, 25, 25}},
        {"ComLedRx", {56, 0, 25, 25}},        {"rgRaster", {312, 25, 89, 49}},
        {"btnFreqSetzen", {312, 80, 89, 25}}, {"pSteuerung", {0, 113, 445, 144}},
        {"rgSpeicher", {0, 0, 313, 137}},     {"btnRead", {328, 8, 73, 25}},
        {"btnWrite", {328, 40, 73, 25}},      {"btnInfo", {328, 112, 73, 25}},
        {"StatusBar1", {0, 257, 445, 21}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Find<QWidget>(row.name)->geometry(), row.geometry) << row.name;
    EXPECT_EQ(window->centralWidget()->size(), QSize(445, 278));

    EXPECT_EQ(window->windowTitle(), QStringLiteral("KARDO Velmo Terminal V.1.0.0.0"));
    EXPECT_EQ(Display()->text(), QStringLiteral("144000 0"));
    EXPECT_EQ(DisplayColour(), kRed);
    EXPECT_EQ(Display()->font().family(), QStringLiteral("7 Segment"));
    EXPECT_EQ(Display()->font().pixelSize(), 64);
    // The 2 MHz band in steps of 12.5 kHz: 2000 / 12.5 = 160, with position 0 as the lower end.
    EXPECT_EQ(Slider()->maximum(), 160);
    EXPECT_EQ(Slider()->value(), 0);
    EXPECT_EQ(Raster()->title(), QStringLiteral("Raster"));
    EXPECT_EQ(Raster()->ItemIndex(), 0);
    EXPECT_EQ(Raster()->ItemText(1), QStringLiteral("20    kHz"));
    EXPECT_EQ(Memories()->title(), QStringLiteral("Speicher"));
    EXPECT_EQ(Memories()->ItemIndex(), -1);
    EXPECT_EQ(Memories()->ItemText(9), QStringLiteral("Speicher 10"));
    EXPECT_EQ(Find<QPushButton>("btnInfo")->text(), QStringLiteral("Geräte Info"));
    EXPECT_EQ(Bar()->PanelText(0), QLatin1String(kNoPortText));
    EXPECT_EQ(Bar()->PanelText(1), QString());
    EXPECT_EQ(window->focusWidget(), Slider());

    QStringList menu;
    // Hidden entries are marked, not skipped, so the list also proves that Disconnect exists but
    // is out of sight before a connection.
    for (QAction* action : window->menuBar()->actions())
        menu << action->text() + (action->isVisible() ? "" : "(hidden)");
    EXPECT_EQ(menu, (QStringList{"Connect    ", "Disconnect(hidden)", "Einstellung", "Info",
                                 "Suchlauf", "Kanalliste"}));
    QStringList list;
    for (QAction* action : window->findChild<QMenu*>(QStringLiteral("Kanalliste1"))->actions())
        list << action->text();
    EXPECT_EQ(list, (QStringList{QStringLiteral("Kanäle exportieren (CHIRP CSV)…"),
                                 QStringLiteral("Kanäle importieren (CHIRP CSV)…")}));
    for (const char* lamp : {"ComLedOnOff", "ComLedTx", "ComLedRx"})
        EXPECT_FALSE(Lamp(lamp)->State()) << lamp;
    // Creation sends nothing.
    EXPECT_TRUE(Received().empty());
}

TEST_F(MainWindow, TabOrderRunsThroughTheDisplayPanelFirst) {
    CreateWindow();
    QList<QWidget*> expected{Slider(), Raster()->Button(0), Raster()->Button(1),
                             Find<QWidget>("btnFreqSetzen")};
    for (int i = 0; i < 10; ++i)
        expected << Memories()->Button(i);
    expected << Find<QWidget>("btnRead") << Find<QWidget>("btnWrite") << Find<QWidget>("btnInfo");
    QList<QWidget*> chain;
    // Qt's focus chain is a ring that also holds widgets Tab does not stop at. The walk starts at
    // the slider, keeps those that accept Tab and ends when it is back at the slider.
    QWidget* w = Slider();
    do {
        // isVisibleTo answers as if the window were shown, which it is not in this test; isVisible
        // would be false for all of them.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window.get()))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != Slider());
    EXPECT_EQ(chain, expected);
}

struct PortTextCase {
    const char* settings;
    const char* text;
};

// GoogleTest finds this by the argument's type, so it has to stand in the same namespace as
// PortTextCase. It makes failure output show the expected text instead of raw bytes.
void PrintTo(const PortTextCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class PortText : public MainWindow, public ::testing::WithParamInterface<PortTextCase> {};

TEST_P(PortText, ShowsThePortSettingsInPanel0) {
    WriteFile(QStringLiteral("comsetup.ini"), GetParam().settings);
    CreateWindow();
    EXPECT_EQ(Bar()->PanelText(0), QLatin1String(GetParam().text));
}

// The text has a fixed order of port, baud rate, data bits, parity and stop bits, whatever the
// order in the file: the last case lists StopBits before DataBits. Missing keys get defaults, as
// with COM3, where only the port and the rate are given.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortText,
    ::testing::Values(PortTextCase{"", kNoPortText},
                      PortTextCase{"[ComPort]\nPort=COM3\nBaudRate=Custom\n",
                                   "COM3:Custom,8,None,1"},
                      PortTextCase{"[ComPort]\nPort=/dev/ttyUSB0\nBaudRate=115200\nStopBits=1.5\n"
                                   "DataBits=7\nParity=Space\n",
                                   "/dev/ttyUSB0:115200,7,Space,1.5"}));

TEST(AboutBoxVersion, IsFourNumbersWithoutLeadingZeros) {
    // Missing numbers are filled with 0, so 007.1 becomes 7.1.0.0. A fifth number, a value above
    // 65535 or a non-digit gives an empty text, not a shortened version.
    const std::pair<const char*, const char*> cases[] = {
        {"2.1.1.0", "2.1.1.0"},
        {"65535.7.0.1", "65535.7.0.1"},
        {"007.1", "7.1.0.0"},
        {"", ""},
        {"1.2.3.4.5", ""},
        {"65536.0.0.0", ""},
        {"1.x", ""},
    };
    for (const auto& [build, text] : cases)
        EXPECT_EQ(TAboutBox::FormatVersion(QLatin1String(build)), QLatin1String(text)) << build;
    EXPECT_EQ(TAboutBox::GetVersion(), QStringLiteral("1.0.0.0"));
}

// Every channel of both rasters: the display text and the command that "Setzen" sends.
TEST_F(MainWindow, EveryChannelShowsAndSendsItsFrequency) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    for (int item : {0, 1}) {
        Raster()->SetItemIndex(item);
        // Counted in tenths of a kHz to stay with whole numbers. Position 3 at 12.5 kHz gives
        // 1440000 + 3 * 125 = 1440375, shown as "144037 5" and sent as F144.0375. Both rasters end
        // at the same frequency, since 160 * 125 and 100 * 200 are both 20000.
        const int tenthsStep = item == 0 ? 125 : 200;
        const int channels = item == 0 ? 160 : 100;
        ASSERT_EQ(Slider()->maximum(), channels);
        for (int p = 0; p <= channels; ++p) {
            Slider()->setValue(p);
            const int tenths = 1440000 + p * tenthsStep;
            const QString digits = QString::number(tenths);
            // ASSERT, not EXPECT, so that one wrong channel ends the test instead of repeating the
            // failure for the channels after it.
            ASSERT_EQ(Display()->text(), digits.left(6) + ' ' + digits.right(1)) << p;
            sim.ClearReceived();
            Click("btnFreqSetzen");
            ASSERT_EQ(Received(),
                      std::vector<std::string>{
                          ("F" + digits.left(3) + "." + digits.right(4)).toStdString()});
            ASSERT_EQ(DisplayColour(), kBlue);
            ASSERT_EQ(window->Freq_Geraet(), Display()->text());
        }
    }
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(MainWindow, MovingTheSliderWithoutConfirmationShowsRed) {
    CreateWindow();
    window->show();
    Slider()->setValue(1);
    EXPECT_EQ(Display()->text(), QStringLiteral("144012 5"));
    EXPECT_EQ(DisplayColour(), kRed);
    // One notch of the wheel moves one channel.
    QWheelEvent wheel(QPointF(10, 8), Slider()->mapToGlobal(QPointF(10, 8)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // An angle of -120 is one notch toward the user. The slider goes from 1 to 2, so turning down
    // raises the frequency.
    QApplication::sendEvent(Slider(), &wheel);
    EXPECT_EQ(Slider()->value(), 2);
    // Arrows and page keys move one channel, toward the band end on the right.
    const std::pair<Qt::Key, int> keys[] = {{Qt::Key_Right, 3}, {Qt::Key_PageDown, 4},
                                            {Qt::Key_Left, 3},  {Qt::Key_PageUp, 2},
                                            {Qt::Key_End, 160}, {Qt::Key_Home, 0}};
    // The steps build on each other, starting from the 2 the wheel left: Right 3, PageDown 4, Left
    // 3, PageUp 2. Changing their order changes the expected values.
    for (const auto& [key, value] : keys) {
        QTest::keyClick(Slider(), key);
        EXPECT_EQ(Slider()->value(), value) << key;
    }
    EXPECT_EQ(Display()->text(), QStringLiteral("144000 0"));
}

TEST_F(MainWindow, RasterSwitchTakesTheChannelAtOrBelow) {
    CreateWindow();
    struct Step {
        int from;
        int position;
        int to;
        int expected;
        const char* text;
    };
    // The new position is the distance from 144000 kHz divided by the new step, rounded down.
    // Position 3 at 12.5 kHz is 37.5 kHz, and 37.5 / 20 gives 1, so 144020. Position 5 at 20 kHz
    // is 100 kHz, and 100 / 12.5 gives exactly 8. The upper band end stays where it is in both
    // directions.
    const Step steps[] = {
        {0, 3, 1, 1, "144020 0"}, {0, 1, 1, 0, "144000 0"},     {1, 1, 0, 1, "144012 5"},
        {1, 5, 0, 8, "144100 0"}, {0, 160, 1, 100, "146000 0"}, {1, 100, 0, 160, "146000 0"},
    };
    for (const Step& s : steps) {
        // The raster comes before the position: switching it converts the slider value and would
        // shift a position set earlier.
        Raster()->SetItemIndex(s.from);
        Slider()->setValue(s.position);
        Raster()->SetItemIndex(s.to);
        EXPECT_EQ(Slider()->value(), s.expected) << s.text;
        EXPECT_EQ(Display()->text(), QLatin1String(s.text));
        EXPECT_EQ(window->Freq_Raster(), s.to == 1 ? 20.0 : 12.5);
    }
    // 12.5 -> 20 -> 12.5 at 144037.5 ends at 144012.5; the user's click does the same.
    Raster()->SetItemIndex(0);
    Slider()->setValue(3);
    // Position 3 becomes 1 in the 20 kHz raster, and 20 / 12.5 gives 1 again on the way back, so
    // the round trip loses two channels.
    QTest::mouseClick(Raster()->Button(1), Qt::LeftButton);
    QTest::mouseClick(Raster()->Button(0), Qt::LeftButton);
    EXPECT_EQ(Display()->text(), QStringLiteral("144012 5"));
    // Selecting the selected item changes nothing.
    QTest::mouseClick(Raster()->Button(0), Qt::LeftButton);
    EXPECT_EQ(Slider()->value(), 1);
}

TEST(RadioGroupHandler, RunsOnceForEachChangeAndNeverForTheSameIndex) {
    RadioGroup group(QStringLiteral("G"), {"a", "b", "c"}, 1, nullptr);
    int clicks = 0;
    // The handler runs for changes made by code as well as by clicks. Code that sets the index
    // inside a handler therefore has to expect another call, unless the index stays the same.
    group.OnClick = [&] { ++clicks; };
    group.SetItemIndex(1);
    EXPECT_EQ(clicks, 1);
    group.SetItemIndex(1);
    EXPECT_EQ(clicks, 1);
    group.Button(2)->click();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(group.ItemIndex(), 2);
    group.Button(2)->click();
    EXPECT_EQ(clicks, 2);
    // -1 means no selection. It counts as a change and also unchecks the button that was selected.
    group.SetItemIndex(-1);
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(group.ItemIndex(), -1);
    EXPECT_FALSE(group.Button(2)->isChecked());
}

// One reply line and its expected outcome. rasterBefore is the selection before the read, raster
// the one after it; confirmed is the frequency reported by the board, which can differ from what
// the display is able to show.
struct ReadBackCase {
    const char* frequencyLine;
    int rasterBefore;
    int raster;
    int position;
    const char* display;
    bool blue;
    const char* confirmed;
};

void PrintTo(const ReadBackCase& c, std::ostream* os) {
    *os << c.frequencyLine << " from raster " << c.rasterBefore;
}

class ReadBack : public MainWindow, public ::testing::WithParamInterface<ReadBackCase> {
protected:
    // "Auslesen" recalls memory 1 and reads the frequency back: R1 answered with OK, then
    // the frequency line under test.
    void Recall(const char* frequencyLine) {
        // The replies are taken in order, the first for R1 and the second for I. The V line comes
        // ahead of the line under test, so the frequency has to be found among other lines.
        sim.QueueReply("OK\r\n");
        sim.QueueReply(std::string("V:x\r\n") + frequencyLine + "\r\nOK\r\n");
        // Item indexes start at 0 and memory numbers at 1, so index 0 sends R1.
        Memories()->SetItemIndex(0);
        Click("btnRead");
    }
};

TEST_P(ReadBack, InfersTheRasterAndPlacesTheSlider) {
    const ReadBackCase& c = GetParam();
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    Raster()->SetItemIndex(c.rasterBefore);
    Recall(c.frequencyLine);
    EXPECT_EQ(Received(), (std::vector<std::string>{"R1", "I"}));
    EXPECT_EQ(Raster()->ItemIndex(), c.raster);
    EXPECT_EQ(Slider()->value(), c.position);
    EXPECT_EQ(Display()->text(), QLatin1String(c.display));
    EXPECT_EQ(DisplayColour(), c.blue ? kBlue : kRed);
    EXPECT_EQ(window->Freq_Geraet(), QLatin1String(c.confirmed));
}

// 144.0200 is 20 kHz up and fits only the 20 kHz raster; 144.1000 fits both, and 12.5 kHz wins.
// 144.0100 fits neither: the raster stays and the slider takes the channel below, in red. Values
// outside the band stop at its nearer end, also in red, while the confirmed text keeps the real
// value. A line without a readable frequency leaves the confirmation empty.
INSTANTIATE_TEST_SUITE_P(
    Captures, ReadBack,
    ::testing::Values(ReadBackCase{"F:144.0200", 0, 1, 1, "144020 0", true, "144020 0"},
                      ReadBackCase{"F:144.1000", 1, 0, 8, "144100 0", true, "144100 0"},
                      ReadBackCase{"F:144.0100", 0, 0, 0, "144000 0", false, "144010 0"},
                      ReadBackCase{"F:144.0100", 1, 1, 0, "144000 0", false, "144010 0"},
                      ReadBackCase{"F:143.0000", 1, 0, 0, "144000 0", false, "143000 0"},
                      ReadBackCase{"F:147.0000", 0, 0, 160, "146000 0", false, "147000 0"},
                      ReadBackCase{"F:1440.1", 0, 0, 0, "144000 0", false, "144011 0"},
                      ReadBackCase{"F:145.9875", 1, 0, 159, "145987 5", true, "145987 5"},
                      ReadBackCase{"F:abc", 1, 0, 0, "144000 0", false, ""},
                      ReadBackCase{"X:no frequency", 1, 0, 0, "144000 0", false, ""}));

TEST_F(ReadBack, GivesTheSameResultUnderEveryDecimalMark) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    // A default-constructed QLocale holds the current default. The loop uses EXPECT only, so a
    // failure in it still reaches the line that puts this locale back.
    const QLocale before;
    for (const QLocale& locale : {QLocale(QLocale::German), QLocale(QLocale::English)}) {
        QLocale::setDefault(locale);
        // Back to 12.5 kHz, so that the second locale has to switch the raster too and cannot pass
        // on what the first one left.
        Raster()->SetItemIndex(0);
        Recall("F:144.0200");
        EXPECT_EQ(Raster()->ItemIndex(), 1) << locale.name().toStdString();
        EXPECT_EQ(Display()->text(), QStringLiteral("144020 0"));
        EXPECT_EQ(DisplayColour(), kBlue);
    }
    QLocale::setDefault(before);
}

TEST_F(ReadBack, AFailedReadTurnsTheDisplayRedAndKeepsEverythingElse) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    Slider()->setValue(5);
    Click("btnFreqSetzen");
    ASSERT_EQ(DisplayColour(), kBlue);
    // The recall succeeds and the read after it fails, so the board may now be on a frequency the
    // window does not know. That is why the confirmation goes while the slider stays.
    sim.QueueReply("OK\r\n");
    sim.QueueReply("ERROR\r\n");
    Memories()->SetItemIndex(2);
    Click("btnRead");
    EXPECT_EQ(Slider()->value(), 5);
    EXPECT_EQ(DisplayColour(), kRed);
    EXPECT_EQ(window->Freq_Geraet(), QString());
    // A failed recall reads nothing back.
    sim.ClearReceived();
    sim.QueueReply("ERROR\r\n");
    Click("btnRead");
    EXPECT_EQ(Received(), std::vector<std::string>{"R3"});
}

TEST_F(MainWindow, SetzenWithThePortClosedShowsBothMessagesInOrder) {
    CreateWindow();
    Click("btnFreqSetzen");
    // Two messages for one click: first the closed port, then the failed transfer.
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("COM Port ist nicht connected!"),
                                       QStringLiteral("Übertragungsfehler!")}));
    EXPECT_EQ(DisplayColour(), kRed);
    EXPECT_EQ(window->Freq_Geraet(), QString());
}

TEST_F(MainWindow, SetzenRejectedByTheBoardEmptiesTheConfirmation) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    Click("btnFreqSetzen");
    // The display has to be blue first; otherwise the red below could be left over from creation.
    ASSERT_EQ(DisplayColour(), kBlue);
    sim.QueueReply("ERROR\r\n");
    Click("btnFreqSetzen");
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Übertragungsfehler!")});
    EXPECT_EQ(DisplayColour(), kRed);
    EXPECT_EQ(window->Freq_Geraet(), QString());
    EXPECT_EQ(Bar()->PanelText(1), QStringLiteral("ERR"));
}

TEST_F(MainWindow, MemoryCaptionsComeFromTheUnitsList) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    // Connecting filled every caption from the simulator's list.
    EXPECT_TRUE(Memories()->ItemText(0).startsWith(QLatin1String("M1:")));
    EXPECT_TRUE(Memories()->ItemText(9).startsWith(QLatin1String("M10:")));

    sim.QueueReply("OK\r\n"); // F
    sim.QueueReply("OK\r\n"); // W
    // Lines that must not change a caption: m2 in lower case, M03 with a leading zero and M11
    // beyond the last memory. M2 without a colon is accepted as it stands, "M4:A B" is cut at the
    // space, and of two lines for M5 the later one wins. Captions the reply leaves out keep the
    // text from connecting.
    sim.QueueReply("M1:a\r\nm2:b\r\nM03:c\r\nM11:d\r\nM2\r\nM4:A B\r\n\r\nM5:x\r\nM5:y\r\n"
                   "OK\r\n");               // L
    sim.QueueReply("F:144.0000\r\nOK\r\n"); // I
    Slider()->setValue(0);
    Memories()->SetItemIndex(9);
    Click("btnWrite");
    EXPECT_EQ(Received(), (std::vector<std::string>{"F144.0000", "W10", "L", "I"}));
    QStringList captions;
    for (int i = 0; i < 10; ++i)
        captions << Memories()->ItemText(i);
    EXPECT_EQ(captions[0], QStringLiteral("M1:a"));
    EXPECT_EQ(captions[1], QStringLiteral("M2"));
    EXPECT_TRUE(captions[2].startsWith(QLatin1String("M3:")));
    EXPECT_EQ(captions[3], QStringLiteral("M4:A"));
    EXPECT_EQ(captions[4], QStringLiteral("M5:y"));
    EXPECT_TRUE(captions[9].startsWith(QLatin1String("M10:")));
    // A failed list leaves every caption as it was.
    sim.QueueReply("OK\r\n");
    sim.QueueReply("OK\r\n");
    sim.QueueReply("M1:zzz\r\nERROR\r\n");
    sim.QueueReply("F:144.0000\r\nOK\r\n");
    // Memory 10 is still selected. The M1 line arrives before ERROR and must not show: captions
    // are replaced only once the list has ended with OK.
    Click("btnWrite");
    EXPECT_EQ(Memories()->ItemText(0), QStringLiteral("M1:a"));
}

TEST_F(MainWindow, StoreGoesOnAfterAFailedTuneAndAFailedStore) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    sim.QueueReply("ERROR\r\n");
    sim.QueueReply("ERROR\r\n");
    Slider()->setValue(0);
    Memories()->SetItemIndex(0);
    Click("btnWrite");
    EXPECT_EQ(Received(), (std::vector<std::string>{"F144.0000", "W1", "L", "I"}));
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Übertragungsfehler!")});
}

TEST_F(MainWindow, WithoutASelectedMemoryNothingIsSent) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    Click("btnRead");
    Click("btnWrite");
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(Messages().isEmpty());
    // With the port closed "Speichern" says so once, whatever is selected.
    Action("Disconnect")->trigger();
    // Nothing is selected here and memory 5 is below, with the same message both times: the port
    // is checked before the selection.
    Click("btnWrite");
    Memories()->SetItemIndex(4);
    Click("btnWrite");
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("COM Port ist nicht connected!"),
                                       QStringLiteral("COM Port ist nicht connected!")}));
    // "Auslesen" with a selection gets the transaction's message.
    Click("btnRead");
    // The two messages from storing are still in the list, so this is the third.
    EXPECT_EQ(Messages().size(), 3);
    EXPECT_TRUE(Received().empty());
}

// Draws one status bar panel into an image with a yellow background, so no window is needed. The
// font has a fixed pixel size, which makes the amount of ink comparable with the normal-weight
// text drawn further down.
QImage PaintPanel(const QString& text, int panel = 1) {
    QImage image(50, 19, QImage::Format_RGB32);
    image.fill(QColor(255, 255, 0));
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(12);
    painter.setFont(font);
    THauptForm::StatusBar1DrawPanel(painter, panel, text, image.rect());
    return image;
}

// Pixel counts by colour; background pixels are left out.
struct Ink {
    int red = 0;
    int black = 0;
    int other = 0;
};

Ink CountInk(const QImage& image) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == QColor(255, 255, 0))
                continue;
            // The limits leave out blended edge pixels. Halfway between red and yellow is about
            // (255, 128, 0), whose green is above the limit, so it counts as other and not as red.
            if (c.red() > 200 && c.green() < 120 && c.blue() < 60)
                ++ink.red;
            else if (c.red() < 60 && c.green() < 60 && c.blue() < 60)
                ++ink.black;
            else
                ++ink.other;
        }
    }
    return ink;
}

TEST(StatusPanel, ErrIsBoldRedAndEverythingElseBlack) {
    const Ink err = CountInk(PaintPanel(QStringLiteral("ERR")));
    EXPECT_GT(err.red, 0);
    EXPECT_EQ(err.black, 0);
    // Near misses: only the exact text ERR turns red, not another spelling in case and not one
    // with a trailing space.
    for (const char* text : {"OK", "Err", "ERR "}) {
        const Ink ink = CountInk(PaintPanel(QLatin1String(text)));
        EXPECT_GT(ink.black, 0) << text;
        EXPECT_EQ(ink.red, 0) << text;
    }
    // Bold: the same text in normal weight leaves less ink.
    QImage normal(50, 19, QImage::Format_RGB32);
    normal.fill(QColor(255, 255, 0));
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&normal);
        QFont font;
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(QColor(255, 0, 0));
        painter.drawText(normal.rect(), Qt::AlignCenter, QStringLiteral("ERR"));
    }
    EXPECT_GT(err.red, CountInk(normal).red);
    // "ERR" only turns red in panel 1; an empty panel stays plain yellow.
    EXPECT_EQ(CountInk(PaintPanel(QStringLiteral("ERR"), 0)).red, 0);
    const Ink empty = CountInk(PaintPanel(QString()));
    // All three counts have to be 0, which shows that an empty text leaves the background
    // untouched.
    EXPECT_EQ(empty.red + empty.black + empty.other, 0);
}

TEST(Lamp, DrawsBrightWhenOnDarkWhenOffWithClearCorners) {
    ComLed lamp(QColor(0, 255, 0), nullptr);
    auto render = [&] {
        QImage image(25, 25, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which would otherwise fill the
        // transparent image and hide whether the corners are clear.
        lamp.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage off = render();
    lamp.SetState(true);
    const QImage on = render();
    // The point (14, 16) lies inside the lamp, a little off its centre at (12, 12). Green tells
    // the states apart: above 200 is lit, below 120 is dark.
    EXPECT_GT(on.pixelColor(14, 16).green(), 200);
    EXPECT_LT(off.pixelColor(14, 16).green(), 120);
    EXPECT_EQ(on.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(on.pixelColor(24, 24).alpha(), 0);
    // The 15 x 15 lamp keeps 5 pixels clear on each side.
    EXPECT_EQ(on.pixelColor(3, 12).alpha(), 0);
    // The state is still on, but a disabled lamp is drawn dark.
    lamp.setEnabled(false);
    EXPECT_LT(render().pixelColor(14, 16).green(), 120);
}

TEST_F(MainWindow, LampsFollowThePortAndIgnoreUnknownNumbers) {
    WritePortSettings();
    CreateWindow();
    // The window has three lamps, and neither 3 nor 255 may reach one of them.
    window->SetzeLed(3, true);
    window->SetzeLed(255, false);
    for (const char* lamp : {"ComLedOnOff", "ComLedTx", "ComLedRx"})
        EXPECT_FALSE(Lamp(lamp)->State()) << lamp;
    // The port is opened directly and not through the menu, which shows that the lamps follow the
    // port itself.
    window->Port().Open();
    for (const char* lamp : {"ComLedOnOff", "ComLedTx", "ComLedRx"})
        EXPECT_TRUE(Lamp(lamp)->State()) << lamp;
    window->Port().Close();
    for (const char* lamp : {"ComLedOnOff", "ComLedTx", "ComLedRx"})
        EXPECT_FALSE(Lamp(lamp)->State()) << lamp;
}

TEST_F(MainWindow, DisplayFaceIsWrittenOnceIntoTheWorkingFolder) {
    CreateWindow();
    const QString face = workingDir.filePath(QStringLiteral("sevenseg.ttf"));
    QFile written(face);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QFile resource(QStringLiteral(":/SEVENSEG/MYFONT"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), resource.readAll());
    // Settings come from the program folder, not the working folder.
    EXPECT_FALSE(QFile::exists(workingDir.filePath(QStringLiteral("setvelmo.cfg"))));
    window->close();
    EXPECT_TRUE(QFile::exists(face));
    // The first window is destroyed before the file is replaced, so the second one goes through
    // creation again and meets a file that is already there.
    window.reset();

    // A file that exists is used as it is, whatever it holds.
    QFile own(face);
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("not a font");
    own.close();
    CreateWindow();
    // The file's content is no font, yet creation reports no error and leaves the file alone.
    EXPECT_TRUE(errors.isEmpty());
    QFile kept(face);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a font"));
}

TEST_F(MainWindow, UnwritableWorkingFolderIsReportedAndTheWindowStillWorks) {
    // A folder below a plain file cannot be written, not even by root.
    QFile blocker(workingDir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Has to come before CreateWindow, since the font file is written during creation.
    SetWorkingFolderForTests(workingDir.filePath(QStringLiteral("blocker/sub")));
    WriteFile(QStringLiteral("comsetup.ini"), "[ComPort]\nPort=COM4\n");
    CreateWindow();
    // Exactly one error, naming the full path, so the user can tell which file could not be
    // written.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QLatin1String("blocker/sub/sevenseg.ttf")))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(QLatin1Char('.')));
    // The remaining creation steps ran: settings loaded, band set up.
    EXPECT_EQ(Bar()->PanelText(0), QStringLiteral("COM4:9600,8,None,1"));
    EXPECT_EQ(Slider()->maximum(), 160);
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("7 Segment")));
}

TEST_F(MainWindow, ClosingWhileDisconnectedSendsNothing) {
    WritePortSettings();
    CreateWindow();
    window->close();
    EXPECT_TRUE(Received().empty());
    EXPECT_FALSE(Lamp("ComLedOnOff")->State());
}

// The menu "Suchlauf" after "Info": its three items start and stop the scans, the status
// bar's first panel tells where the scan is, and a slider move stops it.
TEST_F(MainWindow, TheScanMenuStartsAndStopsTheScansAndTheStatusBarFollows) {
    WritePortSettings();
    // The pause has to be above 0 for a scan without sound; the next test shows the refusal at 0.
    WriteFile(QStringLiteral("setvelmo.cfg"), "[Allgemein]\nScanPause=1\n");
    CreateWindow();
    ConnectToBoard();
    QStringList items;
    for (const QAction* action : Find<QMenu>("Suchlauf1")->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{"Speichersuchlauf", "Bandsuchlauf", "Suchlauf anhalten"}));
    // Right after "Info", ahead of "Kanalliste".
    const QList<QAction*> bar = window->menuBar()->actions();
    // Looks up the scan menu's own entry and takes its left neighbour, so the check holds wherever
    // the pair stands in the bar.
    EXPECT_EQ(bar.at(bar.indexOf(Find<QMenu>("Suchlauf1")->menuAction()) - 1)->text(),
              QStringLiteral("Info"));

    Action("Speichersuchlauf1")->trigger();
    // qWaitFor keeps the event loop running while it waits, which the scan needs to move on. Only
    // the first command is compared, since the scan may have sent more by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Received().empty(); }, 5000));
    EXPECT_EQ(Received().front(), "F144.0125");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Bar()->PanelText(0) ==
                   QStringLiteral("Velmo-Sim 1.0 – Suchlauf: Speicher 1, 144,0125 MHz");
        },
        3000))
        << Bar()->PanelText(0).toStdString();
    Action("SuchlaufAnhalten1")->trigger();
    // Stopping brings back the text that stood there before the scan.
    EXPECT_EQ(Bar()->PanelText(0), QStringLiteral("Velmo-Sim 1.0"));

    sim.ClearReceived();
    Action("Bandsuchlauf1")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Received().empty(); }, 5000));
    // The band scan starts at the lower band end, while the memory scan above started with the
    // frequency stored in memory 1.
    EXPECT_EQ(Received().front(), "F144.0000");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Bar()->PanelText(0).contains(QStringLiteral("144,0000 MHz")); }, 3000));
    // Moving the slider counts as the user taking over. The status text falls back just as it does
    // with the menu item, and no message appears.
    Slider()->setValue(5);
    EXPECT_EQ(Bar()->PanelText(0), QStringLiteral("Velmo-Sim 1.0"));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(u'|').toStdString();
}

TEST_F(MainWindow, TheScanMenuSaysWhyItCannotScan) {
    WritePortSettings();
    WriteFile(QStringLiteral("setvelmo.cfg"), "[Allgemein]\nScanPause=0\n");
    CreateWindow();
    // Triggered before connecting to get the first refusal. The second comes after connecting,
    // when only the missing sound and the pause of 0 stand in the way.
    Action("Speichersuchlauf1")->trigger();
    ConnectToBoard();
    Action("Bandsuchlauf1")->trigger();
    EXPECT_EQ(Messages(),
              (QStringList{QStringLiteral("Kein Suchlauf: das Velmogerät ist nicht verbunden."),
                           QStringLiteral("Kein Suchlauf ohne Ton bei ScanPause 0 s: ohne "
                                          "Trägererkennung bliebe er auf dem ersten Kanal "
                                          "stehen. Eine ScanPause über 0 einstellen oder den Ton "
                                          "einrichten.")}));
    // Gives a scan that had started after all time to send something; checked at once, the list
    // could be empty just because no timer had fired yet.
    QTest::qWait(200);
    EXPECT_TRUE(Received().empty());
}

} // namespace
