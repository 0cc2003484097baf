/*
 * Drives the main window against a simulated board: connecting by menu, on activation or by way of
 * the settings dialog, showing the device information, and surviving boards and lines that
 * misbehave. A test writes the settings files, creates the window, acts as a user would, then
 * looks at the window, at the commands the board received, at the recorded messages and at the
 * reported port errors. Settings have to stand before the window is created, and faults or queued
 * replies before the click that meets them. A modal dialog or real box holds up the line that
 * opens it, so its answer is put on a timer beforehand.
 */
#include "app/NetworkControl.h"
#include "app/QrCode.h"
#include "app/QrPicture.h"
#include "platform/PortList.h"
#include "support/WindowFixture.h"
#include "widgets/ComComboBox.h"
#include "widgets/ComLed.h"
#include "widgets/RadioGroup.h"
#include "widgets/StatusBar.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The first text follows an identification that failed, the second a command on a closed port, the
// third a device information request that did not get both of its replies.
const QString kKeinGeraet = QStringLiteral("Kein Velmogerät gefunden!");
const QString kNichtConnected = QStringLiteral("COM Port ist nicht connected!");
const QString kVerbindungsfehler = QStringLiteral("Verbindungsfehler!");

// The network faces as the window program tells the window of them, in its own words; without
// a URL the window is told nothing of a page.
struct FacesShown : NetworkStatus {
    FacesShown(const QString& endpoint, const QStringList& urls = {}, const QString& token = {})
        : endpoint(endpoint), urls(urls), token(token) {}
    // The leading colons reach the free function; without them the name would find this member,
    // which takes no arguments.
    QString NetzwerkText() const override { return ::NetzwerkText(endpoint); }
    QString WebseiteText() const override {
        // The text only says whether a token is needed, it does not contain the token.
        return urls.isEmpty() ? QString() : ::WebseiteText(urls, !token.isEmpty());
    }
    QString WebToken() const override { return token; }
    QImage LoginCode() const override {
        // An empty login address gives a null image, which tells the window to show no code.
        const QString login = ::LoginUrl(urls, token);
        return login.isEmpty() ? QImage() : QrPicture(QrCode::Encode(login.toUtf8()));
    }

    QString endpoint;
    QStringList urls;
    QString token;
};

class Connection : public WindowFixture {
protected:
    // Replaces the whole file, so call it before CreateWindow and do not expect other sections to
    // survive it.
    void WriteAutoConnect(bool on) {
        WriteFile(QStringLiteral("setvelmo.cfg"),
                  QByteArray("[Allgemein]\nScanPause=30\nAutoConnect=") + (on ? "1" : "0") + "\n");
    }
    void Activate() {
        QEvent activate(QEvent::WindowActivate);
        // sendEvent delivers the event before it returns, so an automatic connection has succeeded
        // or failed by the time the caller checks. No window manager has to take part.
        QApplication::sendEvent(window.get(), &activate);
    }
    // Panel 0 holds the port and its line settings while disconnected and the board's
    // identification while connected.
    QString Panel0() const { return Find<StatusBar>("StatusBar1")->PanelText(0); }
    // The two menu entries replace each other, so this is false as well when both or neither of
    // them show.
    bool MenuShowsConnect() const {
        return Action("Connect")->isVisible() && !Action("Disconnect")->isVisible();
    }
    // Answers the settings dialog once it shows: picks the port, then closes it with "OK".
    void AnswerSettingsDialog(const QString& port, bool activateMeanwhile = false) {
        // The wanted port comes second in the list, so the answer really has to select it and
        // cannot succeed with the first entry.
        ComComboBox::SetPortLister([port] {
            return QStringList{QStringLiteral("/dev/ttyS0"), port};
        });
        // Must be scheduled before the action that opens the dialog: that action blocks until the
        // dialog closes, and the timer fires inside the dialog's own event loop.
        QTimer::singleShot(0, qApp, [this, port, activateMeanwhile] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // With no dialog open, dialogSeen stays false, and the tests that expect a dialog fail
            // on that.
            if (!dialog)
                return;
            dialogSeen = true;
            auto* ports = dialog->findChild<QComboBox*>(QStringLiteral("ComComboBox1"));
            ports->setCurrentIndex(ports->findText(port));
            // Sent while the dialog is still open, thus in the middle of the connection attempt
            // that opened it.
            if (activateMeanwhile)
                Activate();
            // The click ends the dialog's event loop and lets the blocked action go on with the
            // chosen port.
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OKBtn")),
                              Qt::LeftButton);
        });
    }
    void TearDown() override {
        // The lister belongs to the class and not to a window, so it would carry over into the
        // next test.
        ComComboBox::SetPortLister({});
        WindowFixture::TearDown();
    }
    bool dialogSeen = false;

    // Port name, baud rate, data bits, parity and stop bits, in the form panel 0 uses.
    QString PortText() const {
        return QString::fromStdString(sim.DevicePath()) + QStringLiteral(":9600,8,None,1");
    }
};

