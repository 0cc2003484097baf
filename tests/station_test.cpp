#include "support/WindowFixture.h"
#include "widgets/ComLed.h"
#include "widgets/RadioGroup.h"
#include "widgets/StatusBar.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// The window as the network control's station: a client's command runs the window's own
// operations, shows on screen as a user's would, opens no box, and reports an error code.
namespace {

class Station : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        WritePortSettings();
        CreateWindow();
        ConnectToBoard();
    }
    net::Station& station() { return window->Unit(); }
    // The window shows a client's change a little after the answer has gone out.
    void CaughtUp() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->CatchingUp(); }, 2000));
    }
    QString Display() const {
        CaughtUp();
        return Find<QLabel>("lbFrequenz")->text();
    }
    bool DisplayBlue() const {
        CaughtUp();
        return Find<QLabel>("lbFrequenz")->palette().color(QPalette::WindowText) ==
               QColor(0, 0, 255);
    }
    QString Panel1() const {
        CaughtUp();
        return Find<StatusBar>("StatusBar1")->PanelText(1);
    }
    int Slider() const {
        CaughtUp();
        return Find<QScrollBar>("freqScrollBar")->value();
    }
};

// A client waits for its answer: while its command runs, and until the answer is out, the
// window changes no widget; it shows everything the command changed right after.
TEST_F(Station, TheWindowShowsAClientsCommandAfterItsAnswer) {
    auto* lamp = Find<ComLed>("ComLedTx");
    const QString before = Find<QLabel>("lbFrequenz")->text();
    EXPECT_EQ(station().SetFrequency(145012500), net::kRigOk);
    EXPECT_EQ(Find<QLabel>("lbFrequenz")->text(), before);
    EXPECT_TRUE(window->CatchingUp());
    EXPECT_EQ(Display(), QStringLiteral("145012 5"));
    EXPECT_TRUE(DisplayBlue());
    EXPECT_EQ(Slider(), 81);
    EXPECT_FALSE(lamp->State());
    // A user's action first shows what the client did, so it acts on what is.
    station().SetFrequency(145025000);
    ASSERT_TRUE(window->CatchingUp());
    Click("btnFreqSetzen");
    EXPECT_FALSE(window->CatchingUp());
    EXPECT_EQ(Received(), (std::vector<std::string>{"F145.0125", "F145.0250", "F145.0250"}));
}

TEST_F(Station, ReportsTheConfirmedFrequencyAndTheBoardAfterConnecting) {
    EXPECT_EQ(station().ConfirmedFrequency(), std::optional<qint64>(145500000));
    EXPECT_EQ(station().Identification(), QStringLiteral("Velmo-Sim 1.0"));
    EXPECT_EQ(station().StepHz(), 12500);
    EXPECT_FALSE(station().Busy());
    Action("Disconnect")->trigger();
    EXPECT_EQ(station().Identification(), QString());
    EXPECT_FALSE(station().Connected());
}

