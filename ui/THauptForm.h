#pragma once

#include "device/TransactionView.h"
#include "platform/TComPort.h"

#include <QMainWindow>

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
// menu runs is entered through Guarded, so errors of the port or of a settings file end
// in the standard error box.
class THauptForm : public QMainWindow, public TransactionView {
    Q_OBJECT
public:
    explicit THauptForm(QWidget* parent = nullptr);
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

    int mFontId = -1;
    bool mConnecting = false;
    int mPollsPerCharacter = 6000;
};