TEST_F(Connection, ConnectIdentifiesTheBoardAndReadsFrequencyAndMemories) {
    WritePortSettings();
    CreateWindow();
    sim.WithBoard([](sim::Board& board) { board.SetId("Velmo 3.1"); });
    Action("Connect")->trigger();
    EXPECT_TRUE(window->Port().Connected());
    // The exact list guards the number of exchanges as well as their order: "I" brings the
    // identification and the frequency, "L" the memories, and connecting sends nothing else.
    EXPECT_EQ(Received(), (std::vector<std::string>{"I", "I", "L"}));
    EXPECT_EQ(Panel0(), QStringLiteral("Velmo 3.1"));
    EXPECT_FALSE(Action("Connect")->isVisible());
    EXPECT_TRUE(Action("Disconnect")->isVisible());
    // A frequency of 145.5000 reads "145500 0" here: the decimal point is gone and the last digit
    // stands apart.
    EXPECT_EQ(Find<QLabel>("lbFrequenz")->text(), QStringLiteral("145500 0"));
    EXPECT_TRUE(Find<ComLed>("ComLedOnOff")->State());
    EXPECT_FALSE(Find<ComLed>("ComLedTx")->State());
    EXPECT_TRUE(Messages().isEmpty());

    Action("Disconnect")->trigger();
    EXPECT_FALSE(window->Port().Connected());
    EXPECT_TRUE(MenuShowsConnect());
    // The identification must not outlive the connection; the panel goes back to the line
    // settings.
    EXPECT_EQ(Panel0(), PortText());
    EXPECT_FALSE(Find<ComLed>("ComLedOnOff")->State());
}

// Panel 0 cuts a long port name or identification off; its tooltip shows the whole text. The
// rest of the bar tells where the network control listens.
TEST_F(Connection, PanelZeroShowsItsWholeTextAsItsTooltip) {
    WritePortSettings();
    CreateWindow();
    auto* bar = Find<StatusBar>("StatusBar1");
    // The tooltip depends on the position within the bar, so each panel is probed at its centre.
    const QPoint panel0 = bar->PanelRect(0).center();
    const QPoint panel1 = bar->PanelRect(1).center();
    EXPECT_EQ(bar->ToolTipAt(panel0), PortText());
    const QString id = QStringLiteral("Velmo 3.1 Atmega8 Steuerplatine, Firmware vom 12.03.2024, "
                                      "Seriennummer 0815-4711-2342");
    sim.WithBoard([&id](sim::Board& board) { board.SetId(id.toStdString()); });
    Action("Connect")->trigger();
    EXPECT_EQ(bar->ToolTipAt(panel0), id);
    window->ZeigeNetzwerk(FacesShown(QStringLiteral("127.0.0.1:4532")));
    EXPECT_EQ(bar->ToolTipAt(panel1),
              QStringLiteral("Netzwerksteuerung (rigctld) auf 127.0.0.1:4532"));
    // News of the network must leave panel 0 alone, which still shows the identification.
    EXPECT_EQ(bar->ToolTipAt(panel0), id);
}

// Where a browser finds the unit joins the tooltip, and the token it asks for the device
// information, for the person at the window to pass on.
TEST_F(Connection, ThePagesAddressAndTokenShowInTheWindow) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    auto* bar = Find<StatusBar>("StatusBar1");
    window->ZeigeNetzwerk(FacesShown(QStringLiteral("127.0.0.1:4532"),
                                     {QStringLiteral("http://192.0.2.7:8080/"),
                                      QStringLiteral("http://shack.local:8080/")},
                                     QStringLiteral("abcdefghijklmnopqrstuvwxyz")));
    // The network line comes first and the page's addresses follow on a line of their own, joined
    // by commas. The tooltip mentions that a token is needed without giving it away.
    EXPECT_EQ(bar->ToolTipAt(bar->PanelRect(1).center()),
              QStringLiteral("Netzwerksteuerung (rigctld) auf 127.0.0.1:4532\nWebseite auf "
                             "http://192.0.2.7:8080/, http://shack.local:8080/ (mit "
                             "Zugangsschlüssel)"));
    Click("btnInfo");
    ASSERT_EQ(Messages().size(), 1);
    // The board's own reply stays in front and the page's address and token are appended after an
    // empty line.
    EXPECT_TRUE(Messages()[0].startsWith(QStringLiteral("V:")));
    EXPECT_TRUE(Messages()[0].endsWith(
        QStringLiteral("\r\n\r\nWebseite auf http://192.0.2.7:8080/, http://shack.local:8080/ "
                       "(mit Zugangsschlüssel)\r\nZugangsschlüssel: abcdefghijklmnopqrstuvwxyz")))
        << Messages()[0].toStdString();

    // On loopback no token is asked for, and none is shown.
    window->ZeigeNetzwerk(
        FacesShown(QStringLiteral("127.0.0.1:4532"), {QStringLiteral("http://127.0.0.1:8080/")}));
    Click("btnInfo");
    ASSERT_EQ(Messages().size(), 2);
    // The second ZeigeNetzwerk replaces the first, so nothing of the earlier token may be left in
    // the new message.
    EXPECT_FALSE(Messages()[1].contains(QStringLiteral("Zugangsschlüssel")));
}

