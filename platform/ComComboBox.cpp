#include "platform/ComComboBox.h"

#include "platform/TComPort.h"

#include <QCollator>
#include <QSerialPortInfo>
#include <QSignalBlocker>

#include <algorithm>

namespace {

ComComboBox::PortLister& portLister() {
    static ComComboBox::PortLister instance;
    return instance;
}

// The device paths, as the port opens them and as a user finds them in /dev.
QStringList systemPortNames() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.append(info.systemLocation());
    return names;
}

// The user's text order without regard to case, digits compared one by one (COM10 before COM2).
void sortPortNames(QStringList& names) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    std::stable_sort(names.begin(), names.end(), collator);
}

} // namespace

ComComboBox::ComComboBox(TComProperty property, QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            mPending = itemText(index);
    });
    SetComProperty(property);
}

void ComComboBox::SetPortLister(PortLister lister) {
    portLister() = std::move(lister);
}

void ComComboBox::SetComProperty(TComProperty property) {
    QStringList entries;
    if (property == cpPort) {
        entries = portLister() ? portLister()() : systemPortNames();
        sortPortNames(entries);
    } else {
        for (int rate = static_cast<int>(TBaudRate::brCustom);
             rate <= static_cast<int>(TBaudRate::br256000); ++rate)
            entries.append(BaudRateToStr(static_cast<TBaudRate>(rate)));
    }
    mComProperty = property;
    mPending = property == cpPort ? QString() : BaudRateToStr(TBaudRate::brCustom);
    {
        // Filling selects the first entry by itself; that is no choice of the user's.
        const QSignalBlocker blocker(this);
        clear();
        addItems(entries);
        setCurrentIndex(-1);
    }
    UpdateSettings();
}

void ComComboBox::SetComPort(TComPort* port) {
    mPort = port;
    UpdateSettings();
}

QString ComComboBox::CurrentValue() const {
    return mComProperty == cpPort ? mPort->Port() : BaudRateToStr(mPort->BaudRate());
}

void ComComboBox::UpdateSettings() {
    if (!mPort)
        return;
    const int index = findText(CurrentValue(), Qt::MatchFixedString);
    setCurrentIndex(index);
    if (index >= 0)
        mPending = itemText(index);
}

void ComComboBox::ApplySettings() {
    if (!mPort)
        return;
    if (mComProperty == cpPort) {
        if (!mPending.isEmpty())
            mPort->SetPort(mPending);
        return;
    }
    TBaudRate rate{};
    if (StrToBaudRate(mPending, rate))
        mPort->SetBaudRate(rate);
}
