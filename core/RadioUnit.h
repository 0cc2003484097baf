#pragma once

#include "core/CarrierSense.h"
#include "device/SendeBefehl.h"
#include "device/TransactionView.h"
#include "net/Station.h"
#include "platform/TComPort.h"
#include "settings/AudioSettings.h"
#include "settings/RigctlSettings.h"
#include "settings/ScanSettings.h"
#include "settings/WebSettings.h"
#include "tuning/MemoryCsv.h"
#include "tuning/MemoryList.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class Reporter;
class Scan;

// The radio unit as the program knows it, without a widget: the serial port to its control
// board, both settings files, the frequency state, the ten memory captions, the board's
// identification and the network settings, with every operation on them. Faces call it (the
// window for a person, the station and the network control for a client); it talks to the
// board, changes its state and announces each change with a signal, from which every face
// shows itself anew. Its messages go to the reporter that the face in charge supplies.
//
// Everything runs on the thread that made it; an exchange blocks until the board has
// answered or the wait has run out. Errors of the port or of a settings file escape as
// exceptions, for the face to show (the window's standard error box, the station's log).
class RadioUnit : public QObject, public TransactionView, public net::Station {
    Q_OBJECT
public:
    // What panel 1 and the frequency display show.
    enum class Tuning { NotSent, Confirmed, Failed };
    // Runs the settings dialog on the port and the general settings file it is to write.
    using SettingsDialog = std::function<void(TComPort& port, const QString& setupFile)>;

    explicit RadioUnit(QObject* parent = nullptr);
    ~RadioUnit() override;

    void SetReporter(Reporter* reporter) { mReporter = reporter; }

    // The unit's steps of the window's creation: the program folder, the settings, the band,
    // the port settings in the status text. Marks the first activation as still to come.
    void Create();

    // Connecting and identifying. Without a port settings file the settings are asked for
    // first; without a dialog to ask them with (nobody at a screen), that is reported and
    // nothing is opened.
    void Connect(const SettingsDialog& dialog = {});
    void Disconnect();
    // True on the first activation with automatic connection set and the port closed.
    bool AutoConnectDue() const;
    // Connects once for the first activation; a failure is not tried again.
    void AutoConnect(const SettingsDialog& dialog = {});
    // The settings command: disconnects, runs the dialog, stores the port settings and
    // reloads both files.
    void Einstellung(const SettingsDialog& dialog);
    // The end of the program: the port is closed as it stands.
    void Close();

    void LadeEinstellungen();
    // Panel 0 shows the port's settings ("/dev/ttyUSB0:9600,8,None,1").
    void ZeigePortEinstellung();
    bool SendeBefehl(const QString& command, const QString& selector, QString& capture);

    // Tuning. The channel is the slider's position; the display text is its frequency.
    int Channel() const { return mChannel; }
    // 160 on the 12.5 kHz raster, 100 on the 20 kHz one.
    int ChannelMaximum() const;
    int RasterItem() const { return mRasterItem; }
    double Freq_Raster() const { return mFreq_Raster; }
    QString Freq_Geraet() const { return mFreq_Geraet; }
    QString DisplayText() const;
    // Blue on the display: the unit confirmed the channel shown.
    bool DisplayConfirmed() const { return DisplayText() == mFreq_Geraet; }
    Tuning TuningState() const;
    // The slider moved (kept within its range): the display follows.
    void SetChannel(int channel);
    // The raster group's selection changed: the slider keeps the channel at or below.
    void SetRasterItem(int item);
    // "Setzen": sends the channel's frequency.
    void FreqSetzen();
    // Reads the unit's frequency back, infers the raster and places the slider.
    void LeseFrequenz();

    // Memories: index 0 to 9 for channels 1 to 10; -1 for none selected.
    QString MemoryCaption(int index) const { return mCaptions.at(index); }
    int SelectedMemoryIndex() const { return mSelectedMemory; }
    void SelectMemory(int index);
    void LeseSpeicherListe();
    // "Auslesen" and "Speichern" of the selected memory.
    void Auslesen();
    void Speichern();
    // The unit's full information and memory list, or "Verbindungsfehler!".
    QString GeraeteInfo();