// In token mode "Geräte Info" shows a QR code beside the text; a phone that reads it opens
// the page's login with the token in the fragment. Read off the box's own picture on screen.
TEST_F(Connection, TheDeviceInformationShowsAQrCodeOfTheLoginInTokenMode) {
    const QString zbarimg = QStringLiteral("/usr/bin/zbarimg");
    // The code is read by a separate program, so the encoder is not checked against itself; a
    // machine without that program skips the test.
    if (!QFileInfo::exists(zbarimg))
        GTEST_SKIP() << "zbarimg (zbar-tools) is missing";
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    const QString token = QStringLiteral("23456789abcdefghijkmnpqrstuvwxyz23456789abcdefghijk");
    window->ZeigeNetzwerk(FacesShown(QStringLiteral("127.0.0.1:4532"),
                                     {QStringLiteral("http://192.0.2.7:8080/"),
                                      QStringLiteral("http://shack.local:8080/")},
                                     token));
    QTemporaryDir folder;
    const QString shot = folder.filePath(QStringLiteral("box.png"));
    QString shownText;
    // With the recorder off, a real box opens and Click blocks until something closes it.
    SetBoxRecorder(nullptr);
    QTimer grabber;
    // The timer repeats, so a tick that comes before the box is open does no harm: the next one
    // tries again 50 ms later.
    grabber.setInterval(50);
    QObject::connect(&grabber, &QTimer::timeout, &grabber, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        grabber.stop();
        if (auto* message = qobject_cast<QMessageBox*>(box))
            shownText = message->text();
        // The picture has to be taken before the box is closed, and closing it is what lets Click
        // return.
        box->grab().save(shot);
        box->close();
    });
    grabber.start();
    Click("btnInfo");
    // The file exists only if the timer found a box, so this also proves that one opened.
    ASSERT_TRUE(QFileInfo::exists(shot));
    EXPECT_TRUE(shownText.contains(QStringLiteral("Zugangsschlüssel: ") + token));
    QProcess reader;
    // With these options the reader prints the bare content of the code, and trimmed() below takes
    // off the line end.
    reader.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), shot});
    ASSERT_TRUE(reader.waitForFinished(30000));
    // The code can hold one address only and takes the first of the two. The token stands behind
    // the "#", a part that browsers do not send to the server.
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(),
              QStringLiteral("http://192.0.2.7:8080/anmelden#") + token);

    // On loopback there is no token, and no code.
    window->ZeigeNetzwerk(
        FacesShown(QStringLiteral("127.0.0.1:4532"), {QStringLiteral("http://127.0.0.1:8080/")}));
    // Without this the first handler would still run at each tick and close the box before the
    // second could look at it.
    grabber.disconnect();
    // Starts as false, so a box that never opens fails the test just as one with a picture does.
    bool plain = false;
    QObject::connect(&grabber, &QTimer::timeout, &grabber, [&] {
        if (auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            grabber.stop();
            plain = message->iconPixmap().isNull();
            message->close();
        }
    });
    grabber.start();
    Click("btnInfo");
    grabber.stop();
    EXPECT_TRUE(plain);
}

TEST_F(Connection, ABoardWithoutIdentificationIsAccepted) {
    WritePortSettings();
    CreateWindow();
    // The queued reply answers the first "I" in place of the board's own. It ends in OK but has no
    // "V:" line, so the board counts as present and panel 0 stays empty.
    sim.QueueReply("X:1\r\nOK\r\n");
    Action("Connect")->trigger();
    EXPECT_TRUE(window->Port().Connected());
    EXPECT_EQ(Panel0(), QString());
}

