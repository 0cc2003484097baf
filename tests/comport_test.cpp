/*
 * Checks the serial port class, mostly on a real line to a simulated board, together with what
 * surrounds it: the texts of its settings, its flow control summary, the port list and the choice
 * of a default port. Tests that need a line hand the simulator's device path to the port, so
 * opening, refusing and losing the line happen on actual device files. The port lister and the
 * folders searched for names are shared by the whole program, so a test that replaces them puts
 * them back before it ends.
 */
#include "device/SendeBefehl.h"
#include "platform/PortList.h"
#include "platform/TComPort.h"
#include "sim/Simulator.h"
#include "support/RecordingView.h"
#include "widgets/ComComboBox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A port nobody has configured must already hold usable values, because a settings file may name
// only some of them.
TEST(ComPort, StartsWithTheClassicLineSettings) {
    TComPort port;
    EXPECT_EQ(port.Port(), QStringLiteral("COM1"));
    EXPECT_EQ(port.BaudRate(), TBaudRate::br9600);
    EXPECT_EQ(port.DataBits(), TDataBits::dbEight);
    EXPECT_EQ(port.Parity(), TParity::prNone);
    EXPECT_EQ(port.StopBits(), TStopBits::sbOneStopBit);
    EXPECT_EQ(port.FlowControlSummary(), TFlowControl::fcNone);
    EXPECT_EQ(port.FlowControl().ControlDTR, TDTRFlowControl::dtrDisable);
    EXPECT_EQ(port.Timeouts().ReadTotalConstant, 2000);
    EXPECT_EQ(port.Timeouts().WriteTotalConstant, 500);
    EXPECT_FALSE(port.Connected());
}

TEST(ComPort, OpenAndCloseRunTheirCallbacksBeforeReturning) {
    sim::Simulator sim;
    TComPort port;
    port.SetPort(QString::fromStdString(sim.DevicePath()));
    QStringList calls;
    // Each entry records what Connected() says at the moment of the call, so the list proves both
    // the order and that the state has changed before the callback runs.
    port.OnAfterOpen = [&] { calls << (port.Connected() ? "open:connected" : "open:closed"); };
    port.OnAfterClose = [&] { calls << (port.Connected() ? "close:connected" : "close:closed"); };
    port.Open();
    EXPECT_EQ(calls, QStringList{"open:connected"});
    // A pseudo-terminal has no modem lines; driving them is quietly nothing.
    EXPECT_NO_THROW(port.SetDTR(true));
    EXPECT_NO_THROW(port.SetRTS(true));
    port.Close();
    // Closing a closed port is allowed and must not run OnAfterClose again: the list below holds
    // one close entry for two calls.
    port.Close();
    EXPECT_EQ(calls, (QStringList{"open:connected", "close:closed"}));
}