TEST_F(Station, SetFrequencyTakesTheNearestChannelAndSendsIt) {
    struct Case {
        qint64 hz;
        int rasterItem;
        const char* command;
        const char* display;
    };
    const Case cases[] = {
        {145512500, 0, "F145.5125", "145512 5"},
        {145506249, 0, "F145.5000", "145500 0"},
        {145506250, 0, "F145.5000", "145500 0"}, // a tie goes to the lower channel
        {145506251, 0, "F145.5125", "145512 5"},
        {144000000, 0, "F144.0000", "144000 0"},
        {146000000, 0, "F146.0000", "146000 0"},
        {145510000, 1, "F145.5000", "145500 0"}, // tie on the 20 kHz raster
        {145510001, 1, "F145.5200", "145520 0"},
        {145999999, 1, "F146.0000", "146000 0"},
    };
    for (const Case& c : cases) {
        Find<RadioGroup>("rgRaster")->SetItemIndex(c.rasterItem);
        sim.ClearReceived();
        EXPECT_EQ(station().SetFrequency(c.hz), net::kRigOk) << c.hz;
        EXPECT_EQ(Received(), std::vector<std::string>{c.command}) << c.hz;
        EXPECT_EQ(Display(), QLatin1String(c.display)) << c.hz;
        EXPECT_TRUE(DisplayBlue()) << c.hz;
        EXPECT_EQ(station().ConfirmedFrequency(),
                  QString::fromLatin1(c.display).remove(' ').toLongLong() * 100);
    }
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(Station, FailuresGiveTheirCodeAndShowInTheWindowWithoutABox) {
    struct Case {
        sim::Fault fault;
        net::RigError code;
    };
    const Case cases[] = {
        {sim::Fault::Error, net::kRigRejected},
        {sim::Fault::Silent, net::kRigTimeout},
        {sim::Fault::Overlong, net::kRigProtocol},
    };
    for (const Case& c : cases) {
        sim.SetFault(c.fault);
        EXPECT_EQ(station().SetFrequency(145012500), c.code) << sim::FaultName(c.fault);
        EXPECT_FALSE(DisplayBlue());
        EXPECT_EQ(station().ConfirmedFrequency(), std::nullopt);
        if (c.fault != sim::Fault::Silent) {
            EXPECT_EQ(Panel1(), QStringLiteral("ERR"));
        }
        // A silent board is given up on; its buffers may still hold a late answer.
        sim.SetFault(sim::Fault::None);
        EXPECT_EQ(station().ReadFrequency(), net::kRigOk);
    }
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('|').toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();

    Action("Disconnect")->trigger();
    EXPECT_EQ(station().SetFrequency(145012500), net::kRigPowerOff);
    EXPECT_EQ(station().ReadFrequency(), net::kRigPowerOff);
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(Station, AHangUpInAClientsExchangeIsAnIoErrorWithoutABox) {
    sim.SetFault(sim::Fault::Hangup);
    EXPECT_EQ(station().ReadFrequency(), net::kRigIo);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_FALSE(station().Busy());
}

TEST_F(Station, MemoriesAreRecalledAndStoredAsTheButtonsDo) {
    sim.WithBoard([](sim::Board& board) { board.SetMemory(3, "144.8000"); });
    EXPECT_EQ(station().SelectedMemory(), 0);
    EXPECT_EQ(station().RecallMemory(3), net::kRigOk);
    EXPECT_EQ(station().SelectedMemory(), 3);
    CaughtUp();
    EXPECT_EQ(Find<RadioGroup>("rgSpeicher")->ItemIndex(), 2);
    EXPECT_EQ(Received(), (std::vector<std::string>{"R3", "I"}));
    EXPECT_EQ(station().ConfirmedFrequency(), std::optional<qint64>(144800000));

    sim.ClearReceived();
    station().SetFrequency(145012500);
    sim.ClearReceived();
    EXPECT_EQ(station().StoreMemory(), net::kRigOk);
    EXPECT_EQ(Received(), (std::vector<std::string>{"F145.0125", "W3", "L", "I"}));
}

TEST_F(Station, TheStepSwitchesTheRasterAsAClickDoes) {
    station().SetFrequency(144037500);
    EXPECT_TRUE(station().SetStepHz(20000));
    EXPECT_EQ(Find<RadioGroup>("rgRaster")->ItemIndex(), 1);
    EXPECT_EQ(station().StepHz(), 20000);
    EXPECT_EQ(Slider(), 1); // the channel at or below 144037.5 kHz
    EXPECT_EQ(Display(), QStringLiteral("144020 0"));
    EXPECT_FALSE(station().SetStepHz(25000));
    EXPECT_EQ(station().StepHz(), 20000);
    EXPECT_TRUE(station().SetStepHz(12500));
    EXPECT_EQ(station().StepHz(), 12500);
}

// While the window shows a box of its own, it is busy: a client's command must not run
// inside the handler that opened it.
TEST_F(Station, IsBusyWhileTheWindowShowsABox) {
    bool busyDuringBox = false;
    SetBoxRecorder([&](BoxKind, const QString& text) {
        messages << text;
        busyDuringBox = station().Busy();
    });
    sim.SetFault(sim::Fault::Error);
    Click("btnFreqSetzen");
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Übertragungsfehler!")});
    EXPECT_TRUE(busyDuringBox);
    EXPECT_FALSE(station().Busy());

    bool busyDuringDialog = false;
    QTimer::singleShot(0, qApp, [&] {
        busyDuringDialog = station().Busy();
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    Action("Info1")->trigger();
    EXPECT_TRUE(busyDuringDialog);
}

} // namespace