TEST_F(Connection, NoBoardMeansDisconnectedWithAMessage) {
    WritePortSettings();
    CreateWindow();
    sim.SetFault(sim::Fault::Silent);
    Action("Connect")->trigger();
    EXPECT_FALSE(window->Port().Connected());
    // The port itself opens without trouble here; it is the missing answer that closes it again.
    EXPECT_EQ(Messages(), QStringList{kKeinGeraet});
    EXPECT_TRUE(MenuShowsConnect());
    EXPECT_EQ(Panel0(), PortText());
    // A board that refuses "I" is no board either.
    sim.SetFault(sim::Fault::Error);
    Action("Connect")->trigger();
    EXPECT_FALSE(window->Port().Connected());
    EXPECT_EQ(Messages().size(), 2);
}

TEST_F(Connection, APortThatCannotBeOpenedShowsTheErrorAndChangesNothing) {
    // Only the port is given, so the "9600,8,None,1" in the panel below comes from the default
    // settings.
    WriteFile(QStringLiteral("comsetup.ini"), "[ComPort]\nPort=/dev/velmo-missing\n");
    CreateWindow();
    Action("Connect")->trigger();
    // A port that does not open is reported as an error and not as a message, and no second
    // complaint about a missing board may follow.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QLatin1String("/dev/velmo-missing")));
    EXPECT_TRUE(MenuShowsConnect());
    EXPECT_EQ(Panel0(), QStringLiteral("/dev/velmo-missing:9600,8,None,1"));
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(Connection, AutomaticConnectionRunsOnTheFirstActivationOnly) {
    WritePortSettings();
    WriteAutoConnect(true);
    CreateWindow();
    // Creating the window must not touch the board yet; the connection waits for the first
    // activation.
    EXPECT_TRUE(Received().empty());
    Activate();
    EXPECT_TRUE(window->Port().Connected());
    Action("Disconnect")->trigger();
    // Cleared so that the empty list at the end speaks for the second activation alone.
    sim.ClearReceived();
    Activate();
    EXPECT_FALSE(window->Port().Connected());
    EXPECT_TRUE(Received().empty());
}

TEST_F(Connection, AFailedAutomaticConnectionIsNotRepeated) {
    WritePortSettings();
    WriteAutoConnect(true);
    CreateWindow();
    sim.SetFault(sim::Fault::Silent);
    Activate();
    EXPECT_EQ(Messages(), QStringList{kKeinGeraet});
    // The board is well again, so a repeated attempt would succeed and show itself in the received
    // commands.
    sim.SetFault(sim::Fault::None);
    sim.ClearReceived();
    Activate();
    EXPECT_TRUE(Received().empty());
    EXPECT_FALSE(window->Port().Connected());
}

TEST_F(Connection, AnUnopenablePortIsReportedOnceNotAtEveryActivation) {
    WriteFile(QStringLiteral("comsetup.ini"), "[ComPort]\nPort=/dev/velmo-missing\n");
    WriteAutoConnect(true);
    CreateWindow();
    Activate();
    Activate();
    Activate();
    // Three activations, one error: the automatic attempt is used up even when the port could not
    // be opened.
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(Connection, WithoutAutoConnectNothingConnectsAtStart) {
    WritePortSettings();
    WriteAutoConnect(false);
    CreateWindow();
    Activate();
    EXPECT_FALSE(window->Port().Connected());
    EXPECT_TRUE(Received().empty());
}

TEST_F(Connection, WithoutPortSettingsConnectAsksForThemFirst) {
    CreateWindow();
    const QString device = QString::fromStdString(sim.DevicePath());
    AnswerSettingsDialog(device);
    Action("Connect")->trigger();
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(window->Port().Connected()) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(window->Port().Port(), device);
    // "OK" stores the chosen port, so the next start does not have to ask again.
    EXPECT_TRUE(ReadFile(QStringLiteral("comsetup.ini")).contains("Port=" + device.toUtf8()));
    // The test wrote no such file: the dialog creates it with a pause of 30 and the automatic
    // connection off.
    EXPECT_EQ(ReadFile(QStringLiteral("setvelmo.cfg")),
              QByteArray("[Allgemein]\nScanPause=30\nAutoConnect=0\n"));
}

// A port the system does not list, typed into the list as a user does: a simulator's link.
TEST_F(Connection, ATypedPortIsUsedAndStoredAsTyped) {
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("velmo-board"));
    // The link leads to the simulator's device, so the typed name opens a working line although
    // the list below does not offer it.
    ASSERT_TRUE(QFile::link(QString::fromStdString(sim.DevicePath()), link));
    CreateWindow();
    ComComboBox::SetPortLister([] { return QStringList{QStringLiteral("/dev/ttyS0")}; });
    QTimer::singleShot(0, qApp, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogSeen = true;
        auto* ports = dialog->findChild<QComboBox*>(QStringLiteral("ComComboBox1"));
        // Being editable must not change the place or size of the control in the dialog.
        EXPECT_EQ(ports->geometry(), QRect(64, 16, 105, 21));
        // Selecting first makes the typed path replace the current entry; otherwise the keys would
        // be added to it.
        ports->lineEdit()->selectAll();
        QTest::keyClicks(ports->lineEdit(), link);
        EXPECT_EQ(ports->toolTip(), link);
        // Typing must not add an entry: the one port from the lister is still the only one.
        EXPECT_EQ(ports->count(), 1);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OKBtn")), Qt::LeftButton);
    });
    Action("Connect")->trigger();
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(window->Port().Connected()) << errors.join(QLatin1Char('|')).toStdString();
    // The name is kept as typed and not resolved to the device behind the link.
    EXPECT_EQ(window->Port().Port(), link);
    // The line ends on both sides pin the complete entry, so a longer or shortened path would not
    // match.
    EXPECT_TRUE(
        ReadFile(QStringLiteral("comsetup.ini")).contains("\nPort=" + link.toUtf8() + "\n"));
}