// Each cause the line can fail with, made for real: German, naming the port, saying what to do.
TEST(ComPort, ErrorsSayInGermanWhatHappenedAndWhatToDo) {
    sim::Simulator sim;
    const QString device = QString::fromStdString(sim.DevicePath());
    // One way to fail. make provokes it on the port it is given and has to end in an EComPort;
    // begins is the start of the expected text and cure a passage that must occur in it.
    struct Cause {
        const char* name;
        QString port;
        std::function<void(TComPort&)> make;
        QString begins;
        QString cure;
    };
    // Shared by two cases: "in use" opens it and "no permission" closes it again, so these two
    // must keep their order in the list.
    TComPort holder;
    const auto open = [](TComPort& port) { port.Open(); };
    const std::vector<Cause> causes{
        {"no such device", QStringLiteral("/dev/velmo-no-such-port"), open,
         QStringLiteral("Den Anschluss /dev/velmo-no-such-port gibt es nicht."),
         QStringLiteral("Unter \"Einstellung\" den Anschluss wählen")},
        {"in use", device,
         [&](TComPort& port) {
             // A second port object holding the device open stands in for the other program.
             holder.SetPort(device);
             holder.Open();
             port.Open();
         },
         QStringLiteral("Der Anschluss %1 ist von einem anderen Programm belegt.").arg(device),
         QStringLiteral("fuser -v %1").arg(device)},
        {"no permission", device,
         [&](TComPort& port) {
             // Frees the device that the case before left open, so that the refusal comes from the
             // permissions alone.
             holder.Close();
             // As somebody else than the device's owner, who may not open it.
             const QByteArray path = device.toLocal8Bit();
             // Mode 0600 shuts out everybody but the owner, yet root passes any mode. A run as
             // root therefore takes on the effective user 65534 for the attempt, while an ordinary
             // user, who owns the device, has to lose his own rights through mode 0.
             ASSERT_EQ(::chmod(path.constData(), 0600), 0);
             const bool root = ::geteuid() == 0;
             if (root) {
                 ASSERT_EQ(::seteuid(65534), 0);
             } else {
                 ASSERT_EQ(::chmod(path.constData(), 0), 0);
             }
             try {
                 port.Open();
             } catch (...) {
                 // The user has to be restored before the mode, since only the owner or root may
                 // change it. Without both steps the later cases could not open the same device.
                 // The error then travels on to the loop, which checks its text.
                 if (root) {
                     EXPECT_EQ(::seteuid(0), 0);
                 }
                 ::chmod(path.constData(), 0620);
                 throw;
             }
         },
         QStringLiteral("Dieses Benutzerkonto darf den Anschluss %1 nicht öffnen.").arg(device),
         QStringLiteral("in die Gruppe dialout aufnehmen (sudo usermod -aG dialout $USER)")},
        {"refused baud rate", device,
         [](TComPort& port) {
             // The custom rate counts only while the rate is set to brCustom. No line runs at
             // -300, and the message must name the number as it was set.
             port.SetBaudRate(TBaudRate::brCustom);
             port.SetCustomBaudRate(-300);
             port.Open();
         },
         QStringLiteral("Der Anschluss %1 kann nicht mit -300 Baud arbeiten.").arg(device),
         QStringLiteral("Unter \"Einstellung\" die Baudrate des Velmogeräts wählen.")},
        {"lost", device,
         [&](TComPort& port) {
             port.Open();
             // The hang-up takes a moment to arrive, so the test waits up to two seconds for it.
             // CheckLine then has to notice the loss by itself, with no read or write to fail
             // first.
             sim.HangUp();
             ASSERT_TRUE(QTest::qWaitFor([&] { return sim.IsHungUp(); }, 2000));
             port.CheckLine();
         },
         QStringLiteral("Die Verbindung zum Gerät an %1 ist abgebrochen.").arg(device),
         QStringLiteral("Bitte prüfen, ob Kabel und Gerät noch angeschlossen sind")},
        {"no port chosen", QString(), open, QStringLiteral("Es ist kein Anschluss gewählt"),
         QStringLiteral("unter \"Einstellung\" den Anschluss des Velmogeräts wählen")},
    };
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.name);
        TComPort port;
        port.SetPort(cause.port);
        // Stays empty when nothing is thrown, and an empty text fails the startsWith check below,
        // so a missing error cannot pass unnoticed.
        QString text;
        try {
            cause.make(port);
        } catch (const EComPort& e) {
            text = QString::fromStdString(e.what());
        }
        EXPECT_TRUE(text.startsWith(cause.begins)) << text.toStdString();
        EXPECT_TRUE(text.contains(cause.cure)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QLatin1Char('.'))) << text.toStdString();
        EXPECT_FALSE(port.Connected());
    }
}

// A stable name is a link to the device: the port list offers it beside the device, and the
// port talks to the board through it as through the device's own name.
TEST(ComPort, ABoardAnswersUnderItsStableName) {
    QTemporaryDir devices;
    const QString byId = devices.filePath(QStringLiteral("serial/by-id"));
    ASSERT_TRUE(QDir().mkpath(byId));
    sim::Options options;
    options.linkPath = (byId + QStringLiteral("/usb-Velmo_Board_0001-if00-port0")).toStdString();
    sim::Simulator sim(options);
    const QString device = QString::fromStdString(sim.DevicePath());
    const QString stable = QString::fromStdString(sim.LinkPath());
    // The lister supplies the device itself and the folder supplies the link to it, so the list
    // needs nothing from the machine's real ports.
    ComComboBox::SetPortLister([device] { return QStringList{device}; });
    ComComboBox::SetDeviceFolder(devices.path());
    ComComboBox list(ComComboBox::cpPort);
    // Both hooks are put back before the entries are checked: the list has gathered its two
    // entries by the end of its construction, and a failing assertion leaves no hook behind.
    ComComboBox::SetPortLister({});
    ComComboBox::SetDeviceFolder({});
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.itemText(0), device);
    EXPECT_EQ(list.itemText(1), stable);

    TComPort port;
    port.SetPort(stable);
    port.Open();
    RecordingView view;
    QString capture;
    // "V" is the tag of the wanted line in the reply to "I"; capture receives the text that
    // follows the tag.
    EXPECT_TRUE(SendeBefehl(port, view, QStringLiteral("I"), QStringLiteral("V"), capture, 150));
    EXPECT_EQ(capture, QStringLiteral("Velmo-Sim 1.0"));
}

// A closed port answers with an exception instead of an empty result, so a caller cannot mistake
// it for a line on which nothing has arrived.
TEST(ComPort, OperationsOnAClosedPortRaise) {
    TComPort port;
    QString text;
    EXPECT_THROW(port.WriteStr(QStringLiteral("I\r")), EComPort);
    EXPECT_THROW(port.InputCount(), EComPort);
    EXPECT_THROW(port.ReadStr(text, 1), EComPort);
    EXPECT_THROW(port.ClearBuffer(true, true), EComPort);
}