    // Channel lists (a memory scan's skip flags are MemorySkipped below). Reads the unit's
    // memory list anew and writes the channels that hold a frequency as CHIRP's CSV; false,
    // said, when the list cannot be read.
    bool ExportMemories(QByteArray& csv);
    // Stores a checked list, channel by channel as "Speichern" does: the frequency set, "W",
    // the list and the frequency read back. A channel the unit did not take stops it there,
    // said; the channels before it stay stored.
    bool ImportMemories(const std::vector<MemoryEntry>& entries);
    // Both for a client (a page), quietly.
    net::RigError ClientExportMemories(QByteArray& csv);
    net::RigError ClientImportMemories(const std::vector<MemoryEntry>& entries);

    // What the status bar shows: panel 0 (the port settings or the board's identification),
    // panel 1 ("OK"/"ERR" of the last exchange), and whether the menu offers Disconnect.
    QString StatusText() const { return mStatusText; }
    QString ResultText() const { return mResultText; }
    bool DisconnectOffered() const { return mDisconnectOffered; }
    bool Lamp(int lamp) const { return mLamps.at(lamp); }
    // True while a network client's command runs: nothing is reported then.
    bool ServingClient() const { return mForClient; }

    TComPort& Port() { return ComPort; }
    const TComPort& Port() const { return ComPort; }
    QString ProgPfad() const { return mProgPfad; }
    int ScanPause() const { return mScanPause; }
    bool AutoConnectSetting() const { return mAutoConnect; }
    // The network control's and the page's settings in "setvelmo.cfg", as last loaded.
    const RigctlSettings& Rigctl() const { return mRigctl; }
    const WebSettings& Web() const { return mWeb; }
    // The receive audio's settings in "setvelmo.cfg", as last loaded.
    const AudioSettings& Audio() const { return mAudio; }
    // The scan's settings in "setvelmo.cfg", as last loaded, with the skip list as it is now.
    const ScanSettings& ScanConfig() const { return mScanSettings; }
    // Memory 1 to 10 passed over by a memory scan. Setting it writes "Auslassen" into
    // "setvelmo.cfg" at once (raises EIniFile when that fails).
    bool MemorySkipped(int memory) const;
    void SetMemorySkipped(int memory, bool skip);
    // The frequency in Hz that memory 1 to 10 holds by its caption ("M3:144.5000"), when it
    // holds one within the band.
    std::optional<qint64> MemoryHz(int memory) const;

    // The scan; it stops when anyone else tunes the unit or the port closes.
    Scan& Scanner() { return *mScan; }
    const Scan& Scanner() const { return *mScan; }
    // One step of the scan: places the slider on hz at the raster item and sends it as
    // "Setzen" does, quietly and without stopping the scan; failure holds what went wrong.
    net::RigError ScanTune(qint64 hz, int rasterItem, QString& failure);
    // What tells whether the channel is busy (the receive audio); none: no carrier detect.
    void SetCarrierSense(const CarrierSense* sense) { mCarrierSense = sense; }
    // Tests shorten the wait for a silent board; the program keeps the full 6000 pauses.
    void SetPollsPerCharacter(int polls) { mBounds.pollsPerCharacter = polls; }
    // Tests shorten the bounds of an endless reply as well.
    void SetExchangeBounds(const ExchangeBounds& bounds) { mBounds = bounds; }

    // TransactionView
    void SetzeLed(quint8 lamp, bool on) override;
    void SetStatusPanel1(const QString& text) override;
    void ShowTransactionMessage(const QString& text) override;

    // net::Station
    bool Busy() const override;
    bool Connected() const override;
    std::optional<qint64> ConfirmedFrequency() const override;
    net::RigError ReadFrequency() override;
    net::RigError SetFrequency(qint64 hz) override;
    qint64 NearestChannelHz(qint64 hz) const override;
    int StepHz() const override;
    bool SetStepHz(int hz) override;
    int SelectedMemory() const override;
    net::RigError RecallMemory(int channel) override;
    net::RigError StoreMemory() override;
    QString Identification() const override { return mKennung; }
    net::RigError ConnectUnit() override;
    net::RigError DisconnectUnit() override;
    net::RigError DeviceInformation(QString& text) override;
    std::optional<bool> CarrierDetect() const override;
    net::RigError ScanCommand(net::ScanRequest request) override;