// Without a port setting the window starts on a port that exists, and with none at all it
// says so in German instead of trying "COM1".
TEST_F(Connection, WithoutAPortSettingItStartsOnAPortThatExists) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows starts on COM1";
#endif
    QTemporaryDir devices;
    for (const char* name : {"ttyS0", "ttyUSB0"}) {
        QFile file(devices.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    SetStableNamesFolder(devices.path());
    // Two rounds: first with no settings file at all, then with one whose port entry is empty.
    // Both have to lead to the same choice.
    for (const QByteArray& settings :
         {QByteArray(), QByteArray("[ComPort]\nPort=\nBaudRate=9600\n")}) {
        if (!settings.isEmpty())
            WriteFile(QStringLiteral("comsetup.ini"), settings);
        CreateWindow();
        // ttyS0 exists as well, but the USB adapter takes precedence.
        EXPECT_EQ(window->Port().Port(), devices.filePath(QStringLiteral("ttyUSB0")));
        EXPECT_EQ(Panel0(), devices.filePath(QStringLiteral("ttyUSB0")) + ":9600,8,None,1");
    }

    // A folder that does not exist offers no port. The settings file from the second round, with
    // its empty port entry, is still in place.
    SetStableNamesFolder(devices.filePath(QStringLiteral("none")));
    CreateWindow();
    EXPECT_EQ(window->Port().Port(), QString());
    Action("Connect")->trigger();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Es ist kein Anschluss gewählt")))
        << errors[0].toStdString();
    EXPECT_TRUE(MenuShowsConnect());
    // The entry stays empty, so a later start searches again and can find an adapter plugged in by
    // then.
    EXPECT_TRUE(ReadFile(QStringLiteral("comsetup.ini")).contains("\nPort=\n"));
}

TEST_F(Connection, SettingsWhileConnectedLeaveTheConnectionClosed) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    AnswerSettingsDialog(QString::fromStdString(sim.DevicePath()));
    // Even confirming the same port closes the line, and it is left to the user to connect again.
    Action("Einstellung1")->trigger();
    EXPECT_TRUE(dialogSeen);
    EXPECT_FALSE(window->Port().Connected());
    EXPECT_TRUE(MenuShowsConnect());
    EXPECT_EQ(Panel0(), PortText());
    EXPECT_FALSE(Find<ComLed>("ComLedOnOff")->State());
}

TEST_F(Connection, AutomaticConnectionWithoutPortSettingsRunsOnce) {
    WriteAutoConnect(true);
    CreateWindow();
    // The window is activated again while the first connection still runs.
    AnswerSettingsDialog(QString::fromStdString(sim.DevicePath()), true);
    Activate();
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(window->Port().Connected());
    // The commands of a single connection: the activation that came while the dialog was open
    // started no second one.
    EXPECT_EQ(Received(), (std::vector<std::string>{"I", "I", "L"}));
}

TEST_F(Connection, DisconnectWithThePortClosedStillResetsMenuAndPanel) {
    WritePortSettings();
    CreateWindow();
    // Called directly, because the menu offers the entry only while connected.
    window->DisconnectClick();
    EXPECT_TRUE(MenuShowsConnect());
    EXPECT_EQ(Panel0(), PortText());
}

// One exchange of the device information: infoReply answers "I", listReply answers "L", and text
// is the complete message expected from the two.
struct InfoCase {
    const char* name;
    std::string infoReply;
    std::string listReply;
    QString text;
};

