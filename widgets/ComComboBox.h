#pragma once

#include <QComboBox>
#include <QStringList>

#include <functional>

class TComPort;

// A drop-down list of port names or baud rates bound to a port; a port name may also be typed. The
// choice is held as a pending value and reaches the port only through ApplySettings, so a dialog
// can be left without touching the port until it closes.
class ComComboBox : public QComboBox {
    Q_OBJECT
public:
    enum TComProperty { cpPort, cpBaudRate };
    // Gives the system's serial port names; throws EComPort when they cannot be read.
    using PortLister = std::function<QStringList()>;

    // The list is filled for the kind right away.
    explicit ComComboBox(TComProperty property, QWidget* parent = nullptr);

    TComProperty ComProperty() const { return mComProperty; }
    // Fills the list for the kind; the port list is read here, once.
    void SetComProperty(TComProperty property);
    TComPort* ComPort() const { return mPort; }
    // Binding selects the port's current value, as UpdateSettings does. A port list also
    // offers the port's own name when the system did not find it (a simulator's link, an
    // adapter unplugged for now), so that the list shows what is set.
    void SetComPort(TComPort* port);

    // Selects the port's current value when the list holds it (ignoring case).
    void UpdateSettings();
    // Gives the port the pending value. An empty port name is never given: it means the list
    // had no entry for the port's name and none was chosen, so the name the port has stays.
    void ApplySettings();
    QString PendingValue() const { return mPending; }

    // Replaces the system's port list, for tests on machines without serial ports; an empty
    // lister restores the system's.
    static void SetPortLister(PortLister lister);
    // The folder whose stable port names, each a link to a port of the list, the list offers
    // after that port: serial0, serial1 and serial/by-id/* in /dev, which an empty folder
    // name restores.
    static void SetDeviceFolder(const QString& folder);

private:
    void SetTypable(bool typable);
    QString CurrentValue() const;
    // The opened list is as wide as its longest entry, however narrow the field.
    void FitPopupToEntries();

    TComProperty mComProperty = cpPort;
    TComPort* mPort = nullptr;
    QString mPending;
};
