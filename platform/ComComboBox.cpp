#include "platform/ComComboBox.h"

#include "platform/TComPort.h"

#include <QAbstractItemView>
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSignalBlocker>
#include <QStyle>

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

const QString kDeviceFolder = QStringLiteral("/dev");

QString& deviceFolder() {
    static QString folder = kDeviceFolder;
    return folder;
}

// The device a name leads to, through every link; the name itself when it leads nowhere.
QString deviceOf(const QString& name) {
    const QString device = QFileInfo(name).canonicalFilePath();
    return device.isEmpty() ? name : device;
}

// The stable names in the device folder, in the order the list shows them: Raspberry Pi OS's
// serial0 and serial1, which lead to the UART on the GPIO pins and the other one, whichever
// of the two the firmware gave it; then udev's links named after a USB adapter, sorted.
QStringList stableNames() {
    const QDir devices(deviceFolder());
    QStringList names;
    for (const QString& alias : {QStringLiteral("serial0"), QStringLiteral("serial1")}) {
        if (QFileInfo(devices.filePath(alias)).isSymLink())
            names.append(devices.filePath(alias));
    }
    const QDir byId(devices.filePath(QStringLiteral("serial/by-id")));
    QStringList links;
    for (const QString& entry :
         byId.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        links.append(byId.filePath(entry));
    sortPortNames(links);
    return names + links;
}

// Each port followed by the stable names that lead to it: a USB adapter plugged in again may
// come back under another kernel name, and the stable name still finds it; a Pi's UART
// changes its kernel name with the firmware's settings, and serial0 still finds it.
QStringList withStableNames(const QStringList& ports) {
    const QStringList links = stableNames();
    if (links.isEmpty())
        return ports;
    QStringList devices;
    for (const QString& link : links)
        devices.append(QFileInfo(link).canonicalFilePath());
    QStringList entries;
    for (const QString& port : ports) {
        entries.append(port);
        const QString device = deviceOf(port);
        for (qsizetype i = 0; i < links.size(); ++i) {
            if (!devices[i].isEmpty() && devices[i] == device && links[i] != port)
                entries.append(links[i]);
        }
    }
    return entries;
}

} // namespace

ComComboBox::ComComboBox(TComProperty property, QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            mPending = itemText(index);
        // A long name is cut off in the field; its tooltip shows it whole.
        setToolTip(currentText());
    });
    SetComProperty(property);
}

void ComComboBox::SetPortLister(PortLister lister) {
    portLister() = std::move(lister);
}

void ComComboBox::SetDeviceFolder(const QString& folder) {
    deviceFolder() = folder.isEmpty() ? kDeviceFolder : folder;
}

void ComComboBox::SetComProperty(TComProperty property) {
    QStringList entries;
    if (property == cpPort) {
        entries = portLister() ? portLister()() : systemPortNames();
        sortPortNames(entries);
        entries = withStableNames(entries);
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
    setToolTip(QString());
    FitPopupToEntries();
    UpdateSettings();
}

void ComComboBox::SetComPort(TComPort* port) {
    mPort = port;
    if (mPort && mComProperty == cpPort && !mPort->Port().isEmpty() &&
        findText(mPort->Port(), Qt::MatchFixedString) < 0) {
        const QSignalBlocker blocker(this);
        addItem(mPort->Port());
        setCurrentIndex(-1);
        FitPopupToEntries();
    }
    UpdateSettings();
}

void ComComboBox::FitPopupToEntries() {
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, view()->fontMetrics().horizontalAdvance(itemText(i)));
    // Room for the entry's margins, the frame and a scroll bar.
    const int chrome = 2 * view()->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                       4 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    view()->setMinimumWidth(widest + chrome);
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