// GoogleTest finds this through the type of its argument and then prints the case's name instead
// of its raw bytes.
void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceInfo : public Connection, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(DeviceInfo, ShowsBothRepliesOrVerbindungsfehler) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    // Queued only after connecting, since the connection's own commands would otherwise use these
    // replies up. They are handed out in the order in which they are queued.
    sim.QueueReply(GetParam().infoReply);
    sim.QueueReply(GetParam().listReply);
    Click("btnInfo");
    EXPECT_EQ(Messages(), QStringList{GetParam().text});
}

// In the first case each CR LF turns into LF CR and the list follows the information without a
// gap, so "OK" appears twice. In the other two a single ERROR is enough to replace everything by
// the one message, even though the other reply is good and lines such as "M1:a" had already
// arrived.
INSTANTIATE_TEST_SUITE_P(
    Replies, DeviceInfo,
    ::testing::Values(InfoCase{"BothAnswer", "V:x\r\nF:145.5000\r\nOK\r\n", "M1:a\r\nOK\r\n",
                               QStringLiteral("V:x\n\rF:145.5000\n\rOK\n\rM1:a\n\rOK\n\r")},
                      InfoCase{"InfoFails", "ERROR\r\n", "M1:a\r\nOK\r\n", kVerbindungsfehler},
                      InfoCase{"ListFails", "V:x\r\nOK\r\n", "M1:a\r\nERROR\r\n",
                               kVerbindungsfehler}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// The real box this time: the text keeps its LF CR line ends, yet no line starts with the CR.
TEST_F(Connection, DeviceInfoBoxShowsEveryLineFlushLeft) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    sim.QueueReply("V:x\r\nF:145.5000\r\nOK\r\n");
    // The empty line in the middle has to survive, as it is part of what the board said.
    sim.QueueReply("M1:a\r\n\r\nOK\r\n");
    SetBoxRecorder(nullptr);
    QString shown;
    QTimer::singleShot(0, qApp, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Qt gives the label inside a message box this name. Reading the label shows the text as
        // displayed, which may differ from the text handed to the box.
        shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
        box->button(QMessageBox::Ok)->click();
    });
    // A safety net: if the first timer misses the box, Click would block for good. After ten
    // seconds this closes whatever is open and marks the test as failed.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, qApp, [] {
        if (QWidget* open = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "the box was left open";
            open->close();
        }
    });
    rescue.start(10000);
    Click("btnInfo");
    // "V:x" LF CR "F:145.5000" arrives on screen with the LF alone, so no line begins with a stray
    // CR; the empty line before the last "OK" is kept.
    EXPECT_EQ(shown, QStringLiteral("V:x\nF:145.5000\nOK\nM1:a\n\nOK\n"));
}

// The bytes 0x80 to 0x9F read alike wherever the board's text shows.
TEST_F(Connection, TheBoardsEightBitTextShowsTheSameEverywhere) {
    WritePortSettings();
    CreateWindow();
    // The bytes have to be set before connecting, because the identification and the memory list
    // are read then. In the Windows-1252 character set 0x80 is €, 0x9F is Ÿ, 0x84 is „ and 0x93 is
    // “.
    sim.WithBoard([](sim::Board& board) {
        board.SetId("Velmo \x80\x9F");
        board.SetMemory(1, "144.0125\x84\x93");
    });
    ConnectToBoard();
    EXPECT_EQ(Panel0(), QStringLiteral("Velmo €Ÿ"));
    // Item 0 is memory 1, as the list counts from zero and the board from one.
    EXPECT_EQ(Find<RadioGroup>("rgSpeicher")->ItemText(0), QStringLiteral("M1:144.0125„“"));
    Click("btnInfo");
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_TRUE(Messages()[0].startsWith(QStringLiteral("V:Velmo €Ÿ\n\r")))
        << Messages()[0].toStdString();
    EXPECT_TRUE(Messages()[0].contains(QStringLiteral("\n\rM1:144.0125„“\n\r")))
        << Messages()[0].toStdString();
}

TEST_F(Connection, DeviceInfoWithThePortClosedShowsBothMessages) {
    CreateWindow();
    Click("btnInfo");
    // Two messages for one click: the command reports the closed port, then the request reports
    // that it got no information.
    EXPECT_EQ(Messages(), (QStringList{kNichtConnected, kVerbindungsfehler}));
}

TEST_F(Connection, ClosingTheWindowClosesThePort) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    window->close();
    // The window object outlives its closing, which is why its port and lamps can still be
    // examined here.
    EXPECT_FALSE(window->Port().Connected());
    EXPECT_FALSE(Find<ComLed>("ComLedOnOff")->State());
    // Closing sends the board no command; it only gives up the line.
    EXPECT_TRUE(Received().empty());
}

