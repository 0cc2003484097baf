#pragma once

#include "core/RadioUnit.h"
#include "core/Reporter.h"
#include "ui/NetworkStatus.h"

#include <QMainWindow>
#include <QTimer>

#include <functional>

class ChannelScrollBar;
class ComLed;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class RadioGroup;
class StatusBar;

// The main window, 445 x 278 inside its frame:
//
//   menu: Connect | Disconnect (hidden) | Einstellung | Info | Suchlauf | Kanalliste (export,
//   import)
//   pAnzeige    lbFrequenz (seven-segment display)        pStatus: lamps on/off, Tx, Rx
//               freqScrollBar                             rgRaster, btnFreqSetzen
//   pSteuerung  rgSpeicher (ten memories, two columns)    btnRead, btnWrite, btnInfo
//   StatusBar1  panel 0: port settings or board id        panel 1: "OK" / "ERR"
//
// A face of the unit: it holds the unit (the port, the settings, the tuning and memory
// state), turns each action of the user into the unit's operation and shows the unit's state
// whenever it changes, also when a network client changed it. Every handler that a control
// or the menu runs is entered through RunHandler, so errors of the port or of a settings file
// end in the standard error box; the unit's messages are shown in the modal box.
class THauptForm : public QMainWindow, public Reporter {
    Q_OBJECT
public:
    explicit THauptForm(QWidget* parent = nullptr);
    ~THauptForm() override;

    RadioUnit& Unit() { return mUnit; }
    void ZeigePortEinstellung();

    // Handlers, named after their control and event.
    void FormActivate();
    void FormClose();
    void ConnectClick();
    void DisconnectClick();
    void Einstellung1Click();
    void Info1Click();
    // "Kanalliste": the memory channels to a CHIRP CSV file, and a checked file's list,
    // once confirmed, into the memories.
    void KanaeleExportieren1Click();
    void KanaeleImportieren1Click();
    void btnInfoClick();
    void freqScrollBarChange();
    void rgRasterClick();
    void btnFreqSetzenClick();
    void btnReadClick();
    void btnWriteClick();
    // The scan menu: the memories, the whole band at the raster, stop.
    void Speichersuchlauf1Click();
    void Bandsuchlauf1Click();
    void SuchlaufAnhalten1Click();
    static void StatusBar1DrawPanel(QPainter& painter, int panel, const QString& text,
                                    const QRect& rect);
    // Switches a lamp (0 connection, 1 receive, 2 transmit); it repaints at once.
    void SetzeLed(quint8 lamp, bool on) { mUnit.SetzeLed(lamp, on); }

    TComPort& Port() { return mUnit.Port(); }
    QString Freq_Geraet() const { return mUnit.Freq_Geraet(); }
    double Freq_Raster() const { return mUnit.Freq_Raster(); }
    int ScanPause() const { return mUnit.ScanPause(); }
    bool AutoConnect() const { return mUnit.AutoConnectSetting(); }
    QString ProgPfad() const { return mUnit.ProgPfad(); }
    // Tests shorten the wait for a silent board; the program keeps the full 6000 pauses.
    void SetPollsPerCharacter(int polls) { mUnit.SetPollsPerCharacter(polls); }
    int NetzwerkPort() const { return mUnit.Rigctl().port; }
    QString NetzwerkAdresse() const { return mUnit.Rigctl().address; }
    // Where the network control listens and the page is served, as the status bar's tooltip,
    // and the token the page requires, for the device information. Kept as it is now.
    void ZeigeNetzwerk(const NetworkStatus& status);
    // Reads both settings files again, as at start.
    void ReloadSettings() { mUnit.LadeEinstellungen(); }

    // Reporter
    void Report(const QString& text) override;
    bool FaceBusy() const override;
    void LineLost(const QString& text) override;

    // True while the window has yet to show what a client's command changed.
    bool CatchingUp() const { return mPending != 0; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void BuildScanMenu();
    void FormCreate();
    void RegisterDisplayFace();
    void InstallDisplayFont();
    void RemoveDisplayFont();
    // Enters a handler of the window: Busy() while it runs, errors to the standard error box.
    void RunHandler(const std::function<void()>& handler);
    // The settings dialog, as the unit's settings command runs it.
    RadioUnit::SettingsDialog Dialog();

    // Show the unit's state; during a client's command, a little after its answer.
    enum Aspect : unsigned { kLamps = 1, kStatus = 2, kTuning = 4, kMemories = 8 };
    bool Later(unsigned aspect);
    void CatchUp();
    void ShowLamp(int lamp, bool on, bool paintNow = true);
    void ShowStatus();
    void ShowTuning();
    void ShowMemories();

    RadioUnit mUnit;

    QAction* Connect = nullptr;
    QAction* Disconnect = nullptr;
    QAction* Einstellung1 = nullptr;
    QAction* Info1 = nullptr;
    QAction* KanaeleExportieren1 = nullptr;
    QAction* KanaeleImportieren1 = nullptr;
    QMenu* Suchlauf1 = nullptr;
    QAction* Speichersuchlauf1 = nullptr;
    QAction* Bandsuchlauf1 = nullptr;
    QAction* SuchlaufAnhalten1 = nullptr;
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

    int mFontId = -1;
    // Why the display face could not be written, said when the window's creation reaches it.
    QString mFontFailure;
    // The status bar's tooltip: the network control's line and the page's.
    void ShowNetworkTip();
    QString mNetzwerkText;
    QString mWebseiteText;
    QString mWebToken;
    QImage mLoginCode;
    int mHandlerDepth = 0;
    // A line lost while a handler of the window ran: its error box follows the handler.
    QString mLostText;
    // Set while the window shows the unit's state: the controls it sets are no user's action.
    bool mShowing = false;
    // What a client's command changed and the window has yet to show, and when it will.
    static constexpr int kCatchUpMs = 10;
    unsigned mPending = 0;
    QTimer mCatchUp;
};
