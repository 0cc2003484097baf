#pragma once

#include "device/SendeBefehl.h"
#include "device/TransactionView.h"
#include "net/Station.h"
#include "platform/TComPort.h"

#include <QMainWindow>

#include <functional>

class ChannelScrollBar;
class ComLed;
class QAction;
class QLabel;
class QPushButton;
class QScrollBar;
class RadioGroup;
class StatusBar;

// The main window, 445 x 278 inside its frame:
//
//   menu: Connect | Disconnect (hidden) | Einstellung | Info
//   pAnzeige    lbFrequenz (seven-segment display)        pStatus: lamps on/off, Tx, Rx
//               freqScrollBar                             rgRaster, btnFreqSetzen
//   pSteuerung  rgSpeicher (ten memories, two columns)    btnRead, btnWrite, btnInfo
//   StatusBar1  panel 0: port settings or board id        panel 1: "OK" / "ERR"
//
// It owns the serial port and all state of the program. Every handler that a control or the
// menu runs is entered through RunHandler, so errors of the port or of a settings file end
// in the standard error box. As the network control's station it runs a client's commands
// through the same handlers, with no box: failures show on the display and in panel 1, and
// reach the client as an error code.
class THauptForm : public QMainWindow, public TransactionView, public net::Station {
    Q_OBJECT
public:
    // Headless: the window is never shown and no person is there to answer. It installs no
    // display face and never opens the settings dialog; its boxes go wherever the box
    // recorder sends them.
    enum class RunMode { Window, Headless };

    explicit THauptForm(RunMode mode = RunMode::Window, QWidget* parent = nullptr);
    ~THauptForm() override;

    void ZeigePortEinstellung();

    // Handlers, named after their control and event.
    void FormActivate();
    void FormClose();
    void ConnectClick();
    void DisconnectClick();
    void Einstellung1Click();
    void Info1Click();
    void btnInfoClick();
    void freqScrollBarChange();
    void rgRasterClick();
    void btnFreqSetzenClick();
    void btnReadClick();
    void btnWriteClick();
    void ComPortAfterOpen();
    void ComPortAfterClose();
    static void StatusBar1DrawPanel(QPainter& painter, int panel, const QString& text,
                                    const QRect& rect);

    TComPort& Port() { return ComPort; }
    QString Freq_Geraet() const { return mFreq_Geraet; }
    double Freq_Raster() const { return mFreq_Raster; }
    int ScanPause() const { return mScanPause; }
    bool AutoConnect() const { return mAutoConnect; }
    QString ProgPfad() const { return mProgPfad; }
    // Tests shorten the wait for a silent board; the program keeps the full 6000 pauses.
    void SetPollsPerCharacter(int polls) { mPollsPerCharacter = polls; }

    // The network setting of "setvelmo.cfg" as last loaded: port 0 is off.
    int NetzwerkPort() const { return mNetzwerkPort; }
    QString NetzwerkAdresse() const { return mNetzwerkAdresse; }
    // Where the network control listens ("127.0.0.1:4532"), or empty when it is off; shown as
    // the status bar's tooltip.
    void ZeigeNetzwerk(const QString& endpoint);
    static QString NetzwerkText(const QString& endpoint);
    // Reads both settings files again, as at start.
    void ReloadSettings() { LadeEinstellungen(); }

    // net::Station
    bool Busy() const override;
    bool Connected() const override;
    std::optional<qint64> ConfirmedFrequency() const override;
    net::RigError ReadFrequency() override;
    net::RigError SetFrequency(qint64 hz) override;
    int StepHz() const override;
    bool SetStepHz(int hz) override;
    int SelectedMemory() const override;
    net::RigError RecallMemory(int channel) override;
    net::RigError StoreMemory() override;
    QString Identification() const override { return mKennung; }

    // TransactionView
    void SetzeLed(quint8 lamp, bool on) override;
    void SetStatusPanel1(const QString& text) override;
    void ShowTransactionMessage(const QString& text) override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void FormCreate();
    void InstallDisplayFont();
    void RemoveDisplayFont();
    void SetupBand();
    void SetDisplayColour(bool confirmed);
    bool SendeBefehl(const QString& command, const QString& selector, QString& capture);
    // Enters a handler of the window: Busy() while it runs, errors to the standard error box.
    void RunHandler(const std::function<void()>& handler);
    // Runs a network client's command through the window's own operations, quietly.
    net::RigError RunForClient(const std::function<void()>& operation);
    void Melde(const QString& text);
    void LeseFrequenz();
    void LeseSpeicherListe();
    void LadeEinstellungen();
    QString SettingsFile(const QString& name) const;

    TComPort ComPort;

    QAction* Connect = nullptr;
    QAction* Disconnect = nullptr;
    QAction* Einstellung1 = nullptr;
    QAction* Info1 = nullptr;
    QWidget* pAnzeige = nullptr;
    QLabel* lbFrequenz = nullptr;
    ChannelScrollBar* freqScrollBar = nullptr;
    QWidget* pStatus = nullptr;
    ComLed* ComLedOnOff = nullptr;
    ComLed* ComLedTx = nullptr;
    ComLed* ComLedRx = nullptr;
    RadioGroup* rgRaster = nullptr;
    QPushButton* btnFreqSetzen = nullptr;
    QWidget* pSteuerung = nullptr;
    RadioGroup* rgSpeicher = nullptr;
    QPushButton* btnRead = nullptr;
    QPushButton* btnWrite = nullptr;
    QPushButton* btnInfo = nullptr;
    StatusBar* StatusBar1 = nullptr;

    QString mProgPfad;
    double mFreq_Raster = 12.5;
    double mFreq_Start = 144000.0;
    double mFreq_Ende = 146000.0;
    QString mFreq_Geraet;
    int mScanPause = 30;
    bool mAutoConnect = false;

    int mNetzwerkPort = 0;
    QString mNetzwerkAdresse;
    // The board's identification from the last successful connection.
    QString mKennung;

    const RunMode mRunMode;
    int mFontId = -1;
    bool mConnecting = false;
    int mPollsPerCharacter = 6000;
    int mHandlerDepth = 0;
    // While a client's command runs: no boxes, and the first failed exchange is kept.
    bool mForClient = false;
    TransactionOutcome mClientFailure = TransactionOutcome::Ok;
};