// What the window shows of a line that failed: closed, as after Disconnect.
void ExpectClosedFace(THauptForm& window) {
    EXPECT_FALSE(window.Port().Connected());
    EXPECT_TRUE(window.findChild<QAction*>(QStringLiteral("Connect"))->isVisible());
    EXPECT_FALSE(window.findChild<QAction*>(QStringLiteral("Disconnect"))->isVisible());
    for (const char* lamp : {"ComLedOnOff", "ComLedTx", "ComLedRx"})
        EXPECT_FALSE(window.findChild<ComLed*>(QLatin1String(lamp))->State()) << lamp;
    auto* bar = window.findChild<StatusBar*>(QStringLiteral("StatusBar1"));
    // Holds only for a port with 9600 baud and otherwise default settings, as the tests that call
    // this use.
    EXPECT_EQ(bar->PanelText(0), window.Port().Port() + QStringLiteral(":9600,8,None,1"));
    // An "OK" left over from the last good exchange would pretend that the line still works.
    EXPECT_NE(bar->PanelText(1), QStringLiteral("OK"));
    // The frequency on display is no longer known to be the board's, so neither the state nor the
    // blue of the digits may claim that it is.
    EXPECT_FALSE(window.Unit().DisplayConfirmed());
    EXPECT_NE(window.findChild<QLabel*>(QStringLiteral("lbFrequenz"))
                  ->palette()
                  .color(QPalette::WindowText),
              QColor(0, 0, 255));
}

// The device vanishing mid-reply, as when a USB adapter is pulled: the error box once, then
// the port is closed, and the next command says so instead of repeating the box.
TEST_F(Connection, AHangUpClosesThePortAndConnectWorksOnceTheDeviceIsBack) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    // The fault strikes with the next command, so the line goes down in the middle of an exchange.
    sim.SetFault(sim::Fault::Hangup);
    Click("btnInfo");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Die Verbindung zum Gerät an ") +
                                     window->Port().Port() + QStringLiteral(" ist abgebrochen")))
        << errors[0].toStdString();
    // The lost line is told by the error alone; the usual message about a failed request must not
    // come on top of it.
    EXPECT_TRUE(Messages().isEmpty());
    ExpectClosedFace(*window);
    Click("btnFreqSetzen");
    EXPECT_EQ(errors.size(), 1);
    // The port is closed by now, so a later command gives the ordinary messages for that state and
    // no new error.
    EXPECT_EQ(Messages(), (QStringList{kNichtConnected, QStringLiteral("Übertragungsfehler!")}));
    // Nothing waits for the box after it: no second one comes by itself.
    QTest::qWait(600);
    EXPECT_EQ(errors.size(), 1);

    sim.SetFault(sim::Fault::None);
    // A restarted simulator may have another device path, so the path is asked for anew below.
    sim.Restart();
    WritePortSettings();
    // The running window has already read its settings, so its port is given the path directly as
    // well as through the file.
    window->Port().SetPort(QString::fromStdString(sim.DevicePath()));
    Action("Connect")->trigger();
    EXPECT_TRUE(window->Port().Connected());
    EXPECT_FALSE(MenuShowsConnect());
}

// The board goes while nobody uses it: the window learns of it without a command.
TEST_F(Connection, ALineThatFailsWhileIdleClosesWithoutACommand) {
    // The simulator hangs up, and a simulator program is ended.
    for (const bool endProcess : {false, true}) {
        SCOPED_TRACE(endProcess ? "process ended" : "hang-up");
        // Both rounds share one fixture, and the error of the first would spoil the count in the
        // second.
        errors.clear();
        QProcess program;
        QString device = QString::fromStdString(sim.DevicePath());
        if (endProcess) {
            program.start(QStringLiteral(VELMO_SIM_PATH), {});
            ASSERT_TRUE(program.waitForReadyRead(5000));
            // The simulator program prints the path of its device as its first line.
            device = QString::fromUtf8(program.readLine()).trimmed();
        }
        WriteFile(QStringLiteral("comsetup.ini"),
                  "[ComPort]\nPort=" + device.toUtf8() + "\nBaudRate=9600\n");
        CreateWindow();
        ConnectToBoard();
        // Makes sure that there is a confirmed display to lose; otherwise the check for a closed
        // face would prove little.
        ASSERT_TRUE(window->Unit().DisplayConfirmed());
        if (endProcess) {
            program.kill();
            program.waitForFinished();
        } else {
            sim.HangUp();
        }
        // Waiting keeps the event loop running, which is where the window can notice the loss. No
        // command is sent in the meantime.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Port().Connected(); }, 5000));
        // The error may come after the port has closed, so it gets a wait of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 2000));
        EXPECT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(device)) << errors[0].toStdString();
        ExpectClosedFace(*window);
        // The window goes first, so that it is not there to see the simulator restart.
        window.reset();
        sim.Restart();
    }
}

