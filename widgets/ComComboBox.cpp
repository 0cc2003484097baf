#include "widgets/ComComboBox.h"

#include "platform/TComPort.h"
#include "platform/PortList.h"

#include <QAbstractItemView>
#include <QCollator>
#include <QHash>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>

namespace {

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
        // A long name is cut off in the field; its tooltip shows it whole.
        setToolTip(currentText());
    });
    SetComProperty(property);
}

void ComComboBox::SetPortLister(PortLister lister) {
    SetSystemPortLister(std::move(lister));
}

void ComComboBox::SetDeviceFolder(const QString& folder) {
    SetStableNamesFolder(folder);
}

void ComComboBox::SetComProperty(TComProperty property) {
    QStringList entries;
    QHash<QString, QString> tooltips;
    if (property == cpPort) {
        for (const SystemPort& port : SystemPorts()) {
            entries.append(port.name);
            if (!port.tooltip.isEmpty())
                tooltips.insert(port.name, port.tooltip);
        }
        sortPortNames(entries);
        entries = WithStableNames(entries);
    } else {
        for (int rate = static_cast<int>(TBaudRate::brCustom);
             rate <= static_cast<int>(TBaudRate::br256000); ++rate)
            entries.append(BaudRateToStr(static_cast<TBaudRate>(rate)));
    }
    mComProperty = property;
    mPending = property == cpPort ? QString() : BaudRateToStr(TBaudRate::brCustom);
    SetTypable(property == cpPort);
    {
        // Filling selects the first entry by itself; that is no choice of the user's.
        const QSignalBlocker blocker(this);
        clear();
        addItems(entries);
        // Which adapter a port is, where the system says ("USB-SERIAL CH340 (COM3)").
        for (int i = 0; i < count(); ++i) {
            const auto tooltip = tooltips.constFind(itemText(i));
            if (tooltip != tooltips.cend())
                setItemData(i, *tooltip, Qt::ToolTipRole);
        }
        setCurrentIndex(-1);
    }
    setToolTip(QString());
    FitPopupToEntries();
    UpdateSettings();
}

// A port the system does not list (a pseudo-terminal, a simulator's link, a by-id name) can
// be typed; what is typed is taken as a chosen entry is, and nothing is added to the list.
void ComComboBox::SetTypable(bool typable) {
    if (typable == isEditable())
        return;
    setEditable(typable);
    if (!typable)
        return;
    setInsertPolicy(QComboBox::NoInsert);
    // Qt completes a typed prefix to a listed name; a path is meant as typed.
    setCompleter(nullptr);
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) {
        mPending = text.trimmed();
        setToolTip(text);
    });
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
    {
        // A name the list lacks clears the field, which is no typing: the pending value stays.
        const QSignalBlocker blocker(this);
        setCurrentIndex(index);
    }
    if (index >= 0)
        mPending = itemText(index);
    setToolTip(currentText());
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
