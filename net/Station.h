#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace net {

// Hamlib's error codes, as its client prints them; an answer "RPRT -n" carries one.
enum RigError : int {
    kRigOk = 0,
    kRigInvalid = -1,        // invalid parameter
    kRigNotImplemented = -4, // unknown command
    kRigTimeout = -5,        // the unit stayed silent
    kRigIo = -6,             // the line to the unit failed during an exchange
    kRigProtocol = -8,       // the unit's reply could not be used
    kRigRejected = -9,       // the unit answered "ERROR"
    kRigNotAvailable = -11,  // not possible on this unit (transmit, split, no memory selected)
    kRigBusy = -14,          // the window is busy with an exchange or a box of its own
    // The port is closed: no unit answers. Hamlib's "rig power is off", a failure its client
    // reports and goes on from; its client takes -6 for a broken link of its own instead and
    // silently reconnects, so the user would never see it.
    kRigPowerOff = -20
};

// What a client asks of the unit's scan: Hamlib's MEM and VFO scans (a memory scan, a band
// scan over the whole band) and STOP.
enum class ScanRequest { Memory, Band, Stop };

// What the network control needs of the program that owns the unit. The window implements
// it with its own operations, so what a client does shows on screen as a user's action
// would; the protocol never sees a widget or the serial port. Every operation runs on the
// window's thread; those that talk to the unit block until the exchange is over.
class Station {
public:
    virtual ~Station() = default;

    // True while the window is inside a handler of its own (an exchange, a message box, a
    // dialog). A command that needs the unit or changes the window is then refused at once.
    virtual bool Busy() const = 0;
    // True while the port to the unit is open.
    virtual bool Connected() const = 0;

    // The frequency the unit last confirmed, in Hz, without an exchange; nothing when none is.
    virtual std::optional<qint64> ConfirmedFrequency() const = 0;
    // Reads the unit's frequency back, as after connecting (raster inferred, slider placed).
    virtual RigError ReadFrequency() = 0;
    // Puts the slider on the channel nearest to hz (a tie goes to the lower one) and sends it
    // as "Setzen" does. The caller has checked that hz lies in the band.
    virtual RigError SetFrequency(qint64 hz) = 0;
    // The frequency of the channel that SetFrequency would put hz on, without moving anything.
    virtual qint64 NearestChannelHz(qint64 hz) const = 0;

    // The raster as a tuning step: 12500 or 20000 Hz.
    virtual int StepHz() const = 0;
    // Switches the raster group as a click on it does; false for a step that is no raster.
    virtual bool SetStepHz(int hz) = 0;

    // The selected memory channel, 1 to 10; 0 when none is selected.
    virtual int SelectedMemory() const = 0;
    // Selects channel 1 to 10 and recalls it as "Auslesen" does.
    virtual RigError RecallMemory(int channel) = 0;
    // "Speichern" into the selected channel.
    virtual RigError StoreMemory() = 0;

    // The board's identification from the last connection; empty when unknown.
    virtual QString Identification() const = 0;

    // Connects to the board with the stored port settings, as the menu's Connect does, but
    // asks nobody for anything.
    virtual RigError ConnectUnit() = 0;
    virtual RigError DisconnectUnit() = 0;
    // "Geräte Info": the board's full information and memory list.
    virtual RigError DeviceInformation(QString& text) = 0;

    // Whether a carrier holds the channel, from the receive audio's level; nothing when no
    // audio is captured for it (the unit itself has no carrier-detect line).
    virtual std::optional<bool> CarrierDetect() const { return std::nullopt; }
    // Starts or stops the scan; a start that is refused says why in the unit's client message.
    virtual RigError ScanCommand(ScanRequest) { return kRigNotAvailable; }
};

} // namespace net