    // What the last client's command would have shown in a box, for a face that can show a
    // text (a page); empty when it said nothing.
    QString ClientMessage() const { return mClientMessage; }
    // Puts the slider on the channel nearest to hz, as a typed frequency does; the caller
    // has checked that hz lies in the band.
    void PlaceFrequency(qint64 hz);
    // The slider's channel in Hz.
    qint64 ChannelHz() const;

    // The page's access token: the stored one, or a new random one, stored first in a file
    // readable to its owner only, made so before the token is written to it. Raises EIniFile
    // when it cannot be stored.
    QString WebToken();
    // Where "setvelmo.cfg" is read from.
    QString GeneralSettingsFile() const;

signals:
    void LampChanged(int lamp, bool on);
    // The scan started, stepped, held, went on or stopped.
    void ScanChanged();
    // Panel 0, panel 1 or the menu's Connect/Disconnect.
    void StatusChanged();
    // Raster, slider range and position, display text or colour.
    void TuningChanged();
    // A caption or the selection.
    void MemoriesChanged();

private:
    // "L" into the captions; false when the exchange failed.
    bool ReadMemoryList();
    void ComPortAfterOpen();
    void ComPortAfterClose();
    void NoteUnaskedInput(qint64 bytes);
    // The line failed for good: the unit shows itself as disconnected.
    void ComPortLost();
    // While the port is open and no exchange runs: a line that failed closes at once, so
    // every face shows it without waiting for the next command.
    void WatchLine();
    void SetupBand();
    void SetStatusText(const QString& text);
    void SetDisconnectOffered(bool offered);
    void ChangeRaster();
    void PlaceChannel(int channel);
    void Melde(const QString& text);
    QString SettingsFile(const QString& name) const;
    // Someone other than the scan tunes the unit: the scan stops.
    void StopScan();
    // Runs a network client's command through the unit's own operations, quietly.
    net::RigError RunForClient(const std::function<void()>& operation);

    TComPort ComPort;
    Reporter* mReporter = nullptr;
    static constexpr int kLineWatchMs = 250;
    QTimer mLineWatch;
    bool mExchanging = false;

    QString mProgPfad;
    double mFreq_Raster = 12.5;
    double mFreq_Start = 144000.0;
    double mFreq_Ende = 146000.0;
    QString mFreq_Geraet;
    int mScanPause = 30;
    bool mAutoConnect = false;
    RigctlSettings mRigctl;
    WebSettings mWeb;
    AudioSettings mAudio;
    ScanSettings mScanSettings;
    std::unique_ptr<Scan> mScan;
    // Set while the scan tunes: its own steps do not stop it.
    bool mScanTuning = false;
    const CarrierSense* mCarrierSense = nullptr;
    // The board's identification from the last successful connection.
    QString mKennung;

    int mRasterItem = 0;
    int mChannel = 0;
    // The last "Setzen" or read-back failed, and the channel has not moved since.
    bool mTuneFailed = false;

    QStringList mCaptions;
    int mSelectedMemory = -1;

    QString mStatusText = QStringLiteral("Status");
    QString mResultText;
    bool mDisconnectOffered = false;
    std::array<bool, 3> mLamps{};

    // Set when the window is created; cleared once the first automatic connection attempt
    // has returned.
    bool mErsteAktivierung = false;
    bool mConnecting = false;
    ExchangeBounds mBounds;
    // While a client's command runs: no reports, and the first failed exchange is kept.
    bool mForClient = false;
    TransactionOutcome mClientFailure = TransactionOutcome::Ok;
    QString mClientMessage;
    // Bytes dropped between exchanges since the last log line about them, and when that was.
    qint64 mUnaskedBytes = 0;
    QElapsedTimer mUnaskedSaid;
};