// The summary is worked out from the switches at each reading, which is why changing a single
// switch directly shows in it at once.
TEST(ComPort, FlowControlSummaryFollowsTheFourSwitches) {
    TComPort port;
    port.SetFlowControlSummary(TFlowControl::fcHardware);
    EXPECT_EQ(port.FlowControl().ControlRTS, TRTSFlowControl::rtsHandshake);
    EXPECT_TRUE(port.FlowControl().OutCTSFlow);
    EXPECT_EQ(port.FlowControlSummary(), TFlowControl::fcHardware);
    port.SetFlowControlSummary(TFlowControl::fcSoftware);
    EXPECT_EQ(port.FlowControlSummary(), TFlowControl::fcSoftware);
    // Custom leaves the switches; DTR and DSR do not count.
    port.FlowControl().XonXoffIn = false;
    // XonXoffOut alone is still on, a mixture that matches neither software nor hardware control
    // nor none.
    EXPECT_EQ(port.FlowControlSummary(), TFlowControl::fcCustom);
    port.SetFlowControlSummary(TFlowControl::fcCustom);
    EXPECT_FALSE(port.FlowControl().XonXoffIn);
    EXPECT_TRUE(port.FlowControl().XonXoffOut);
    port.SetFlowControlSummary(TFlowControl::fcNone);
    port.FlowControl().ControlDTR = TDTRFlowControl::dtrHandshake;
    port.FlowControl().OutDSRFlow = true;
    EXPECT_EQ(port.FlowControlSummary(), TFlowControl::fcNone);
}

TEST(ComPort, SettingTextsReadBackWithoutRegardToCase) {
    TBaudRate rate{};
    EXPECT_TRUE(StrToBaudRate(QStringLiteral("custom"), rate));
    EXPECT_EQ(rate, TBaudRate::brCustom);
    // The whole text has to match: a known rate followed by one more character is refused, not
    // read as far as it goes.
    EXPECT_FALSE(StrToBaudRate(QStringLiteral("19200x"), rate));
    TStopBits stop{};
    EXPECT_TRUE(StrToStopBits(QStringLiteral("1.5"), stop));
    // Only the point is accepted in "1.5", even though the program speaks German, where a comma
    // would be usual.
    EXPECT_FALSE(StrToStopBits(QStringLiteral("1,5"), stop));
    TParity parity{};
    EXPECT_TRUE(StrToParity(QStringLiteral("even"), parity));
    EXPECT_EQ(parity, TParity::prEven);
    EXPECT_EQ(BaudRateToStr(TBaudRate::brCustom), QStringLiteral("Custom"));
    EXPECT_EQ(StopBitsToStr(TStopBits::sbOne5StopBits), QStringLiteral("1.5"));
}

} // namespace

namespace {

// On Linux a setting without a port starts on the first that exists: a USB adapter, then a
// Pi's serial0, then the rest in the list's order.
TEST(DefaultPort, IsTheFirstThatExistsUsbAdaptersFirst) {
#ifdef Q_OS_WIN
    EXPECT_EQ(DefaultPortName(), QStringLiteral("COM1"));
#else
    // devices are created as empty files in a folder of their own; an empty link means no serial0,
    // and an empty expected means that no port is found.
    struct Case {
        const char* name;
        QStringList devices;
        QString link; // serial0 leads to it
        QString expected;
    };
    // In the first case ttyACM0 beats ttyUSB1 although it is created later, so the list's order
    // decides and not that of creation. In the second the result is the name serial0 itself, not
    // the ttyAMA0 it leads to. In the third ttyAMA0 is never created, so the link counts for
    // nothing and ttyS0 comes before ttyS1.
    const Case cases[] = {
        {"adapters first, in list order",
         {"ttyS0", "ttyS1", "ttyUSB1", "ttyACM0", "ttyAMA0"},
         "ttyAMA0",
         "ttyACM0"},
        {"then serial0", {"ttyS0", "ttyAMA0"}, "ttyAMA0", "serial0"},
        {"a dangling serial0 is none", {"ttyS1", "ttyS0"}, "ttyAMA0", "ttyS0"},
        {"no serial port at all", {}, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir devices;
        for (const QString& name : c.devices) {
            QFile file(devices.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        if (!c.link.isEmpty()) {
            // A link can be made to a name that does not exist, which the dangling case relies on.
            ASSERT_TRUE(
                QFile::link(devices.filePath(c.link), devices.filePath(QStringLiteral("serial0"))));
        }
        SetStableNamesFolder(devices.path());
        EXPECT_EQ(DefaultPortName(),
                  c.expected.isEmpty() ? QString() : devices.filePath(c.expected));
        // Put back in each round, because the folder is deleted when the round ends.
        SetStableNamesFolder(QString());
    }
#endif
}

} // namespace