// A way for the board to misbehave, with the state expected after Connect and the exact messages
// in their order; an empty list means that nothing may be said.
struct FaultCase {
    const char* name;
    sim::Fault fault;
    bool connected;
    QStringList messages;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardFault : public Connection, public ::testing::WithParamInterface<FaultCase> {};

// Whatever the board does, the program stays usable and says what happened.
TEST_P(BoardFault, ConnectingEndsCleanly) {
    WritePortSettings();
    CreateWindow();
    sim.SetFault(GetParam().fault);
    Action("Connect")->trigger();
    EXPECT_EQ(window->Port().Connected(), GetParam().connected);
    EXPECT_EQ(Messages(), GetParam().messages);
    // The line itself stays up in all of these cases, so a misbehaving board may lead to messages
    // but not to a port error.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(MenuShowsConnect(), !GetParam().connected);
}

// "Overlong" is the one case with two messages: the bad data is reported first, then the
// identification that failed because of it. A reply cut up, followed by extras or mixed with
// garbage still identifies the board, and connecting then stays silent.
INSTANTIATE_TEST_SUITE_P(
    Faults, BoardFault,
    ::testing::Values(FaultCase{"Silent", sim::Fault::Silent, false, {kKeinGeraet}},
                      FaultCase{"Error", sim::Fault::Error, false, {kKeinGeraet}},
                      FaultCase{"Overlong",
                                sim::Fault::Overlong,
                                false,
                                {QStringLiteral("Fehler, Datenstring ungültig!"), kKeinGeraet}},
                      FaultCase{"SplitCr", sim::Fault::SplitCr, true, {}},
                      FaultCase{"AfterOk", sim::Fault::AfterOk, true, {}},
                      FaultCase{"Garbage", sim::Fault::Garbage, true, {}},
                      // Endless lines: the identification fails within the bounds.
                      FaultCase{"Babble", sim::Fault::Babble, false, {kKeinGeraet}},
                      // The list is given up on; the board is there all the same.
                      FaultCase{"ListFlood", sim::Fault::ListFlood, true, {}},
                      FaultCase{"Unsolicited", sim::Fault::Unsolicited, true, {}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The window runs the same bounded exchange: a babbling board's device information is a
// transmission error, the window answers on, and what the board sends between exchanges is
// dropped while it does.
TEST_F(Connection, ABabblingBoardLeavesTheWindowResponsive) {
    WritePortSettings();
    CreateWindow();
    ConnectToBoard();
    // Set after connecting, since a babbling board would not get past the identification.
    sim.SetFault(sim::Fault::Babble);
    Click("btnInfo");
    EXPECT_EQ(Messages(), QStringList{kVerbindungsfehler});
    EXPECT_EQ(Find<StatusBar>("StatusBar1")->PanelText(1), QStringLiteral("ERR"));
    sim.SetFault(sim::Fault::Unsolicited);
    QTest::qWait(200);
    // What nobody asked for must not pile up: after 200 ms of it, no more than 65536 bytes may be
    // waiting.
    EXPECT_LE(window->Port().InputCount(), 64 * 1024);
    sim.SetFault(sim::Fault::None);
    Click("btnInfo");
    ASSERT_EQ(Messages().size(), 2);
    // The tenth memory in the text shows that the list came through whole, so nothing of the
    // babble was left to disturb the exchange.
    EXPECT_TRUE(Messages()[1].contains(QStringLiteral("M10:"))) << Messages()[1].toStdString();
}

// The network control's section is no business of the dialog's: it stays as it stands.
TEST_F(Connection, TheSettingsDialogLeavesTheNetworkSectionAsItStands) {
    WritePortSettings();
    WriteFile(QStringLiteral("setvelmo.cfg"),
              "[Allgemein]\nScanPause=30\nAutoConnect=0\n[Netzwerk]\nPort=4532\nAdresse=0.0.0.0\n");
    CreateWindow();
    // Confirms the dialog without changing anything, so a difference in the file could only come
    // from the way it is written back.
    QTimer::singleShot(0, qApp, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OKBtn")),
                              Qt::LeftButton);
    });
    Action("Einstellung1")->trigger();
    EXPECT_TRUE(ReadFile(QStringLiteral("setvelmo.cfg"))
                    .contains("[Netzwerk]\nPort=4532\nAdresse=0.0.0.0\n"))
        << ReadFile(QStringLiteral("setvelmo.cfg")).toStdString();
    // The window, too, still reports the port from that section after the dialog has closed.
    EXPECT_EQ(window->NetzwerkPort(), 4532);
}

} // namespace
